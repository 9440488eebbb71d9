#pragma once
// Level filter: an ordered set of directives, each a level alone or a target prefix with a level.
// The most specific matching directive (longest target; no target is least specific) decides.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"

namespace vez::log {

// Threshold value meaning "nothing passes" (the "off" level, or no directive at all).
inline constexpr std::uint8_t LEVEL_OFF = static_cast<std::uint8_t>(Level::Error) + 1;

inline constexpr std::string_view FILTER_ENV_VAR = "VE_ZIREZUZIRA_LOG";

class Filter {
  public:
    struct Directive {
        std::optional<std::string> target;  // none: every target
        bool span_selector = false;  // "[…]": matches only inside spans, which we never open
        std::uint8_t threshold = 0;  // least severe level that passes; LEVEL_OFF: none
    };

    // WARN overall, DEBUG for our own targets, INFO for the HTTP framework and the mDNS library.
    static Filter defaults();
    // Comma-separated directives; empty pieces are skipped. Nothing when any piece is invalid.
    static std::optional<Filter> parse(std::string_view text);
    // Absent, invalid or not UTF-8: the defaults. Present and empty: no directive at all.
    static Filter from_env_value(const char* value);

    bool enabled(Level level, std::string_view target) const;
    // The most verbose level any directive lets through, as a threshold (LEVEL_OFF: none).
    std::uint8_t most_verbose() const { return most_verbose_; }

  private:
    explicit Filter(std::vector<Directive> directives);
    std::vector<Directive> directives_;  // most specific first
    std::uint8_t most_verbose_ = LEVEL_OFF;
};

}  // namespace vez::log
