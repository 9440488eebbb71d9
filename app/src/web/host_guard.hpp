#pragma once
// Refuses requests whose Host header names some other machine. A page of a foreign site whose
// DNS name was re-pointed at this host would otherwise pass the origin guard as "same origin".

#include <optional>
#include <string>
#include <string_view>

#include "web/http_request.hpp"
#include "web/response.hpp"

namespace vez::web {

// True when `host` (a Host header value, port included) is an IPv4 or bracketed IPv6 literal,
// "localhost", "ve-zirezuzira.local", or `machine_name` alone or with ".local" (ASCII case ignored,
// one trailing dot allowed).
bool host_names_this_machine(std::string_view host, std::string_view machine_name);

// This machine's host name, read once.
const std::string& local_machine_name();

// Nothing when the request may go on (no Host header, or one naming this machine); else the 403
// answer, after one WARN with the path.
std::optional<Response> check_host(const HttpRequest& request, std::string_view path,
                                   std::string_view machine_name);

}  // namespace vez::web
