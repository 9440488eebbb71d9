/*
 * Exercises the judging of 16-bit sequence numbers at two levels. judge_sequence classifies a pair
 * of numbers, and SenderSequences applies that kind of verdict per sender, refusing duplicates and
 * stale datagrams. apply_monitoring then writes a datagram into the device record and does the
 * loss counting. The tests pass in their own MonitoringCounters, and take() empties them, so a
 * later check in the same test sees just what was counted since the previous one.
 */
#include "poller/sequence.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vez::network::device_poller {
namespace {

// The expectations below are positional, so {0, 0, 0, 1, 2} means one loss burst of two packets;
// reordering these fields would silently change their meaning.
struct Counts {
    std::uint64_t duplicates, reorders, reboots, loss_bursts, packets_lost;
    bool operator==(const Counts&) const = default;
};

// Reads by exchanging with zero, so a second call without new traffic yields all zeros.
Counts take(protocol::MonitoringCounters& c) {
    return {c.duplicates.exchange(0), c.reorders.exchange(0), c.reboots.exchange(0),
            c.loss_bursts.exchange(0), c.packets_lost.exchange(0)};
}

TEST(JudgeSequence, SignedDistanceDecides) {
    struct Case {
        std::uint16_t last, seq;
        SequenceVerdict verdict;
    };
    // The distance is seq - last taken as a signed 16-bit value: 65535 -> 0 is +1, while 100 ->
    // 32868 is -32768. A backwards jump is a reboot when last is above 1000 and seq below 100,
    // hence the rows on both sides: 1001 -> 99 qualifies, but 1000 -> 3 and 5000 -> 100 stay
    // reorders.
    const std::vector<Case> cases = {
        {10, 11, SequenceVerdict::Accept},      {65535, 0, SequenceVerdict::Accept},
        {100, 32867, SequenceVerdict::Accept},   // forward jump of 32767 is still new
        {100, 32868, SequenceVerdict::Reorder},  // 32768 counts as backwards
        {100, 40100, SequenceVerdict::Reorder}, {11, 11, SequenceVerdict::Duplicate},
        {11, 9, SequenceVerdict::Reorder},      {5000, 3, SequenceVerdict::Reboot},
        {1001, 99, SequenceVerdict::Reboot},    {1000, 3, SequenceVerdict::Reorder},
        {5000, 100, SequenceVerdict::Reorder},  {500, 3, SequenceVerdict::Reorder},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(judge_sequence(c.last, c.seq), c.verdict) << c.last << " -> " << c.seq;
    }
}

TEST(SenderSequences, DropsDuplicatesAndStaleDatagramsPerSender) {
    protocol::MonitoringCounters counters;
    SenderSequences seqs;
    std::vector<std::uint16_t> applied;
    for (std::uint16_t seq : {10, 11, 11, 9, 12}) {
        if (seqs.admit(1, seq, counters)) applied.push_back(seq);
    }
    EXPECT_EQ(applied, (std::vector<std::uint16_t>{10, 11, 12}));
    // The repeated 11 is the duplicate and the 9 after it the reorder.
    EXPECT_EQ(take(counters), (Counts{1, 1, 0, 0, 0}));

    // Another sender is judged on its own numbers.
    EXPECT_TRUE(seqs.admit(2, 9, counters));
    EXPECT_TRUE(seqs.admit(1, 13, counters));
    EXPECT_EQ(seqs.last(1), 13);
    EXPECT_EQ(seqs.last(2), 9);
}

TEST(SenderSequences, RebootIsCountedAndAccepted) {
    protocol::MonitoringCounters counters;
    SenderSequences seqs;
    ASSERT_TRUE(seqs.admit(1, 5000, counters));
    EXPECT_TRUE(seqs.admit(1, 3, counters));
    EXPECT_EQ(seqs.last(1), 3);
    EXPECT_EQ(take(counters), (Counts{0, 0, 1, 0, 0}));
}

TEST(SenderSequences, BoundedByForgettingTheLeastRecentSender) {
    protocol::MonitoringCounters counters;
    SenderSequences seqs(3);
    seqs.admit(1, 10, counters);
    seqs.admit(2, 10, counters);
    seqs.admit(3, 10, counters);
    seqs.admit(1, 11, counters);  // 1 is now the most recent; 2 the least
    seqs.admit(4, 10, counters);
    EXPECT_EQ(seqs.size(), 3u);
    EXPECT_FALSE(seqs.last(2).has_value());
    EXPECT_EQ(seqs.last(1), 11);
    // A forgotten sender starts afresh: its next datagram is accepted.
    EXPECT_TRUE(seqs.admit(2, 5, counters));
    // Readmitting 2 exceeded the limit of three again, and 3 was by then the least recent. Had 2
    // still been remembered at 10, its 5 would have been refused as a reorder.
    EXPECT_FALSE(seqs.last(3).has_value());
}

model::Device registered_device(model::ProductId product) {
    model::Device d;
    d.address = "10.0.0.5";
    d.product_id = std::move(product);
    d.channels.resize(8);
    return d;
}

TEST(ApplyMonitoring, FillsTheDeviceAndCountsGaps) {
    protocol::MonitoringCounters counters;
    model::Device device =
        registered_device(model::ProductId::known(model::ProductId::Kind::QmKv8p));
    model::MonitoringStatus status;
    status.firmware = {1, 8, 0};
    // The channel ends up with 512 for this 513, while device.monitoring must still equal the
    // status as passed in.
    status.pdb[2] = 513;
    const model::UtcTime now = model::utc_now();

    // The device has no last_seq yet, so starting at 7 counts no loss.
    apply_monitoring(device, 7, status, now, counters);
    EXPECT_EQ(device.firmware_version, "1.8.0");
    EXPECT_EQ(device.last_seq, 7);
    EXPECT_TRUE(device.online);
    EXPECT_EQ(device.last_seen, now);
    ASSERT_EQ(device.channels.size(), 8u);
    EXPECT_EQ(device.channels[2].pdb, 512);
    EXPECT_EQ(device.monitoring, status);
    EXPECT_EQ(take(counters), (Counts{0, 0, 0, 0, 0}));

    apply_monitoring(device, 10, status, now, counters);  // 8 and 9 missing
    EXPECT_EQ(device.packets_lost, 2u);
    EXPECT_EQ(take(counters), (Counts{0, 0, 0, 1, 2}));
}

TEST(ApplyMonitoring, SecondLevelTable) {
    struct Case {
        std::uint16_t last, seq;
        Counts counts;
        std::uint64_t device_lost;
    };
    // A gap is seq - last - 1 across the wrap: 65535 -> 4 misses 0, 1, 2 and 3. A reboot counts no
    // loss.
    const std::vector<Case> cases = {
        {10, 11, {0, 0, 0, 0, 0}, 0},   {10, 10, {1, 0, 0, 0, 0}, 0},
        {65535, 0, {0, 0, 0, 0, 0}, 0}, {65535, 4, {0, 0, 0, 1, 4}, 4},
        {5000, 3, {0, 0, 1, 0, 0}, 0},  {500, 3, {0, 1, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        protocol::MonitoringCounters counters;
        model::Device device =
            registered_device(model::ProductId::known(model::ProductId::Kind::QmKv8p));
        device.last_seq = c.last;
        apply_monitoring(device, c.seq, model::MonitoringStatus{}, model::utc_now(), counters);
        EXPECT_EQ(take(counters), c.counts) << c.last << " -> " << c.seq;
        EXPECT_EQ(device.packets_lost, c.device_lost);
        // Unlike SenderSequences, this level refuses nothing: even the duplicate and the reorder
        // rows store their number, so 500 -> 3 leaves last_seq at 3.
        EXPECT_EQ(device.last_seq, c.seq);
    }
}

TEST(ApplyMonitoring, LostCountSaturatesAndOtherProductsKeepNoChannels) {
    protocol::MonitoringCounters counters;
    model::Device device =
        registered_device(model::ProductId::known(model::ProductId::Kind::QmLx4p));
    // Going from 1 to 10 loses 8 packets, which would wrap this total round to 6 if it were simply
    // added.
    device.packets_lost = UINT64_MAX - 1;
    device.last_seq = 1;
    apply_monitoring(device, 10, model::MonitoringStatus{}, model::utc_now(), counters);
    EXPECT_EQ(device.packets_lost, UINT64_MAX);
    EXPECT_TRUE(device.channels.empty());
    EXPECT_TRUE(device.monitoring.has_value());
}

TEST(MonitoringReport, ExchangesEveryCounterWithZero) {
    protocol::MonitoringCounters counters;
    // The three values differ, so a report that mixed up its fields would fail.
    counters.duplicates = 2;
    counters.loss_bursts = 1;
    counters.packets_lost = 3;
    const protocol::MonitoringWindow w = protocol::report_monitoring_window(counters);
    EXPECT_EQ(w.duplicates, 2u);
    EXPECT_EQ(w.loss_bursts, 1u);
    EXPECT_EQ(w.packets_lost, 3u);
    EXPECT_EQ(take(counters), (Counts{0, 0, 0, 0, 0}));
    const protocol::MonitoringWindow quiet = protocol::report_monitoring_window(counters);
    EXPECT_EQ(quiet.packets_lost, 0u);
}

}  // namespace
}  // namespace vez::network::device_poller
