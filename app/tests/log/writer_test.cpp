#include "log/writer.hpp"

#include <chrono>
#include <fstream>
#include <sstream>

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
