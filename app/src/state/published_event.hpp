#pragma once
// An event as every subscriber of `AppState::events` receives it: shared and immutable, so a
// subscriber's copy costs a reference count, and its JSON text is made once, by whichever
// subscriber asks first, for all of them.

#include <atomic>
#include <concepts>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "state/events.hpp"

namespace vez::state {

class PublishedEvent {
public:
    // Implicit, so publishers send an event as it is: `events.send(event::FsUpdate{...})`.
    template <typename E>
        requires(!std::same_as<std::decay_t<E>, PublishedEvent> &&
                 std::constructible_from<StateEvent, E &&>)
    PublishedEvent(E&& event)
        : shared_(std::make_shared<Shared>(StateEvent(std::forward<E>(event)))) {}

    const StateEvent& event() const { return shared_->event; }

    // The text of `serialize_state_event(event())`.
    const std::string& json() const {
        // Checked twice rather than std::call_once, whose first call on every flag makes a
        // futex system call: that would be one per published event.
        Shared& s = *shared_;
        if (!s.serialized.load(std::memory_order_acquire)) {
            std::lock_guard lock(s.mutex);
            if (!s.serialized.load(std::memory_order_relaxed)) {
                s.json = serialize_state_event(s.event);
                s.serialized.store(true, std::memory_order_release);
            }
        }
        return s.json;
    }

private:
    struct Shared {
        explicit Shared(StateEvent e) : event(std::move(e)) {}
        const StateEvent event;
        std::mutex mutex;
        std::atomic<bool> serialized{false};
        std::string json;  // written once, under `mutex`, before `serialized` is set
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace vez::state
