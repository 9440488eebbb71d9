/*
 * Checks that a Host header names this machine and turns any other value into a logged 403.
 * check_host fetches the header and passes it to host_names_this_machine, which removes the port
 * or brackets, then tries address literals and last the known names. Nothing is looked up: a
 * literal is accepted by its syntax alone, a name by comparison with fixed texts and the given
 * machine_name.
 */
#include "web/host_guard.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "log/log.hpp"
#include "log/targets.hpp"

namespace vez::web {

namespace {

constexpr std::string_view HOST_NOT_ALLOWED = "host not allowed";
constexpr std::string_view ADVERTISED_NAME = "ve-zirezuzira.local";

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// Empty text counts as a port too, so "localhost:" is accepted.
bool is_port(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool parses_as(int family, std::string_view literal) {
    // inet_pton needs a terminated string, which a view does not promise. The zeroed array
    // supplies the terminator as long as the literal is shorter than the array.
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (literal.empty() || literal.size() >= text.size()) return false;
    std::copy(literal.begin(), literal.end(), text.begin());
    // Large enough for either family, as an IPv4 address fills only its first four bytes.
    in6_addr address{};
    return ::inet_pton(family, text.data(), &address) == 1;
}

}  // namespace

bool host_names_this_machine(std::string_view host, std::string_view machine_name) {
    // Brackets go first because an IPv6 literal contains colons itself. "[::1]:8080" gives the
    // literal "::1" and the rest ":8080".
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && !(rest.starts_with(':') && is_port(rest.substr(1)))) return false;
        return parses_as(AF_INET6, host.substr(1, close - 1));
    }
    // Everything after the first colon must be digits, so an IPv6 literal without brackets is
    // refused here.
    const auto colon = host.find(':');
    if (colon != std::string_view::npos) {
        if (!is_port(host.substr(colon + 1))) return false;
        host = host.substr(0, colon);
    }
    // Tried before the trailing dot is removed, so "127.0.0.1." does not count as an address.
    if (parses_as(AF_INET, host)) return true;
    if (host.ends_with('.')) host.remove_suffix(1);
    if (host.empty()) return false;
    if (iequals(host, "localhost") || iequals(host, ADVERTISED_NAME)) return true;
    // With an empty name the suffix comparison below would accept a bare ".local".
    if (machine_name.empty()) return false;
    if (iequals(host, machine_name)) return true;
    const std::string_view suffix = ".local";
    // The size test comes first and keeps both substr calls in range: "box.local" has 9
    // characters, 3 for "box" and 6 for the suffix.
    return host.size() == machine_name.size() + suffix.size() &&
           iequals(host.substr(0, machine_name.size()), machine_name) &&
           iequals(host.substr(machine_name.size()), suffix);
}

const std::string& local_machine_name() {
    static const std::string name = [] {
        std::array<char, 256> buffer{};
        // A failure gives an empty name, which matches no host. The last byte is held back so that
        // the text stays terminated.
        if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::string();
        return std::string(buffer.data());
    }();
    return name;
}

std::optional<Response> check_host(const HttpRequest& request, std::string_view path,
                                   std::string_view machine_name) {
    const auto it = request.find(http::field::host);
    if (it == request.end()) return std::nullopt;
    const std::string_view host(it->value().data(), it->value().size());
    if (host_names_this_machine(host, machine_name)) return std::nullopt;
    VEZ_WARN(log::targets::web, "Rejected request with foreign Host header", {"host", host},
             {"path", log::display(path)});
    return Response::bytes(http::status::forbidden, TEXT_PLAIN, HOST_NOT_ALLOWED);
}

}  // namespace vez::web
