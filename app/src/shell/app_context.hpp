#pragma once
// The application context: the one fixed record the window shell is built from (identity, the
// main window, the page's security policy, the window icon and the embedded web files).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/webview_assets.hpp"

namespace vez::shell {

struct WindowConfig {
    std::string_view label;
    std::string_view url;  // resolved against the app origin
    std::string_view title;
    int width;
    int height;
    int min_width;  // of the content area, the page's viewport
    int min_height;
    bool zoom_hotkeys_enabled;
    bool incognito;  // false: local storage survives a restart
};

struct SemanticVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
};

struct PackageInfo {
    std::string_view name;
    SemanticVersion version;
    std::string_view description;
};

struct ApplicationContext {
    std::string_view product_name;
    std::string_view identifier;
    WindowConfig window;
    // The page's policy before the shell adds the hash sources to script-src.
    std::string_view content_security_policy;
    PackageInfo package;
    std::span<const unsigned char> icon_png;  // the 32 x 32 window icon
    WebviewAssets assets;
};

// The scheme and host under which the window serves the embedded files.
inline constexpr std::string_view APP_SCHEME = "vez";
inline constexpr std::string_view APP_ORIGIN = "vez://localhost";

// Throws std::invalid_argument when a constant it parses is malformed.
ApplicationContext build_context(WebviewAssets assets);

// The policy sent with one page: the global script hash sources and the page's own inline-script
// hash sources added to script-src; every other directive as configured.
std::string page_security_policy(const ApplicationContext& context, std::string_view page_path);

// "1.0.0" -> {1, 0, 0}; throws std::invalid_argument for anything that is not three numbers.
SemanticVersion parse_semantic_version(std::string_view text);

// The PNG of the window icon, compiled into the program.
std::span<const unsigned char> window_icon_png();

}  // namespace vez::shell
