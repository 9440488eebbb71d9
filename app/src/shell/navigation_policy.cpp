/*
 * Sorts an address into load, hand over or refuse; whatever matches no rule, an empty address
 * included, is refused.
 */
#include "shell/navigation_policy.hpp"

#include <algorithm>
#include <cctype>

#include "shell/app_context.hpp"

namespace vez::shell {

namespace {

bool on_app_origin(std::string_view uri) {
    // A prefix alone is not enough: after the origin the address must end or continue with '/', so
    // the origin followed by ".other" fails.
    return uri.starts_with(APP_ORIGIN) &&
           (uri.size() == APP_ORIGIN.size() || uri[APP_ORIGIN.size()] == '/');
}

// Schemes are case-insensitive; the engine hands them over lower-cased, a page's own text may not.
bool has_scheme(std::string_view uri, std::string_view scheme) {
    // The size test keeps the index in range. Only the address is lowered, so `scheme` must be
    // lower case: "MAILTO:a" matches "mailto".
    return uri.size() > scheme.size() && uri[scheme.size()] == ':' &&
           std::equal(scheme.begin(), scheme.end(), uri.begin(), [](char s, char u) {
               return s == std::tolower(static_cast<unsigned char>(u));
           });
}

}  // namespace

Navigation navigation_for(std::string_view uri) {
    if (on_app_origin(uri) || uri == "about:blank" || uri == "about:srcdoc")
        return Navigation::Load;
    if (has_scheme(uri, "mailto")) return Navigation::HandToDesktop;
    return Navigation::Refuse;
}

}  // namespace vez::shell
