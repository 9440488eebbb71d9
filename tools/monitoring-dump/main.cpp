// Reads one datagram on standard input and prints what parse_monitoring makes of it, one
// key=value line per field (booleans as true/false), or "rejected=too_short" /
// "rejected=not_monitoring". Exit status 0 in every case but a read error.

#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "protocol/packet.hpp"

namespace {

// The two overloads fix the output form: numbers in decimal, flags as true or false. An int or
// std::uint8_t argument converts equally well to long long and bool, so the call would be
// ambiguous; callers therefore cast numbers to long long.
void put(std::string_view key, long long value) { fmt::print("{}={}\n", key, value); }

void put(std::string_view key, bool value) { fmt::print("{}={}\n", key, value ? "true" : "false"); }

// Prints one line per element with a zero-based index after the key, such as pr.0 and pr.1; an
// empty container prints nothing.
template <typename T>
void put_list(std::string_view key, const T& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The element type picks the overload at compile time, so lists of flags print as words
        // and other lists as numbers.
        if constexpr (std::is_same_v<typename T::value_type, bool>) {
            put(fmt::format("{}.{}", key, i), static_cast<bool>(values[i]));
        } else {
            put(fmt::format("{}.{}", key, i), static_cast<long long>(values[i]));
        }
    }
}

}  // namespace

int main() {
    std::vector<std::uint8_t> datagram;
    // Kept as int because EOF must stay distinct from every byte value, including 0xFF.
    int c;
    while ((c = std::getchar()) != EOF) datagram.push_back(static_cast<std::uint8_t>(c));
    // getchar returns EOF for both end of input and a read error, and only ferror tells them
    // apart. Empty input passes this check and goes to the parser.
    if (std::ferror(stdin)) {
        std::fputs("vez-monitoring-dump: cannot read standard input\n", stderr);
        return 1;
    }

    const auto result = vez::protocol::parse_monitoring(datagram);
    if (!result.ok()) {
        // Any rejection other than TooShort prints as not_monitoring.
        fmt::print("rejected={}\n", result.rejection() == vez::protocol::MonitoringRejection::TooShort
                                        ? "too_short"
                                        : "not_monitoring");
        return 0;
    }
    const auto& packet = result.packet();
    const auto& s = packet.status;
    put("seq", static_cast<long long>(packet.seq));
    for (std::size_t i = 0; i < s.incfg.size(); ++i) {
        const auto& cfg = s.incfg[i];
        // Builds the indexed key: with i = 2, key("pad") gives incfg.2.pad. The returned string
        // lives until the enclosing put call ends, so the string_view stays valid.
        const auto key = [i](std::string_view field) { return fmt::format("incfg.{}.{}", i, field); };
        put(key("power"), cfg.power);
        put(key("phantom"), cfg.phantom);
        put(key("pad"), cfg.pad);
        put(key("phase"), cfg.phase);
        put(key("lfcut"), static_cast<long long>(cfg.lfcut));
        put(key("bypass"), cfg.bypass);
        put(key("link_id"), static_cast<long long>(cfg.link_id));
    }
    put_list("insta.overload", s.insta.overload);
    put_list("insta.adc_select", s.insta.adc_select);
    put_list("pr", s.pr);
    put_list("pdb", s.pdb);
    put_list("mp", s.mp);
    put_list("mh", s.mh);
    // Each element has two bounds, so it needs two keys and cannot go through put_list.
    for (std::size_t i = 0; i < s.pot.size(); ++i) {
        put(fmt::format("pot.{}.min_db", i), static_cast<long long>(s.pot[i].min_db));
        put(fmt::format("pot.{}.max_db", i), static_cast<long long>(s.pot[i].max_db));
    }
    put_list("mref", s.mref);
    put("fs", static_cast<long long>(s.fs));
    put("wch", static_cast<long long>(s.wch));
    put("led", static_cast<long long>(s.led));
    put("firmware.major", static_cast<long long>(s.firmware.major));
    put("firmware.minor", static_cast<long long>(s.firmware.minor));
    put("firmware.patch", static_cast<long long>(s.firmware.patch));
    put("err", static_cast<long long>(s.err));
    // Passed without a cast so that it prints as true or false, not 1 or 0.
    put("pot_lock", s.pot_lock);
    return 0;
}
