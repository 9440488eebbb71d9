/*
 * Holds the process-wide MONITORING counters and turns them into windows: each report takes the
 * counts gathered since the last one, resets them and logs according to how serious they are.
 */
#include "protocol/monitoring_report.hpp"

#include "log/log.hpp"
#include "log/targets.hpp"

namespace vez::protocol {

MonitoringCounters& monitoring_counters() {
    static MonitoringCounters counters;
    return counters;
}

MonitoringWindow report_monitoring_window(MonitoringCounters& counters) {
    MonitoringWindow w;
    // exchange reads and clears in one step, so an increment from another thread lands in this
    // window or the next. The five together are not one snapshot.
    w.duplicates = counters.duplicates.exchange(0);
    w.reorders = counters.reorders.exchange(0);
    w.reboots = counters.reboots.exchange(0);
    w.loss_bursts = counters.loss_bursts.exchange(0);
    w.packets_lost = counters.packets_lost.exchange(0);

    // Duplicates and reorders alone are logged only at trace level; a window of zeros logs
    // nothing.
    if (w.loss_bursts != 0 || w.reboots != 0 || w.packets_lost != 0) {
        VEZ_WARN(log::targets::protocol, "MONITORING anomalies (1 s window) — real loss or reboot",
                 {"duplicates", w.duplicates}, {"reorders", w.reorders}, {"reboots", w.reboots},
                 {"loss_bursts", w.loss_bursts}, {"packets_lost", w.packets_lost});
    } else if (w.duplicates != 0 || w.reorders != 0) {
        VEZ_TRACE(log::targets::protocol,
                  "MONITORING path-multiplex noise (1 s window) — Hyper-V/WSL bridge",
                  {"duplicates", w.duplicates}, {"reorders", w.reorders});
    }
    return w;
}

}  // namespace vez::protocol
