/*
 * Assembles the fixed record that describes the application, and derives from it the security
 * policy for a single page. The record's policy stays a template: page_security_policy copies it
 * and adds hash sources on each call, so one page's hashes never reach another's policy. The
 * version text is parsed while the record is built, so a malformed one stops construction with an
 * exception.
 */
#include "shell/app_context.hpp"

#include <charconv>
#include <stdexcept>

namespace vez::shell {

namespace {

// Script hash sources are inserted after this source of script-src; style-src is never given
// any, so its 'unsafe-inline' keeps its effect.
constexpr std::string_view SCRIPT_SRC = "script-src 'self'";

// Has to contain the exact text of SCRIPT_SRC. If the two drift apart, page_security_policy finds
// no place to insert and returns the policy without any hashes.
constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' "
    "ws://localhost:8080 http://localhost:8080 ws://127.0.0.1:8080 http://127.0.0.1:8080; "
    "frame-src 'self'; object-src 'none'; base-uri 'self'; form-action 'self'";

// `whole` serves only the error text. Accepts plain decimal digits that fit an unsigned: an empty
// part, a sign, trailing characters, overflow and a leading zero are all refused, so "0" passes
// and "01" throws.
unsigned parse_number(std::string_view text, std::string_view whole) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        (text.size() > 1 && text.front() == '0'))
        throw std::invalid_argument("not a semantic version: " + std::string(whole));
    return value;
}

}  // namespace

SemanticVersion parse_semantic_version(std::string_view text) {
    const auto first = text.find('.');
    const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos)
        throw std::invalid_argument("not a semantic version: " + std::string(text));
    return {parse_number(text.substr(0, first), text),
            parse_number(text.substr(first + 1, second - first - 1), text),
            parse_number(text.substr(second + 1), text)};
}

ApplicationContext build_context(WebviewAssets assets) {
    return ApplicationContext{
        .product_name = "VE Zirezuzira",
        .identifier = "com.veltano.ve-zirezuzira",
        .window = {.label = "main",
                   .url = "index.html",
                   .title = "VE Zirezuzira",
                   .width = 1400,
                   .height = 800,
                   .min_width = 1340,
                   .min_height = 600,
                   .zoom_hotkeys_enabled = false,
                   .incognito = false},
        .content_security_policy = CONTENT_SECURITY_POLICY,
        .package = {.name = "VE Zirezuzira",
                    .version = parse_semantic_version(VEZ_VERSION),
                    .description = "VE Zirezuzira — Discover, control and monitor VELTANO "
                                   "devices on your network"},
        .icon_png = window_icon_png(),
        .assets = assets,
    };
}

std::string page_security_policy(const ApplicationContext& context, std::string_view page_path) {
    std::string sources;
    // Each source brings its own leading blank, so the collected text can go straight after 'self'
    // and is simply empty when there are no hashes.
    for (std::string_view hash : context.assets.script_hashes) (sources += ' ') += hash;
    if (const PageHashes* page = find_page_hashes(context.assets, page_path)) {
        for (std::string_view hash : page->hashes) (sources += ' ') += hash;
    }
    std::string policy(context.content_security_policy);
    const auto at = policy.find(SCRIPT_SRC);
    if (at != std::string::npos) policy.insert(at + SCRIPT_SRC.size(), sources);
    return policy;
}

}  // namespace vez::shell
