#pragma once
// Process-wide MONITORING anomaly counters and their once-a-second report.

#include <atomic>
#include <cstdint>

namespace vez::protocol {

// Added to by the receive task, exchanged with zero by the watchdog. They live for the whole
// process, so socket rebuilds and interface changes do not lose a count.
struct MonitoringCounters {
    std::atomic<std::uint64_t> duplicates{0};
    std::atomic<std::uint64_t> reorders{0};
    std::atomic<std::uint64_t> reboots{0};
    std::atomic<std::uint64_t> loss_bursts{0};
    std::atomic<std::uint64_t> packets_lost{0};
};

MonitoringCounters& monitoring_counters();

struct MonitoringWindow {
    std::uint64_t duplicates = 0;
    std::uint64_t reorders = 0;
    std::uint64_t reboots = 0;
    std::uint64_t loss_bursts = 0;
    std::uint64_t packets_lost = 0;
};

// Swaps every counter with zero (whatever the log level) and logs the window: a warning for real
// loss or restarts, a trace line for duplicates and reorders only, nothing for a clean second.
MonitoringWindow report_monitoring_window(MonitoringCounters& counters);
inline MonitoringWindow report_monitoring_window() {
    return report_monitoring_window(monitoring_counters());
}

}  // namespace vez::protocol
