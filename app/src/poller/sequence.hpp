#pragma once
// Sequence-number bookkeeping of the MONITORING receiver: the per-sender filter that drops
// duplicates and stale datagrams, and the per-device check that counts losses and restarts.

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>

#include "model/records.hpp"
#include "protocol/monitoring_report.hpp"

namespace vez::network::device_poller {

enum class SequenceVerdict : std::uint8_t {
    Accept,     // next in line, or a forward jump
    Reboot,     // the sender started counting again; accepted
    Duplicate,  // dropped
    Reorder,    // older than the last accepted one; dropped
};

// First-level judgement of `seq` against the sender's last accepted number.
SequenceVerdict judge_sequence(std::uint16_t last, std::uint16_t seq);

// Last accepted sequence number per sender address. Any host on the LAN can send to the
// MONITORING port from many addresses, so the map is bounded: when full, the sender heard from
// least recently is forgotten. A real network has a handful of senders and never reaches it.
class SenderSequences {
  public:
    static constexpr std::size_t DEFAULT_CAPACITY = 1024;

    explicit SenderSequences(std::size_t capacity = DEFAULT_CAPACITY) : capacity_(capacity) {}

    // Judges the datagram, counts a duplicate/reorder/reboot, and records `seq` when accepted.
    // Returns true when the datagram is to be applied.
    bool admit(std::uint32_t sender_ipv4, std::uint16_t seq,
               protocol::MonitoringCounters& counters);

    std::optional<std::uint16_t> last(std::uint32_t sender_ipv4) const;
    std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        std::uint16_t seq;
        std::list<std::uint32_t>::iterator recency;
    };
    std::size_t capacity_;
    std::unordered_map<std::uint32_t, Entry> entries_;
    std::list<std::uint32_t> recency_;  // most recent first
};

// Applies one accepted datagram to a copy of the registered device: firmware text, the
// second-level sequence check against the stored `last_seq`, channels, monitoring, last-seen
// time and online flag.
void apply_monitoring(model::Device& device, std::uint16_t seq,
                      const model::MonitoringStatus& status, model::UtcTime now,
                      protocol::MonitoringCounters& counters);

}  // namespace vez::network::device_poller
