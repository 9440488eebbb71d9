#include "web/session_loops.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace vez::web {
namespace {

// Two extra loops; two sessions a loop while the rate is unknown; 100 frames a second a loop.
constexpr std::size_t EXTRA_LOOPS = 2;
constexpr std::size_t UNMEASURED_SHARE = 2;
constexpr std::uint64_t FRAMES_PER_LOOP = 100;

TEST(SessionLoops, ALoopsShareIsTheSessionsWhoseFramesFitItsBudgetAtTheRateLastNoted) {
    boost::asio::io_context home;
    SessionLoops loops(home.get_executor(), EXTRA_LOOPS, UNMEASURED_SHARE, FRAMES_PER_LOOP);
    struct Case {
        std::uint64_t events_per_second;
        std::size_t share;
    };
    for (const Case& c : std::vector<Case>{
             {0, UNMEASURED_SHARE},                      // not known: the fixed share
             {1, SessionLoops::MOST_SESSIONS_PER_LOOP},  // 100 would fit: at most the cap
             {5, 20},
             {30, 3},  // rounded down: a fourth session would exceed the budget
             {100, 1},
             {5000, 1},  // one session at least, however fast the events come
         }) {
        loops.note_event_rate(c.events_per_second);
        EXPECT_EQ(loops.share_per_loop(), c.share) << c.events_per_second << " events a second";
    }
}

TEST(SessionLoops, SeatsFillEachLoopToItsShareInTurnThenTheFewestAndFollowTheRate) {
    boost::asio::io_context home;
    SessionLoops loops(home.get_executor(), EXTRA_LOOPS, UNMEASURED_SHARE, FRAMES_PER_LOOP);
    std::vector<SessionLoops::Seat> seats;
    const auto seat = [&] { seats.push_back(loops.take_seat()); };

    for (int i = 0; i < 3; ++i) seat();  // rate unknown: two a loop
    EXPECT_EQ(loops.sessions_per_loop(), (std::vector<std::size_t>{2, 1, 0}));
    EXPECT_TRUE(seats[1].at_home());
    EXPECT_FALSE(seats[2].at_home());

    loops.note_event_rate(25);  // four sessions a loop: the home loop takes the next two
    seat();
    seat();
    EXPECT_EQ(loops.sessions_per_loop(), (std::vector<std::size_t>{4, 1, 0}));

    loops.note_event_rate(50);  // two a loop: every loop full, so the one with the fewest
    for (int i = 0; i < 4; ++i) seat();
    EXPECT_EQ(loops.sessions_per_loop(), (std::vector<std::size_t>{4, 3, 2}));

    // A seat gives its place back when it goes, also one overwritten by another.
    seats.erase(seats.begin(), seats.begin() + 3);  // two at home, one on loop 1
    EXPECT_EQ(loops.sessions_per_loop(), (std::vector<std::size_t>{2, 2, 2}));
    seat();  // a tie: the home loop first
    EXPECT_EQ(loops.sessions_per_loop(), (std::vector<std::size_t>{3, 2, 2}));
}

TEST(SessionLoops, TheRateWatcherNotesTheEventsOfEachSecondAndEndsWithTheLoops) {
    boost::asio::io_context home;
    auto loops = std::make_shared<SessionLoops>(home.get_executor(), EXTRA_LOOPS, UNMEASURED_SHARE,
                                                FRAMES_PER_LOOP);
    std::atomic<std::uint64_t> published{1000};  // what was sent before the watcher started
    boost::asio::co_spawn(home, watch_event_rate(loops, [&] { return published.load(); }),
                          boost::asio::detached);
    // Runs the watcher until the share is `share` or 5 s have passed, so a busy machine that
    // runs a tick late cannot fail the test; a tick that noted the wrong rate gives another share.
    const auto share_once_noted = [&](std::size_t share) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (loops->share_per_loop() != share && std::chrono::steady_clock::now() < deadline)
            home.run_for(std::chrono::milliseconds(10));
        return loops->share_per_loop();
    };
    home.poll();      // the watcher has taken its first count
    published += 20;  // 20 events in the first second
    EXPECT_EQ(share_once_noted(5), 5u);
    published += 25;  // well before the next tick, a second after the first
    EXPECT_EQ(share_once_noted(4), 4u);

    loops->stop();
    loops.reset();
    home.restart();
    EXPECT_LT(home.run_for(std::chrono::seconds(3)), 3u);  // the watcher ends at its next tick
    EXPECT_TRUE(home.stopped());
}

}  // namespace
}  // namespace vez::web
