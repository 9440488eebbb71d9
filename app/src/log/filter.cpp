/*
 * Parses filter text into directives and decides whether an event's level and target pass. The
 * text is split at commas and each piece becomes one directive; the constructor then merges
 * duplicates, sorts longer targets first and records the lowest threshold. The check stops at the
 * first directive that applies, so it depends on that order. Thresholds grow with severity, and a
 * level passes when its value is at least the threshold.
 */
#include "log/filter.hpp"

#include <strings.h>
#include <algorithm>

#include "log/utf8.hpp"

namespace vez::log {

namespace {

std::optional<std::uint8_t> parse_level(std::string_view word) {
    // An empty level ("target=") reads as ERROR, as the directive grammar has always done.
    if (word.empty()) return static_cast<std::uint8_t>(Level::Error);
    // Digits count the other way from thresholds: 1 gives 4 (error), 5 gives 0 (trace), and 0
    // turns everything off.
    if (word.size() == 1 && word[0] >= '0' && word[0] <= '5') {
        const int n = word[0] - '0';
        return n == 0 ? LEVEL_OFF : static_cast<std::uint8_t>(5 - n);
    }
    struct Named {
        std::string_view name;
        std::uint8_t threshold;
    };
    static constexpr Named NAMES[] = {
        {"trace", 0}, {"debug", 1}, {"info", 2}, {"warn", 3}, {"error", 4}, {"off", LEVEL_OFF},
    };
    for (const auto& named : NAMES) {
        // Lengths are compared first, since the bounded comparison alone would accept "war" for
        // "warn".
        if (word.size() == named.name.size() &&
            strncasecmp(word.data(), named.name.data(), word.size()) == 0) {
            return named.threshold;
        }
    }
    return std::nullopt;
}

// "target", "target[span{field}]" or "[span]"; a selector must close its brackets.
bool parse_selector(std::string_view text, Filter::Directive& out) {
    const auto bracket = text.find('[');
    const std::string_view target = text.substr(0, bracket);
    if (bracket != std::string_view::npos) {
        const std::string_view selector = text.substr(bracket);
        // The first ']' must also be the last character, so "a[b" and "a[b]c" are both refused.
        if (selector.back() != ']' || selector.find(']') != selector.size() - 1) return false;
        // Only the presence of a selector is kept, not its text; enabled() passes over such
        // directives.
        out.span_selector = true;
    }
    if (!target.empty()) out.target = std::string(target);
    return true;
}

std::optional<Filter::Directive> parse_directive(std::string_view piece) {
    Filter::Directive directive;
    // A span selector may hold "=" of its own (field values); the level's "=" follows it.
    const auto close = piece.rfind(']');
    // Searching from the last ']' makes "net[s{id=7}]=debug" split before "debug", not inside the
    // braces.
    const auto eq = piece.find('=', close == std::string_view::npos ? 0 : close);
    if (eq == std::string_view::npos) {
        // A lone word is tried as a level first, so "info" sets the level for every target and
        // does not name one. The empty test is needed because parse_level reads an empty word as
        // error.
        if (const auto level = parse_level(piece); level && !piece.empty()) {
            directive.threshold = *level;
            return directive;
        }
        // A bare target enables every level for it.
        if (!parse_selector(piece, directive)) return std::nullopt;
        directive.threshold = static_cast<std::uint8_t>(Level::Trace);
        return directive;
    }
    const auto level = parse_level(piece.substr(eq + 1));
    if (!level || !parse_selector(piece.substr(0, eq), directive)) return std::nullopt;
    directive.threshold = *level;
    return directive;
}

}  // namespace

Filter::Filter(std::vector<Directive> directives) {
    // A later directive for the same selector replaces the earlier one.
    for (auto& d : directives) {
        // The replacement keeps the earlier directive's position, which matters only among targets
        // of equal length.
        auto same = std::find_if(directives_.begin(), directives_.end(), [&](const Directive& e) {
            return e.target == d.target && e.span_selector == d.span_selector;
        });
        if (same != directives_.end()) {
            *same = std::move(d);
        } else {
            directives_.push_back(std::move(d));
        }
    }
    std::stable_sort(directives_.begin(), directives_.end(),
                     [](const Directive& a, const Directive& b) {
                         // The added 1 ranks any named target above a directive without one.
                         const std::size_t la = a.target ? a.target->size() + 1 : 0;
                         const std::size_t lb = b.target ? b.target->size() + 1 : 0;
                         return la > lb;
                     });
    // With no directives this stays at LEVEL_OFF.
    for (const auto& d : directives_) most_verbose_ = std::min(most_verbose_, d.threshold);
}

Filter Filter::defaults() {
    return Filter({
        {std::nullopt, false, static_cast<std::uint8_t>(Level::Warn)},
        {"ve_zirezuzira", false, static_cast<std::uint8_t>(Level::Debug)},
        {"boost::beast", false, static_cast<std::uint8_t>(Level::Info)},
        {"avahi", false, static_cast<std::uint8_t>(Level::Info)},
    });
}

std::optional<Filter> Filter::parse(std::string_view text) {
    std::vector<Directive> directives;
    while (true) {
        const auto comma = text.find(',');
        const std::string_view piece = text.substr(0, comma);
        if (!piece.empty()) {
            auto directive = parse_directive(piece);
            // One bad piece rejects the whole text; the good pieces are not used on their own.
            if (!directive) return std::nullopt;
            directives.push_back(std::move(*directive));
        }
        // The test follows the parsing so that the last piece, which has no comma after it, is
        // still handled.
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return Filter(std::move(directives));
}

Filter Filter::from_env_value(const char* value) {
    // Null has to be ruled out first, because parse() takes a string_view, which cannot be built
    // from a null pointer.
    if (value == nullptr || !is_valid_utf8(value)) return defaults();
    if (auto parsed = parse(value)) return std::move(*parsed);
    return defaults();
}

bool Filter::enabled(Level level, std::string_view target) const {
    const auto value = static_cast<std::uint8_t>(level);
    for (const auto& d : directives_) {
        if (d.span_selector) continue;
        // The first match is final even when it refuses: with "debug,net=error" an info event from
        // "net::x" is dropped. The prefix is compared by characters, so "net" also covers
        // "network".
        if (!d.target || target.starts_with(*d.target)) return value >= d.threshold;
    }
    return false;
}

}  // namespace vez::log
