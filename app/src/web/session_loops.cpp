/*
 * Spreads sessions over the event loops and winds the extra loops down. take_seat picks a loop by
 * comparing session counts with a share derived from the event rate that watch_event_rate stores,
 * and the returned Seat keeps its place counted until it is destroyed or overwritten. Sessions on
 * extra loops register an ending callback with their seat, and stop runs those callbacks on the
 * loops before joining the threads. Counts and rate are relaxed atomics, while the callbacks and
 * the ending flag are guarded by each loop's mutex.
 */
#include "web/session_loops.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/thread_name.hpp"
#include "log/thread_number.hpp"

namespace vez::web {

namespace asio = boost::asio;

struct SessionLoops::Loop {
    // The home loop: run by its owner.
    explicit Loop(Executor home) : executor(home) {}
    // An extra loop with a context of its own, run by `thread` once started.
    Loop()
        : context(std::make_unique<asio::io_context>(1)),
          work(context->get_executor()),
          executor(context->get_executor()) {}

    // Must stay declared before `work` and `executor`, which are initialised from it. It is null
    // for the home loop, as that context belongs to someone else.
    std::unique_ptr<asio::io_context> context;
    // Keeps run() from returning while an extra loop has no sessions yet; stop() releases it.
    std::optional<asio::executor_work_guard<Executor>> work;
    Executor executor;
    std::thread thread;
    std::atomic<std::size_t> sessions{0};

    std::mutex mutex;
    std::uint64_t next_entry = 0;                         // guarded by mutex
    bool ending = false;                                  // guarded by mutex
    std::map<std::uint64_t, std::function<void()>> ends;  // guarded by mutex
};

// The moved-from seat is left with a null loop, so its destructor does nothing and the session is
// counted off once.
SessionLoops::Seat::Seat(Seat&& other) noexcept
    : loop_(std::move(other.loop_)),
      index_(other.index_),
      stop_entry_(std::exchange(other.stop_entry_, std::nullopt)) {}

SessionLoops::Seat& SessionLoops::Seat::operator=(Seat&& other) noexcept {
    if (this != &other) {
        leave();
        loop_ = std::move(other.loop_);
        index_ = other.index_;
        stop_entry_ = std::exchange(other.stop_entry_, std::nullopt);
    }
    return *this;
}

SessionLoops::Seat::~Seat() {
    leave();
}

// Removes the callback first, so that a later stop() cannot call into a session that is gone. If
// stop() has already taken the map, the erase finds nothing.
void SessionLoops::Seat::leave() {
    if (!loop_) return;
    if (stop_entry_) {
        std::lock_guard lock(loop_->mutex);
        loop_->ends.erase(*stop_entry_);
        stop_entry_.reset();
    }
    loop_->sessions.fetch_sub(1, std::memory_order_relaxed);
    loop_.reset();
}

SessionLoops::Executor SessionLoops::Seat::executor() const {
    return loop_->executor;
}

void SessionLoops::Seat::on_stop(std::function<void()> end) {
    if (at_home()) return;
    std::lock_guard lock(loop_->mutex);
    // stop() has already collected the callbacks, so one stored now would never run. It is posted
    // instead, which also keeps it from running under this lock.
    if (loop_->ending) {
        asio::post(loop_->executor, std::move(end));
        return;
    }
    const std::uint64_t entry = loop_->next_entry++;
    loop_->ends.emplace(entry, std::move(end));
    stop_entry_ = entry;
}

SessionLoops::SessionLoops(Executor home, std::size_t extra_loops,
                           std::size_t sessions_per_loop_unmeasured, std::uint64_t frames_per_loop)
    : home_(home),
      sessions_per_loop_unmeasured_(std::max<std::size_t>(1, sessions_per_loop_unmeasured)),
      frames_per_loop_(frames_per_loop) {
    loops_.push_back(std::make_shared<Loop>(home));
    try {
        for (std::size_t i = 0; i < extra_loops; ++i) {
            auto loop = std::make_shared<Loop>();
            loop->thread = log::numbered_thread([context = loop->context.get(), i] {
                base::name_this_thread(thread_name(i + 1));
                context->run();
            });
            loops_.push_back(std::move(loop));
        }
    } catch (...) {
        // The destructor does not run for a constructor that throws, and destroying a joinable
        // std::thread terminates the program.
        stop();  // the threads already started
        throw;
    }
}

SessionLoops::~SessionLoops() {
    stop();
}

std::string SessionLoops::thread_name(std::size_t index) {
    return "vez-loop-" + std::to_string(index);
}

std::size_t SessionLoops::extra_loops_for_this_machine() {
    constexpr std::size_t MOST_EXTRA_LOOPS = 3;
    const std::size_t cores = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the count is unknown, which is treated like a
    // single core. Two cores give one extra loop, eight give three.
    return cores <= 1 ? 0 : std::min(MOST_EXTRA_LOOPS, cores - 1);
}

void SessionLoops::note_event_rate(std::uint64_t events_per_second) {
    events_per_second_.store(events_per_second, std::memory_order_relaxed);
}

// With 20,000 frames per loop, a rate of 1,600 gives 12 sessions, 30,000 gives 0 raised to 1, and
// 100 gives 200 capped at 25.
std::size_t SessionLoops::share_per_loop() const {
    const std::uint64_t rate = events_per_second_.load(std::memory_order_relaxed);
    if (rate == 0) return sessions_per_loop_unmeasured_;
    // A loop's sessions times the rate stays within its frames; one session at least, however
    // fast the events come.
    const std::uint64_t fits = std::max<std::uint64_t>(1, frames_per_loop_ / rate);
    return static_cast<std::size_t>(std::min<std::uint64_t>(MOST_SESSIONS_PER_LOOP, fits));
}

// Fills loops in index order. With a share of 10, counts of 10, 10 and 3 choose loop 2; counts of
// 12, 10 and 10 are all full, so the fewest wins and the tie goes to loop 1. Once stopped, the
// home loop is chosen.
SessionLoops::Seat SessionLoops::take_seat() {
    std::size_t chosen = 0;
    if (!stopped_.load(std::memory_order_relaxed)) {
        const std::size_t share = share_per_loop();
        std::size_t fewest = 0;
        bool found = false;
        for (std::size_t i = 0; i < loops_.size(); ++i) {
            const std::size_t count = loops_[i]->sessions.load(std::memory_order_relaxed);
            if (count < share) {
                chosen = i;
                found = true;
                break;
            }
            if (count < loops_[fewest]->sessions.load(std::memory_order_relaxed)) fewest = i;
        }
        if (!found) chosen = fewest;
    }
    loops_[chosen]->sessions.fetch_add(1, std::memory_order_relaxed);
    return Seat(loops_[chosen], chosen);
}

std::vector<std::size_t> SessionLoops::sessions_per_loop() const {
    std::vector<std::size_t> counts;
    for (const auto& loop : loops_)
        counts.push_back(loop->sessions.load(std::memory_order_relaxed));
    return counts;
}

void SessionLoops::stop() {
    // Only the first caller does the work; a later call returns at once, without waiting for the
    // joins.
    if (stopped_.exchange(true)) return;
    for (std::size_t i = 1; i < loops_.size(); ++i) {
        Loop& loop = *loops_[i];
        asio::post(loop.executor, [&loop] {
            // The callbacks are moved out and run unlocked: one that destroys its seat enters
            // leave(), which locks the same mutex and erases from the same map.
            std::map<std::uint64_t, std::function<void()>> ends;
            {
                std::lock_guard lock(loop.mutex);
                loop.ending = true;
                ends = std::move(loop.ends);
                loop.ends.clear();
            }
            for (auto& [entry, end] : ends) end();
        });
        // The thread ends once its sessions have.
        loop.work.reset();
    }
    // Joined in a second pass, so that all the loops wind down at the same time.
    for (std::size_t i = 1; i < loops_.size(); ++i) loops_[i]->thread.join();
}

asio::awaitable<void> watch_event_rate(std::weak_ptr<SessionLoops> loops,
                                       std::function<std::uint64_t()> published) {
    constexpr auto PERIOD = std::chrono::seconds(1);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    std::uint64_t before = published();
    for (;;) {
        timer.expires_after(PERIOD);
        co_await timer.async_wait(asio::use_awaitable);
        // Locked only for the rest of this round, so the watcher does not keep the loops alive
        // while it sleeps.
        const std::shared_ptr<SessionLoops> alive = loops.lock();
        if (!alive) co_return;
        const std::uint64_t now = published();
        // The difference between two readings is the rate: 5,000 followed by 5,800 notes 800.
        alive->note_event_rate(now - before);
        before = now;
    }
}

}  // namespace vez::web
