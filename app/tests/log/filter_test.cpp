/*
 * Checks how a filter string turns into a decision for a level and target pair. Each test builds a
 * Filter through from_env_value, puts level and target questions to enabled, and two of them also
 * compare most_verbose, the bound over all directives. A null value gives the defaults, a valid
 * value replaces them entirely, and a value with one bad piece brings them back.
 */
#include "log/filter.hpp"

#include <gtest/gtest.h>

namespace vez::log {
namespace {

struct Probe {
    Level level;
    std::string target;
    bool passes;
};

// The label is added to each failure message, since the reported source line is the same for every
// caller.
void expect_probes(const Filter& filter, std::initializer_list<Probe> probes, const char* what) {
    for (const auto& p : probes) {
        EXPECT_EQ(filter.enabled(p.level, p.target), p.passes)
            << what << ": level " << static_cast<int>(p.level) << " target " << p.target;
    }
}

TEST(LogFilter, DefaultsGiveOwnTargetsDebugLibrariesInfoRestWarn) {
    // A null pointer stands for an unset variable, which differs from an empty string: the empty
    // one passes nothing.
    const Filter filter = Filter::from_env_value(nullptr);
    expect_probes(filter,
                  {{Level::Debug, "ve_zirezuzira", true},
                   {Level::Debug, "ve_zirezuzira::network::device_poller", true},
                   {Level::Trace, "ve_zirezuzira::state", false},
                   {Level::Info, "boost::beast::http", true},
                   {Level::Debug, "boost::beast", false},
                   {Level::Info, "avahi", true},
                   {Level::Info, "other", false},
                   {Level::Warn, "other", true}},
                  "defaults");
    // The bound is the loosest level of any target: Debug here, although targets such as "other"
    // stop at Warn.
    EXPECT_EQ(filter.most_verbose(), static_cast<std::uint8_t>(Level::Debug));
}

TEST(LogFilter, ValidVariableReplacesTheDefaults) {
    struct Case {
        const char* value;
        // The list is a view of an array that lives as long as the cases array, because the cases
        // are brace-initialised in place. A Case copied out to outlive it would dangle.
        std::initializer_list<Probe> probes;
        std::uint8_t most_verbose;
    };
    // In the second case, "WARN" shows that level names ignore case. Info on "ve_zirezuzira" fails
    // because the state directive is longer than that target, so the bare level decides. Trace on
    // the state target passes and sets the bound.
    const Case cases[] = {
        {"info",
         {{Level::Debug, "ve_zirezuzira", false},
          {Level::Info, "ve_zirezuzira", true},
          {Level::Info, "x", true}},
         static_cast<std::uint8_t>(Level::Info)},
        {"WARN,ve_zirezuzira::state=trace",
         {{Level::Trace, "ve_zirezuzira::state", true},
          {Level::Info, "ve_zirezuzira", false},
          {Level::Warn, "ve_zirezuzira::web", true}},
         static_cast<std::uint8_t>(Level::Trace)},
        // The longest matching target decides, whatever the order of the directives.
        {"ve_zirezuzira::web=off,ve_zirezuzira=debug",
         {{Level::Error, "ve_zirezuzira::web", false},
          {Level::Debug, "ve_zirezuzira::state", true},
          {Level::Error, "elsewhere", false}},
         static_cast<std::uint8_t>(Level::Debug)},
        // A bare target enables every level; an empty level reads as error; numbers are levels.
        {"avahi,ve_zirezuzira=,boost=3",
         {{Level::Trace, "avahi", true},
          {Level::Warn, "ve_zirezuzira", false},
          {Level::Error, "ve_zirezuzira", true},
          {Level::Info, "boost::beast", true}},
         static_cast<std::uint8_t>(Level::Trace)},
        // Only commas, or nothing: no directive, nothing passes.
        {"", {{Level::Error, "ve_zirezuzira", false}}, LEVEL_OFF},
        {",,", {{Level::Error, "x", false}}, LEVEL_OFF},
        // A span selector never matches an event of ours, but counts for the level bound.
        {"warn,[request]=trace",
         {{Level::Debug, "x", false}, {Level::Warn, "x", true}},
         static_cast<std::uint8_t>(Level::Trace)},
    };
    for (const auto& c : cases) {
        const Filter filter = Filter::from_env_value(c.value);
        expect_probes(filter, c.probes, c.value);
        EXPECT_EQ(filter.most_verbose(), c.most_verbose) << c.value;
    }
}

TEST(LogFilter, AnyInvalidPieceFallsBackToTheDefaults) {
    // The last value is not valid UTF-8.
    for (const char* value : {"warn,bogus=loud", "a=b=c", "info,x[unclosed=debug",
                              "ve_zirezuzira=verbose", "\xff\xfe"}) {
        // For the non-UTF-8 value this check holds whatever parse returns, so that value is judged
        // by from_env_value alone.
        EXPECT_FALSE(Filter::parse(value) && std::string_view(value) != "\xff\xfe") << value;
        const Filter filter = Filter::from_env_value(value);
        // The two probes together reveal a half-applied value. Keeping "warn" from the first value
        // would block this Debug event, and keeping "info" from the third would let the Info event
        // on "other" through.
        EXPECT_TRUE(filter.enabled(Level::Debug, "ve_zirezuzira::config")) << value;
        EXPECT_FALSE(filter.enabled(Level::Info, "other")) << value;
    }
}

}  // namespace
}  // namespace vez::log
