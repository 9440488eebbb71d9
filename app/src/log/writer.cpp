/*
 * Moves finished lines from logging threads to the file through a bounded queue, drained in
 * batches by one thread so that no producer waits for the disk. mutex_ guards the queue and the
 * flags, while unwritten_ lets the writer count off lines without locking. stop queues a marker
 * behind the lines already there; run sets stopped_ on reaching it and ends.
 */
#include "log/writer.hpp"

#include <unistd.h>

#include <chrono>
#include <limits>
#include <vector>

#include "base/thread_name.hpp"
#include "log/thread_number.hpp"

namespace vez::log {

namespace {
void say(std::string_view text) {
    [[maybe_unused]] auto written = ::write(STDOUT_FILENO, text.data(), text.size());
}
}  // namespace

LogWriter::LogWriter(std::unique_ptr<RollingFile> file, std::size_t capacity)
    : file_(std::move(file)), capacity_(capacity) {}

LogWriter::~LogWriter() {
    stop();
    if (thread_.joinable()) thread_.detach();
}

void LogWriter::start() {
    thread_ = numbered_thread([this] {
        base::name_this_thread("vez-log");
        run();
    });
}

bool LogWriter::try_push(std::string line) {
    std::unique_lock lock(mutex_);
    if (held() >= capacity_) {
        // The count stays at its maximum rather than wrapping to 0.
        if (dropped_ != std::numeric_limits<std::uint64_t>::max()) ++dropped_;
        return false;
    }
    queue_.push_back(Entry{std::move(line), false});
    // Only a sleeping writer needs a wake-up, and the first line to find it asleep takes the flag,
    // so later ones skip the notify.
    const bool wake = waiting_;
    waiting_ = false;
    lock.unlock();
    if (wake) not_empty_.notify_one();
    return true;
}

std::uint64_t LogWriter::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void LogWriter::run() {
    std::vector<Entry> batch;
    while (true) {
        {
            std::unique_lock lock(mutex_);
            while (queue_.empty()) {
                waiting_ = true;
                not_empty_.wait(lock);
            }
            // Take what is there now; producers go on filling the queue while it is written.
            batch.assign(std::make_move_iterator(queue_.begin()),
                         std::make_move_iterator(queue_.end()));
            // Set before the queue is cleared, under the same lock, so the taken lines keep
            // counting: 6 taken and 2 written still use 4 places.
            unwritten_.store(batch.size(), std::memory_order_relaxed);
            queue_.clear();
        }
        for (Entry& entry : batch) {
            // The batch keeps queue order, so the lines ahead of the marker have been handed to
            // the file by now.
            if (entry.stop) {
                std::lock_guard lock(mutex_);
                stopped_ = true;
                stopped_cv_.notify_all();
                return;
            }
            file_->write(entry.line);
            unwritten_.fetch_sub(1, std::memory_order_relaxed);
        }
        batch.clear();
        not_full_.notify_all();
    }
}

void LogWriter::stop() {
    using namespace std::chrono_literals;
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) return;
    // Room appears line by line as the writer works through its batch, without a notification
    // for each: look again every millisecond.
    const auto deadline = std::chrono::steady_clock::now() + 100ms;
    while (held() >= capacity_ && std::chrono::steady_clock::now() < deadline) {
        not_full_.wait_for(lock, 1ms);
    }
    if (held() >= capacity_) {
        lock.unlock();
        say("log writer: could not hand over the stop request in time; queued lines may be lost\n");
        return;
    }
    queue_.push_back(Entry{{}, true});
    const bool wake = std::exchange(waiting_, false);
    if (wake) not_empty_.notify_one();
    // The wait gives up the lock, which the writer needs to take the marker and to set stopped_.
    if (!stopped_cv_.wait_for(lock, 1s, [this] { return stopped_; })) {
        lock.unlock();
        say("log writer: did not finish writing in time; queued lines may be lost\n");
        return;
    }
    lock.unlock();
    thread_.join();
}

}  // namespace vez::log
