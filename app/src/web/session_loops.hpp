#pragma once
// The event loops that serve WebSocket sessions. Every published event costs one send per
// session, and at tens of sessions with thousands of events a second that is more than one
// thread can write. Sessions are therefore spread over a few loops, each an io_context run by a
// thread of its own: an event then reaches each loop that has sessions as one queued job, and
// each loop writes to its own sessions.
//
// The home loop (the one the server accepts on, which also takes MONITORING and carries out the
// clients' commands) serves the first sessions itself. Handing an event to another loop wakes a
// thread, which costs as much as several sends; a desk with a window and a phone never pays it.
// Once the home loop serves its share, the next loop takes sessions, and once each serves its
// share, the loop with the fewest.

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

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace vez::web {

class SessionLoops {
    struct Loop;

  public:
    using Executor = boost::asio::io_context::executor_type;

    // Sessions a loop serves before the next loop takes any. Measured here at 32 devices × 50 Hz
    // (1,600 events a second): a loop with 20 sessions took a whole core and fell behind, one
    // with 10 about half a core; a desk's few sessions all stay on the home loop.
    static constexpr std::size_t DEFAULT_SESSIONS_PER_LOOP = 10;

    // A session's place on a loop, held for as long as the session lives.
    class Seat {
      public:
        Seat(Seat&&) noexcept = default;
        Seat& operator=(Seat&&) noexcept = default;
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
        std::shared_ptr<SessionLoops::Loop> loop_;
        std::size_t index_ = 0;
        std::optional<std::uint64_t> stop_entry_;
    };

    // Starts `extra_loops` threads. Throws std::system_error when a thread cannot be started.
    SessionLoops(Executor home, std::size_t extra_loops,
                 std::size_t sessions_per_loop = DEFAULT_SESSIONS_PER_LOOP);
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
    std::size_t sessions_per_loop_;
    std::vector<std::shared_ptr<Loop>> loops_;  // loops_[0] is the home loop (no thread)
    std::atomic<bool> stopped_{false};
};

}  // namespace vez::web
