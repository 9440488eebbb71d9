#pragma once
// The lossy queue in front of the log file and the thread that drains it. Producers never wait:
// a line that finds the queue full is dropped (and counted).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "log/rolling_file.hpp"

namespace vez::log {

inline constexpr std::size_t LOG_QUEUE_LINES = 128'000;

class LogWriter {
  public:
    LogWriter(std::unique_ptr<RollingFile> file, std::size_t capacity = LOG_QUEUE_LINES);
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;
    // Stops a running thread first (bounded as stop() is); the process entry never destroys its
    // writer, so this matters only for writers that are not the process's own.
    ~LogWriter();

    // Starts the log-writer thread; throws std::system_error when it cannot be started.
    void start();

    // Hands one complete line to the writer; false (and counted) when the queue is full.
    bool try_push(std::string line);

    std::uint64_t dropped() const;

    // Asks the thread to stop after the lines queued so far: at most 100 ms to find room for the
    // request, then at most 1 s for the thread to confirm. Messages go to standard output.
    void stop();

  private:
    struct Entry {
        std::string line;
        bool stop = false;
    };
    void run();
    // Lines queued or being written; called with `mutex_` held.
    std::size_t held() const { return queue_.size() + unwritten_.load(std::memory_order_relaxed); }

    std::unique_ptr<RollingFile> file_;
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    std::condition_variable stopped_cv_;
    std::deque<Entry> queue_;
    // Lines taken out of the queue that the writer has not written yet: they still count against
    // the bound, so no more than `capacity_` lines are ever held.
    std::atomic<std::size_t> unwritten_{0};
    bool waiting_ = false;
    bool stopped_ = false;
    std::uint64_t dropped_ = 0;
    std::thread thread_;
};

// Held by the process entry: releasing it (only when a fatal start failure unwinds) stops the
// writer after the queued lines are written.
class WriterGuard {
  public:
    explicit WriterGuard(std::shared_ptr<LogWriter> writer) : writer_(std::move(writer)) {}
    WriterGuard(const WriterGuard&) = delete;
    WriterGuard& operator=(const WriterGuard&) = delete;
    ~WriterGuard() { release(); }
    void release() {
        if (writer_) std::exchange(writer_, nullptr)->stop();
    }

  private:
    std::shared_ptr<LogWriter> writer_;
};

}  // namespace vez::log
