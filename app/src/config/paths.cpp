#include "config/paths.hpp"

#include <cstdlib>
#include <string_view>

namespace vez::config {

namespace {

std::filesystem::path data_home() {
    // The XDG rules ignore a relative value as well as an empty one.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        return xdg;
    }
    if (const char* home = std::getenv("HOME"); home && *home != '\0') {
        return std::filesystem::path(home) / ".local" / "share";
    }
    return ".";
}

}  // namespace

std::filesystem::path app_data_dir() {
    return data_home() / "ve-zirezuzira";
}

std::filesystem::path config_path() {
    return app_data_dir() / "config.json";
}

}  // namespace vez::config
