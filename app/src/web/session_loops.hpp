#pragma once
// The event loops that serve WebSocket sessions. Every published event costs one send per
// session, and at tens of sessions with thousands of events a second that is more than one
// thread can write. Sessions are therefore spread over a few loops, each an io_context run by a
// thread of its own: an event then reaches each loop that has sessions as one queued job, and
// each loop writes to its own sessions.
//
// The home loop (the one the server accepts on, which also takes MONITORING and carries out the
// clients' commands) serves the first sessions itself. Handing an event to another loop wakes a
// thread for every event, which costs as much as many sends; so a loop takes sessions until the
// frames it writes a second (events a second times its sessions) reach what one loop writes
// well, and only then does the next loop take any. Once each serves its share, the loop with the
// fewest takes the next. Until the rate of events is known, a loop's share is a fixed number of
// sessions.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace vez::web {

class SessionLoops {
    struct Loop;

  public:
    using Executor = boost::asio::io_context::executor_type;

    // Frames a second a loop writes before the next loop takes sessions. Measured here with
    // the rate of events near 800 and 1,600 a second: one loop writing 16,800 frames a second
    // (21 sessions at 800) used a quarter of a core, a quarter less than three loops for the
    // same sessions; at 1,600 events a second loops of 10 sessions (16,000 frames) kept up,
    // while one loop of 20 (32,000) now and then fell behind and one of 41 always did. The
    // figure leaves room for the rate's jitter from one second to the next.
    static constexpr std::uint64_t FRAMES_PER_LOOP = 20'000;
    // A loop's share while no event rate is known (no events in the last second): enough for a
    // desk, and loads that turn out large are still spread.
    static constexpr std::size_t SESSIONS_PER_LOOP_UNMEASURED = 10;
    // A loop's share however slow the events: sessions stay where they were seated, and a rate
    // taken while devices are still being found (after a start, clients come back before the
    // devices do) may be a fraction of what follows. At 1,600 events a second 25 sessions are
    // 40,000 frames, more than a loop writes well but short of what left one loop far behind.
    static constexpr std::size_t MOST_SESSIONS_PER_LOOP = 25;

    // A session's place on a loop, held for as long as the session lives.
    class Seat {
      public:
        Seat(Seat&& other) noexcept;
        // Gives up this seat's place, then takes `other`'s.
        Seat& operator=(Seat&& other) noexcept;
        ~Seat();

        // The loop the session runs on.
        Executor executor() const;
        bool at_home() const { return index_ == 0; }
        // `end` runs on the session's loop when the loops stop while the session still lives
        // (not for sessions of the home loop, whose owner stops it). It must end the session.
        void on_stop(std::function<void()> end);

      private:
        friend class SessionLoops;
        Seat(std::shared_ptr<SessionLoops::Loop> loop, std::size_t index)
            : loop_(std::move(loop)), index_(index) {}
        void leave();
        std::shared_ptr<SessionLoops::Loop> loop_;
        std::size_t index_ = 0;
        std::optional<std::uint64_t> stop_entry_;
    };

    // Starts `extra_loops` threads. Throws std::system_error when a thread cannot be started.
    SessionLoops(Executor home, std::size_t extra_loops,
                 std::size_t sessions_per_loop_unmeasured = SESSIONS_PER_LOOP_UNMEASURED,
                 std::uint64_t frames_per_loop = FRAMES_PER_LOOP);
    SessionLoops(const SessionLoops&) = delete;
    SessionLoops& operator=(const SessionLoops&) = delete;
    ~SessionLoops();

    // Extra loops for this machine: up to three, so that with the home loop there are at most
    // four, and never more loops than cores. Four loops carry the largest load the program is
    // built for (32 devices at 50 Hz to 40 clients) with room to spare; more would only spread
    // the same sessions thinner and wake more threads per event.
    static std::size_t extra_loops_for_this_machine();

    // The system's name for the thread that runs loop `index` (0: the home loop), "vez-loop-1".
    static std::string thread_name(std::size_t index);

    // Called by the accepting loop only.
    Seat take_seat();

    // The events published in the last second, as watch_event_rate() measures them (0: not
    // known). Later seats are shared out by it.
    void note_event_rate(std::uint64_t events_per_second);
    // The sessions each loop takes before the next takes any, at the rate last noted.
    std::size_t share_per_loop() const;

    // The home loop: where the clients' commands are carried out.
    Executor home() const { return home_; }
    // Sessions on each loop, the home loop first.
    std::vector<std::size_t> sessions_per_loop() const;

    // Ends the sessions of the extra loops and waits for their threads. New sessions then stay
    // on the home loop, which must still run while this waits: a session may be waiting for a
    // command it handed there. Idempotent.
    void stop();

  private:
    Executor home_;
    std::size_t sessions_per_loop_unmeasured_;
    std::uint64_t frames_per_loop_;
    std::atomic<std::uint64_t> events_per_second_{0};
    std::vector<std::shared_ptr<Loop>> loops_;  // loops_[0] is the home loop (no thread)
    std::atomic<bool> stopped_{false};
};

// Notes the rate of `published` (a count of the events sent so far) in `loops` once a second,
// for as long as the loops live. Runs on the home loop.
boost::asio::awaitable<void> watch_event_rate(std::weak_ptr<SessionLoops> loops,
                                              std::function<std::uint64_t()> published);

}  // namespace vez::web
