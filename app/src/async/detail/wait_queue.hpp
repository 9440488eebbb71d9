#pragma once
// The one waiting mechanism behind Broadcast, Notify and StopToken: a list of parked
// completion handlers guarded by the owner's mutex. A waiter is completed exactly once: by the
// owner (taking it out of the list under the mutex) or by asio per-operation cancellation (which
// also has to find it in the list under the mutex). Completion always goes through the handler's
// own executor and never runs inside the owner's lock or the sender's call stack. (A re-arming
// waiter may go back into the list after a wake-up; its handler, too, completes once.)
//
// Completions are deferred rather than posted, and the waiters woken together are resumed by one
// job: on the event-loop thread they run once the current handler returns. One publish reaches
// every WebSocket session, and a queued operation per session was a large share of the
// fan-out's CPU time.

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/system/error_code.hpp>

namespace vez::async::detail {

class PendingWait;
using PendingWaits = std::vector<std::shared_ptr<PendingWait>>;

class PendingWait {
public:
    virtual ~PendingWait() = default;
    // Hands the handler to its executor, to run later. Called at most once per waiter (this or
    // complete_here), never under the owner's mutex.
    virtual void complete(boost::system::error_code ec) = 0;
    // Runs the handler now if its executor allows that on this thread, otherwise hands it over
    // as complete() does.
    virtual void complete_here(boost::system::error_code ec) = 0;
    // Defers one job to this waiter's executor that completes every waiter of `batch` (this one
    // among them, all of the same execution context) with complete_here, in order.
    virtual void complete_batch(PendingWaits batch, boost::system::error_code ec) = 0;
    // The execution context the handler runs in.
    virtual const void* context() const = 0;
    // A cancellation came while the waiter was out of the list, woken but not yet completed.
    // Called under the owner's mutex. Only a waiter that may go back into the list cares.
    virtual void cancel_while_woken() {}
};

struct WaitCore {
    std::mutex mutex;
    PendingWaits waiters;  // guarded by mutex

    // Caller holds mutex.
    // The list keeps room for as many waiters as it held: they are back after the next
    // publish, and growing it from nothing again is several allocations under the mutex.
    PendingWaits take_all() {
        PendingWaits taken = std::exchange(waiters, {});
        waiters.reserve(taken.size());
        return taken;
    }
    std::shared_ptr<PendingWait> take_first() {
        if (waiters.empty()) return nullptr;
        auto first = std::move(waiters.front());
        waiters.erase(waiters.begin());
        return first;
    }
    bool remove(const PendingWait* wait) {
        auto it = std::find_if(waiters.begin(), waiters.end(),
                               [wait](const auto& w) { return w.get() == wait; });
        if (it == waiters.end()) return false;
        waiters.erase(it);
        return true;
    }
};

// The waiters of one execution context are completed by one queued job rather than one each:
// the job resumes each handler inline wherever its executor allows (a strand that is free, on a
// thread of that context), so a publish to every WebSocket session is one queued operation per
// event loop that has sessions, and a loop none of whose tasks waits is not woken at all. Each
// batch keeps the waiters' order, and no waiter depends on a context it does not run in.
inline void complete_all(PendingWaits waits, boost::system::error_code ec = {}) {
    while (!waits.empty()) {
        const void* context = waits.front()->context();
        // Almost always every waiter shares one context: then `waits` is the batch as it is.
        PendingWaits others;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < waits.size(); ++i) {
            if (waits[i]->context() != context) {
                others.push_back(std::move(waits[i]));
            } else {
                if (i != kept) waits[kept] = std::move(waits[i]);
                ++kept;
            }
        }
        waits.erase(waits.begin() + static_cast<std::ptrdiff_t>(kept), waits.end());
        if (waits.size() == 1) {
            waits.front()->complete(ec);
        } else {
            PendingWait& first = *waits.front();
            first.complete_batch(std::move(waits), ec);
        }
        waits = std::move(others);
    }
}

// What every waiter of a handler has: the handler, its executor kept running while it is
// parked, and the completions that hand the handler to that executor.
template <typename Handler>
class HandlerWait : public PendingWait {
public:
    explicit HandlerWait(Handler handler)
        : work_(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                    boost::asio::execution::outstanding_work.tracked)),
          handler_(std::move(handler)) {}

    void complete_batch(PendingWaits batch, boost::system::error_code ec) override {
        boost::asio::defer(work_, [batch = std::move(batch), ec] {
            for (const auto& wait : batch) wait->complete_here(ec);
        });
    }

    const void* context() const override {
        return &boost::asio::query(work_, boost::asio::execution::context);
    }

protected:
    // Hands the handler to its executor, to run later.
    void finish_later(boost::system::error_code ec) {
        boost::asio::defer(work_, [handler = std::move(handler_), ec]() mutable {
            std::move(handler)(ec);
        });
    }
    // Runs the handler now if its executor allows that on this thread, else as finish_later.
    void finish_here(boost::system::error_code ec) {
        boost::asio::dispatch(work_, [handler = std::move(handler_), ec]() mutable {
            std::move(handler)(ec);
        });
    }

    // Keeps the handler's execution context running while the handler is parked.
    std::decay_t<decltype(boost::asio::prefer(
        std::declval<boost::asio::associated_executor_t<Handler>>(),
        boost::asio::execution::outstanding_work.tracked))>
        work_;
    Handler handler_;
};

template <typename Handler>
class PendingWaitFor final : public HandlerWait<Handler> {
public:
    using HandlerWait<Handler>::HandlerWait;

    void complete(boost::system::error_code ec) override { this->finish_later(ec); }
    void complete_here(boost::system::error_code ec) override { this->finish_here(ec); }
};

// A waiter that is offered each wake-up before its handler: `on_wake()` runs on the handler's
// executor, and while it returns true (it dealt with what woke the waiter) the waiter goes back
// into the list, or is offered again at once when `try_ready()` already holds. The handler
// completes, with success, once `on_wake()` returns false; with operation_aborted when cancelled
// while parked, or while it was being offered a wake-up.
//
// Why: every event reaches every WebSocket session, and most of them can be written from the
// wake-up itself. Resuming the session's task for each, and parking a new waiter after it, was a
// large share of the fan-out's CPU time.
template <typename Handler, typename TryReady, typename OnWake>
class RearmingWaitFor final : public HandlerWait<Handler>,
                              public std::enable_shared_from_this<
                                  RearmingWaitFor<Handler, TryReady, OnWake>> {
public:
    RearmingWaitFor(Handler handler, std::shared_ptr<WaitCore> core, TryReady try_ready,
                    OnWake on_wake)
        : HandlerWait<Handler>(std::move(handler)),
          core_(std::move(core)),
          try_ready_(std::move(try_ready)),
          on_wake_(std::move(on_wake)) {}

    void complete(boost::system::error_code ec) override {
        if (ec) return this->finish_later(ec);
        boost::asio::defer(this->work_, [self = this->shared_from_this()] { self->woken(); });
    }

    void complete_here(boost::system::error_code ec) override {
        if (ec) return this->finish_here(ec);
        boost::asio::dispatch(this->work_, [self = this->shared_from_this()] { self->woken(); });
    }

    void cancel_while_woken() override { cancelled_ = true; }

private:
    // On the handler's executor, out of the list.
    void woken() {
        boost::system::error_code ec;
        for (;;) {
            if (!on_wake_()) break;
            std::lock_guard lock(core_->mutex);
            if (cancelled_) {
                ec = boost::asio::error::operation_aborted;
                break;
            }
            if (!try_ready_()) {
                core_->waiters.push_back(this->shared_from_this());
                return;
            }
        }
        std::move(this->handler_)(ec);
    }

    std::shared_ptr<WaitCore> core_;
    TryReady try_ready_;
    OnWake on_wake_;
    bool cancelled_ = false;  // guarded by core_->mutex
};

// Installed in the operation's cancellation slot. It holds only weak references, so a handler
// left in the slot after the wait completed is inert and keeps nothing alive.
class CancelWait {
public:
    CancelWait(std::weak_ptr<WaitCore> core, std::weak_ptr<PendingWait> wait)
        : core_(std::move(core)), wait_(std::move(wait)) {}

    void operator()(boost::asio::cancellation_type_t type) {
        using boost::asio::cancellation_type;
        if ((type & (cancellation_type::terminal | cancellation_type::partial |
                     cancellation_type::total)) == cancellation_type::none) {
            return;
        }
        auto core = core_.lock();
        auto wait = wait_.lock();
        if (!core || !wait) return;
        {
            std::lock_guard lock(core->mutex);
            if (!core->remove(wait.get())) {
                wait->cancel_while_woken();
                return;
            }
        }
        wait->complete(boost::asio::error::operation_aborted);
    }

private:
    std::weak_ptr<WaitCore> core_;
    std::weak_ptr<PendingWait> wait_;
};

// Parks `wait` unless `try_ready()` (called under core->mutex) already holds, in which case it
// completes at once. Its cancellation goes into `slot` before it becomes visible: once it is in
// the list, another thread may complete it and the coroutine may already be using its slot again.
template <typename TryReady, typename Slot>
void park(const std::shared_ptr<WaitCore>& core, std::shared_ptr<PendingWait> wait,
          TryReady& try_ready, Slot slot) {
    if (slot.is_connected()) {
        slot.template emplace<CancelWait>(core, std::weak_ptr<PendingWait>(wait));
    }
    {
        std::lock_guard lock(core->mutex);
        if (!try_ready()) {
            core->waiters.push_back(std::move(wait));
            return;
        }
    }
    wait->complete({});
}

// Completes with success once `try_ready()` (called under core->mutex, may consume a permit) is
// true at initiation, or later when the owner completes the parked waiter; with
// operation_aborted when cancelled first.
template <typename Token, typename TryReady>
auto async_wait(std::shared_ptr<WaitCore> core, TryReady try_ready, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [core = std::move(core), try_ready = std::move(try_ready)](auto handler) mutable {
            auto slot = boost::asio::get_associated_cancellation_slot(handler);
            park(core, std::make_shared<PendingWaitFor<decltype(handler)>>(std::move(handler)),
                 try_ready, slot);
        },
        token);
}

// As async_wait, with a waiter that `on_wake()` is offered each wake-up first (see
// RearmingWaitFor).
template <typename Token, typename TryReady, typename OnWake>
auto async_wait_rearming(std::shared_ptr<WaitCore> core, TryReady try_ready, OnWake on_wake,
                         Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [core = std::move(core), try_ready = std::move(try_ready),
         on_wake = std::move(on_wake)](auto handler) mutable {
            auto slot = boost::asio::get_associated_cancellation_slot(handler);
            using Wait = RearmingWaitFor<decltype(handler), TryReady, OnWake>;
            park(core, std::make_shared<Wait>(std::move(handler), core, try_ready, on_wake),
                 try_ready, slot);
        },
        token);
}

}  // namespace vez::async::detail
