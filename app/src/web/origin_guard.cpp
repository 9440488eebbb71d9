/*
 * Lets a request go on or refuses it with a logged 403, judging by its Origin header. check_origin
 * fetches Origin and Host and leaves the decision to origin_allowed. That one cuts the origin into
 * scheme, authority and host name, accepts the shell's scheme and the fixed local names, and
 * otherwise wants the authority to equal the Host value.
 */
#include "web/origin_guard.hpp"

#include <algorithm>

#include "log/log.hpp"
#include "log/targets.hpp"

namespace vez::web {

namespace {

constexpr std::string_view REJECTED = "cross-origin request rejected";

// Only visible ASCII, space and tab; anything else is treated as if the header were absent.
bool readable(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 32 && byte <= 126);
    });
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// Both a missing and an empty header give an empty view; `present` tells them apart. The view
// points into the request and is valid only as long as that is.
std::string_view first_value(const HttpRequest& request, http::field field, bool& present) {
    const auto it = request.find(field);
    present = it != request.end();
    if (!present) return {};
    return {it->value().data(), it->value().size()};
}

}  // namespace

bool origin_allowed(std::string_view origin, const std::string_view* host) {
    // An opaque origin, sent as "null", has no separator and is refused.
    const auto separator = origin.find("://");
    if (separator == std::string_view::npos) return false;
    const std::string_view scheme = origin.substr(0, separator);
    const std::string_view rest = origin.substr(separator + 3);
    // Without a slash find gives npos, and substr then takes everything to the end.
    const std::string_view authority = rest.substr(0, rest.find('/'));

    std::string_view origin_host;
    // The colons inside an IPv6 literal would mislead the port cut below, so the host ends at the
    // bracket: "[::1]:8080" gives "[::1]".
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        origin_host = close == std::string_view::npos ? authority : authority.substr(0, close + 1);
    } else {
        origin_host = authority.substr(0, authority.find(':'));
    }

    if (scheme == SHELL_SCHEME) return true;
    if (iequals(origin_host, "localhost") || origin_host == "127.0.0.1" ||
        iequals(origin_host, SHELL_HOST)) {
        return true;
    }
    if (host == nullptr || !readable(*host)) return false;
    return iequals(*host, authority);
}

std::optional<Response> check_origin(const HttpRequest& request, std::string_view path) {
    bool has_origin = false;
    const std::string_view origin = first_value(request, http::field::origin, has_origin);
    if (!has_origin || !readable(origin)) return std::nullopt;

    bool has_host = false;
    const std::string_view host = first_value(request, http::field::host, has_host);
    // A null pointer stands for a missing Host, which leaves only the scheme and the fixed names
    // to admit the origin.
    if (origin_allowed(origin, has_host ? &host : nullptr)) return std::nullopt;

    VEZ_WARN(log::targets::web, "Rejected cross-origin request", {"origin", log::display(origin)},
             {"path", log::display(path)});
    return Response::text(http::status::forbidden, REJECTED);
}

}  // namespace vez::web
