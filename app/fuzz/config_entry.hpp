#pragma once
// Fuzz entry for config.json: any UTF-8 text either parses or fails with a positioned error, and
// a parsed configuration, formatted as a save writes it, parses back to the same content.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "config/config.hpp"
#include "config/utf8.hpp"
#include "positioned_error.hpp"

namespace vez::fuzz {

inline int parse_config_entry(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The loader refuses other bytes before parsing.
    if (!config::is_valid_utf8(text)) return 0;
    const Result<config::AppConfig> parsed = config::parse_config(text);
    if (!parsed) {
        check_positioned_error(text, parsed.error());
        return 0;
    }
    const std::string saved = config::format_config(parsed.value());
    check(config::is_valid_utf8(saved), "the saved text is UTF-8");
    const Result<config::AppConfig> reread = config::parse_config(saved);
    check(static_cast<bool>(reread), "the saved text parses");
    check(reread.value() == parsed.value(), "the saved text holds the same configuration");
    return 0;
}

}  // namespace vez::fuzz
