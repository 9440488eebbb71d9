/*
 * Filters MONITORING datagrams by sequence number and writes accepted ones into a device record.
 * SenderSequences keeps the last accepted number per sender address and turns away duplicates and
 * stale datagrams. apply_monitoring compares the number with the one stored in the device, counts
 * losses and restarts, and rejects nothing itself. Both levels measure distance modulo 65536, so 0
 * after 65535 is a step of one.
 */
#include "poller/sequence.hpp"

#include <array>
#include <limits>
#include <string>

#include "base/dotted_decimal.hpp"
#include "protocol/packet.hpp"

namespace vez::network::device_poller {

namespace {

constexpr std::uint16_t REBOOT_LAST_AT_LEAST = 1001;

// Both callers ask this only once the wrapped distance has come out negative. Last 1001 with seq
// 99 is a restart; last 1000, or seq 100, is not.
bool restarted_counting(std::uint16_t last, std::uint16_t seq, std::uint16_t seq_below) {
    return last >= REBOOT_LAST_AT_LEAST && seq < seq_below;
}

}  // namespace

SequenceVerdict judge_sequence(std::uint16_t last, std::uint16_t seq) {
    const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(seq - last));
    if (d >= 1) return SequenceVerdict::Accept;
    if (d == 0) return SequenceVerdict::Duplicate;
    return restarted_counting(last, seq, 100) ? SequenceVerdict::Reboot : SequenceVerdict::Reorder;
}

bool SenderSequences::admit(std::uint32_t sender_ipv4, std::uint16_t seq,
                            protocol::MonitoringCounters& counters) {
    auto it = entries_.find(sender_ipv4);
    if (it == entries_.end()) {
        // The back of the list is the key to erase, so the map entry must go before pop_back. With
        // capacity 0 the emptiness test keeps back() off an empty list, and the new sender is
        // still stored.
        if (entries_.size() >= capacity_ && !recency_.empty()) {
            entries_.erase(recency_.back());
            recency_.pop_back();
        }
        recency_.push_front(sender_ipv4);
        entries_.emplace(sender_ipv4, Entry{seq, recency_.begin()});
        return true;
    }

    switch (judge_sequence(it->second.seq, seq)) {
        case SequenceVerdict::Duplicate:
            counters.duplicates.fetch_add(1);
            return false;
        case SequenceVerdict::Reorder:
            counters.reorders.fetch_add(1);
            return false;
        case SequenceVerdict::Reboot:
            counters.reboots.fetch_add(1);
            break;
        case SequenceVerdict::Accept:
            break;
    }
    // A reboot also lands here, so its low number becomes the new baseline. splice moves the node
    // without invalidating the stored iterator. Dropped datagrams returned earlier and do not
    // refresh recency.
    it->second.seq = seq;
    recency_.splice(recency_.begin(), recency_, it->second.recency);
    return true;
}

std::optional<std::uint16_t> SenderSequences::last(std::uint32_t sender_ipv4) const {
    auto it = entries_.find(sender_ipv4);
    if (it == entries_.end()) return std::nullopt;
    return it->second.seq;
}

void apply_monitoring(model::Device& device, std::uint16_t seq,
                      const model::MonitoringStatus& status, model::UtcTime now,
                      protocol::MonitoringCounters& counters) {
    std::string firmware = base::dotted_decimal(std::array{
        status.firmware.major, status.firmware.minor, status.firmware.patch});
    if (device.firmware_version != firmware) device.firmware_version = std::move(firmware);

    if (device.last_seq) {
        const std::uint16_t last = *device.last_seq;
        const auto diff = static_cast<std::uint16_t>(seq - last);
        if (diff == 0) {
            counters.duplicates.fetch_add(1);
        } else if (diff >= 32768) {
            if (restarted_counting(last, seq, 100)) {
                counters.reboots.fetch_add(1);
            } else {
                counters.reorders.fetch_add(1);
            }
        } else if (diff >= 2) {
            // From last 10 to seq 14 the distance is 4, so 3 packets were lost. The device total
            // stops at its maximum instead of wrapping.
            const std::uint64_t lost = diff - 1u;
            const std::uint64_t room =
                std::numeric_limits<std::uint64_t>::max() - device.packets_lost;
            device.packets_lost += lost < room ? lost : room;
            counters.loss_bursts.fetch_add(1);
            counters.packets_lost.fetch_add(lost);
        }
    }
    device.last_seq = seq;
    device.channels = protocol::derive_channels(status, device.product_id);
    device.monitoring = status;
    device.last_seen = now;
    device.online = true;
}

}  // namespace vez::network::device_poller
