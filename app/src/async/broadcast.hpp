#pragma once
// Fixed-capacity broadcast channel with lag reporting.
//
// - send() never waits; it reaches every receiver subscribed at that moment, in sending order,
//   and reports how many that were (0: nobody subscribed, the message is dropped).
// - A receiver sees only messages sent after it subscribed.
// - The channel keeps the last `capacity` messages. A receiver that falls further behind gets one
//   Lagged{missed} from its next receive and then continues with the oldest message still kept.
// - Receiver::recv() is an awaitable usable from any thread of a multi-threaded io_context and
//   honours asio per-operation cancellation, so `co_await (rx.recv() || timer.async_wait(...))`
//   works. A receiver is used by one task at a time and is not moved while a receive is pending.
// - Destroying a Receiver unsubscribes it. Destroying the Broadcast closes the channel: a receive
//   that finds nothing more then fails with experimental::error::channel_closed.

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "async/detail/wait_queue.hpp"

namespace vez::async {

struct Lagged {
    std::uint64_t missed = 0;
    bool operator==(const Lagged&) const = default;
};

template <typename T>
class RecvResult {
public:
    RecvResult(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    RecvResult(Lagged lag) : data_(std::in_place_index<1>, lag) {}

    bool lagged() const { return data_.index() == 1; }
    bool has_value() const { return data_.index() == 0; }
    // Number of messages skipped; only when lagged().
    std::uint64_t missed() const { return std::get<1>(data_).missed; }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }

private:
    std::variant<T, Lagged> data_;
};

template <typename T>
class Broadcast {
    struct Shared;

public:
    class Receiver {
    public:
        Receiver(Receiver&& other) noexcept
            : shared_(std::move(other.shared_)), next_(other.next_) {}
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                unsubscribe();
                shared_ = std::move(other.shared_);
                next_ = other.next_;
            }
            return *this;
        }
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() { unsubscribe(); }

        // The next message (or a lag report) if one is already there.
        std::optional<RecvResult<T>> try_recv() {
            bool closed = false;
            return poll(closed);
        }

        // True when a receive would not wait: a message or a lag report is there, or the
        // channel is closed.
        bool ready() const {
            std::lock_guard lock(shared_->core.mutex);
            return next_ != shared_->tail || shared_->closed;
        }

        // Waits until ready(), taking nothing: a wait that loses a race against another
        // operation leaves the message for the next receive.
        boost::asio::awaitable<void> wait_ready() {
            co_await detail::async_wait(core(), ready_test(), boost::asio::use_awaitable);
        }

        // Waits for the next message or lag report. A connected `stop` slot cancels this wait in
        // place of the caller's own cancellation, so a task that needs stopping only while it
        // waits here can run without a slot of its own, into which each of its operations would
        // install a handler.
        boost::asio::awaitable<RecvResult<T>> recv(boost::asio::cancellation_slot stop = {}) {
            for (;;) {
                bool closed = false;
                if (auto result = poll(closed)) co_return std::move(*result);
                if (closed) {
                    throw boost::system::system_error(
                        boost::asio::experimental::error::channel_closed);
                }
                co_await wait_until_stopped(stop, [this](auto token) {
                    return detail::async_wait(core(), ready_test(), std::move(token));
                });
            }
        }

        // As recv(stop), but each message is first offered to `take(const T&) -> bool`, which
        // runs on the caller's executor, also while the caller stays suspended: from the wake-up
        // that a send causes, without resuming the caller. What `take` takes is done with; the
        // receive completes with the first message it declines (or a lag report, which it is
        // not offered). `take` is used until this call completes and must not touch the
        // receiver. One receive of this kind serves a subscriber that handles most messages on
        // the spot, such as a sender that writes them to a socket straight away.
        template <typename Take>
        boost::asio::awaitable<RecvResult<T>> recv(boost::asio::cancellation_slot stop, Take take) {
            auto next_declined = [this, &take](bool& closed) -> std::optional<RecvResult<T>> {
                while (auto result = poll(closed)) {
                    if (result->has_value() && take(std::as_const(result->value()))) continue;
                    return result;
                }
                return std::nullopt;
            };
            for (;;) {
                bool closed = false;
                if (auto result = next_declined(closed)) co_return std::move(*result);
                if (closed) {
                    throw boost::system::system_error(
                        boost::asio::experimental::error::channel_closed);
                }
                // Offered a wake-up: true (wait on) when `take` took everything there is. What
                // it declines is handed over here once the wait completes.
                std::optional<RecvResult<T>> declined;
                auto on_wake = [&declined, &next_declined] {
                    bool closed = false;
                    declined = next_declined(closed);
                    return !declined && !closed;
                };
                co_await wait_until_stopped(stop, [this, &on_wake](auto token) {
                    return detail::async_wait_rearming(core(), ready_test(), on_wake,
                                                       std::move(token));
                });
                if (declined) co_return std::move(*declined);
            }
        }

    private:
        friend class Broadcast;
        Receiver(std::shared_ptr<Shared> shared, std::uint64_t next)
            : shared_(std::move(shared)), next_(next) {}

        std::shared_ptr<detail::WaitCore> core() const {
            return std::shared_ptr<detail::WaitCore>(shared_, &shared_->core);
        }
        // Called under the core's mutex: whether a receive would find something.
        auto ready_test() {
            return [this] { return next_ != shared_->tail || shared_->closed; };
        }
        // Runs `wait(token)`, an asynchronous wait, where a connected `stop` cancels it.
        template <typename Wait>
        static boost::asio::awaitable<void> wait_until_stopped(boost::asio::cancellation_slot stop,
                                                               Wait wait) {
            if (stop.is_connected()) {
                co_await wait(
                    boost::asio::bind_cancellation_slot(stop, boost::asio::use_awaitable));
            } else {
                co_await wait(boost::asio::use_awaitable);
            }
        }

        std::optional<RecvResult<T>> poll(bool& closed) {
            std::shared_ptr<T> item;
            {
                std::lock_guard lock(shared_->core.mutex);
                if (next_ == shared_->tail) {
                    closed = shared_->closed;
                    return std::nullopt;
                }
                const std::uint64_t oldest = shared_->oldest_kept();
                if (next_ < oldest) {
                    const std::uint64_t missed = oldest - next_;
                    next_ = oldest;
                    return RecvResult<T>(Lagged{missed});
                }
                Slot& slot = shared_->slot(next_);
                item = slot.value;
                if (--slot.remaining == 0) slot.value.reset();
                ++next_;
            }
            // Copy outside the lock; the last reader of a message takes it without a copy.
            if (item.use_count() == 1) {
                // Readers on other threads that copied it before letting go must be done.
                std::atomic_thread_fence(std::memory_order_acquire);
                return RecvResult<T>(std::move(*item));
            }
            return RecvResult<T>(*item);
        }

        void unsubscribe() {
            if (!shared_) return;
            std::vector<std::shared_ptr<T>> released;  // destroyed after the lock is released
            {
                std::lock_guard lock(shared_->core.mutex);
                --shared_->receivers;
                // Messages this receiver never read no longer wait for it.
                for (std::uint64_t seq = std::max(next_, shared_->oldest_kept());
                     seq < shared_->tail; ++seq) {
                    Slot& slot = shared_->slot(seq);
                    if (--slot.remaining == 0) released.push_back(std::move(slot.value));
                }
            }
            shared_.reset();
        }

        std::shared_ptr<Shared> shared_;
        std::uint64_t next_ = 0;  // sequence number of the next message to read
    };

    explicit Broadcast(std::size_t capacity) : shared_(std::make_shared<Shared>(capacity)) {
        assert(capacity > 0);
    }
    Broadcast(const Broadcast&) = delete;
    Broadcast& operator=(const Broadcast&) = delete;
    ~Broadcast() {
        detail::PendingWaits waits;
        {
            std::lock_guard lock(shared_->core.mutex);
            shared_->closed = true;
            waits = shared_->core.take_all();
        }
        detail::complete_all(std::move(waits));
    }

    // Returns the number of receivers reached; 0 means nobody was subscribed and `value` was
    // dropped.
    std::size_t send(T value) {
        auto item = std::make_shared<T>(std::move(value));
        std::shared_ptr<T> overwritten;  // destroyed after the lock is released
        detail::PendingWaits waits;
        std::size_t reached = 0;
        {
            std::lock_guard lock(shared_->core.mutex);
            ++shared_->sent;
            reached = shared_->receivers;
            if (reached == 0) return 0;
            Slot& slot = shared_->slot(shared_->tail);
            overwritten = std::exchange(slot.value, std::move(item));
            slot.remaining = reached;
            ++shared_->tail;
            waits = shared_->core.take_all();
        }
        detail::complete_all(std::move(waits));
        return reached;
    }

    Receiver subscribe() {
        std::lock_guard lock(shared_->core.mutex);
        ++shared_->receivers;
        return Receiver(shared_, shared_->tail);
    }

    // Messages sent so far, also those that reached no receiver.
    std::uint64_t sent() const {
        std::lock_guard lock(shared_->core.mutex);
        return shared_->sent;
    }

    std::size_t receiver_count() const {
        std::lock_guard lock(shared_->core.mutex);
        return shared_->receivers;
    }

    std::size_t capacity() const { return shared_->ring.size(); }

private:
    struct Slot {
        std::shared_ptr<T> value;
        std::size_t remaining = 0;  // receivers that have yet to read it
    };

    struct Shared {
        explicit Shared(std::size_t capacity) : ring(capacity) {}

        std::uint64_t oldest_kept() const { return tail > ring.size() ? tail - ring.size() : 0; }
        Slot& slot(std::uint64_t seq) { return ring[seq % ring.size()]; }

        detail::WaitCore core;
        // Everything below is guarded by core.mutex.
        std::vector<Slot> ring;
        std::uint64_t tail = 0;  // sequence number the next message gets
        std::uint64_t sent = 0;  // messages sent, also those that reached no receiver
        std::size_t receivers = 0;
        bool closed = false;
    };

    std::shared_ptr<Shared> shared_;
};

template <typename T>
using Receiver = typename Broadcast<T>::Receiver;

}  // namespace vez::async
