#include "log/writer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace vez::log {
namespace {

namespace fs = std::filesystem;

struct Fixture {
    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "vez-writer-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        std::error_code error;
        auto file = RollingFile::open({.dir = dir}, error);
        path = file->current_path();
        writer = std::make_shared<LogWriter>(std::move(file), 3);
    }
    ~Fixture() { fs::remove_all(dir); }
    std::string content() const {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir;
    fs::path path;
    std::shared_ptr<LogWriter> writer;
};

TEST(LogWriter, FullQueueDropsNewLinesAndStopWritesWhatWasQueued) {
    Fixture f;
    // Not started yet: nothing drains the queue, so its bound shows.
    EXPECT_TRUE(f.writer->try_push("1\n"));
    EXPECT_TRUE(f.writer->try_push("2\n"));
    EXPECT_TRUE(f.writer->try_push("3\n"));
    EXPECT_FALSE(f.writer->try_push("4\n"));
    EXPECT_EQ(f.writer->dropped(), 1u);
    f.writer->start();
    { WriterGuard guard(f.writer); }  // releasing the guard waits for the queued lines
    EXPECT_EQ(f.content(), "1\n2\n3\n");
}

// The line being written still counts against the bound: with room for three lines, one stuck
// in a slow write leaves room for two more.
TEST(LogWriter, LinesBeingWrittenCountAgainstTheBound) {
    Fixture f;
    // The day's file is a pipe that nobody reads yet, so a large line blocks the writer.
    fs::remove(f.path);
    ASSERT_EQ(::mkfifo(f.path.c_str(), 0600), 0);
    const int reader = ::open(f.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::error_code error;
    auto writer = std::make_shared<LogWriter>(RollingFile::open({.dir = f.dir}, error), 3);
    ASSERT_FALSE(error);
    writer->start();

    const std::string large(1 << 20, 'x');
    ASSERT_TRUE(writer->try_push(large + "\n"));
    // Wait until the writer is inside that line's write: the pipe has bytes.
    int pending = 0;
    for (int i = 0; i < 500 && pending == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(::ioctl(reader, FIONREAD, &pending), 0);
    }
    ASSERT_GT(pending, 0);
    EXPECT_TRUE(writer->try_push("a\n"));
    EXPECT_TRUE(writer->try_push("b\n"));
    EXPECT_FALSE(writer->try_push("c\n"));
    EXPECT_EQ(writer->dropped(), 1u);

    // Read the pipe until the three accepted lines are through.
    std::string content;
    const std::size_t expected = large.size() + 1 + 4;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char chunk[65536];
    while (content.size() < expected && std::chrono::steady_clock::now() < deadline) {
        pollfd p{reader, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(reader, chunk, sizeof chunk);
        if (n > 0) content.append(chunk, static_cast<std::size_t>(n));
    }
    WriterGuard(writer).release();
    ::close(reader);
    ASSERT_EQ(content.size(), expected);
    EXPECT_EQ(content.compare(0, large.size(), large), 0);
    EXPECT_EQ(content.substr(large.size()), "\na\nb\n");
}

TEST(LogWriter, LinesFromManyThreadsArriveWhole) {
    Fixture f;
    auto writer = std::make_shared<LogWriter>(
        [&] {
            std::error_code error;
            return RollingFile::open({.dir = f.dir}, error);
        }(),
        100'000);
    writer->start();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                writer->try_push(std::string(50, static_cast<char>('a' + t)) + "\n");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    WriterGuard(writer).release();
    std::istringstream lines(f.content());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_EQ(line.size(), 50u);
        EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos);
    }
    EXPECT_EQ(count, 4000);
}

}  // namespace
}  // namespace vez::log
