/*
 * Exercises RollingFile on real files in a temporary folder, with a clock passed in so that a test
 * decides what day it is. The tests cover the switch to a new file at UTC midnight, appending
 * after a reopen, the pruning of old files on open, and the error when the folder cannot be made.
 * The pruning test depends on file creation times, so the statx helpers first find out whether the
 * file system records them.
 */
#include "log/rolling_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace vez::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Declare it before the RollingFile in a test: locals are destroyed in reverse order, so the log
// file is closed before the folder is removed.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vez-roll-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable string.
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A missing file reads as an empty string, the same as an empty one.
std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// Sets TZ for the test's duration: the file names must not follow the local zone.
class ScopedTz {
  public:
    explicit ScopedTz(const char* tz) {
        // The old value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        // Makes the C library take up the new zone. TZ belongs to the whole process, so other
        // threads would see the change too.
        tzset();
    }
    ~ScopedTz() {
        // A variable that was unset is removed again, not set to an empty string, which would mean
        // UTC rather than the system's zone.
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> old_;
};

TEST(RollingFile, NamesFilesByUtcDateAndRollsAtUtcMidnight) {
    TempDir dir;
    // Fourteen hours ahead of UTC: the local date is already the next day at 23:59 UTC.
    ScopedTz tz("Pacific/Kiritimati");
    system_clock::time_point now = sys_days{2026y / March / 31} + 23h + 59min + 58s;
    std::error_code error;
    // The clock captures now by reference, so changing the variable moves the time that the open
    // file sees.
    auto file = RollingFile::open({.dir = dir.path(), .clock = [&] { return now; }}, error);
    ASSERT_TRUE(file) << error.message();
    file->write("a\n");
    // This gives 23:59:59.999, the last millisecond of the old day, so "b" still belongs to the
    // March file.
    now += 1999ms;
    file->write("b\n");
    now += 1ms;  // 00:00:00.000 UTC on 1 April
    file->write("c\n");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"ve-zirezuzira.2026-03-31.log",
                                                           "ve-zirezuzira.2026-04-01.log"}));
    // The file object is still open here, so written lines must be readable without closing it.
    EXPECT_EQ(read(dir.path() / "ve-zirezuzira.2026-03-31.log"), "a\nb\n");
    EXPECT_EQ(read(dir.path() / "ve-zirezuzira.2026-04-01.log"), "c\n");

    // A second start on the same day appends.
    file.reset();
    auto again = RollingFile::open({.dir = dir.path(), .clock = [&] { return now; }}, error);
    ASSERT_TRUE(again);
    again->write("d\n");
    EXPECT_EQ(read(dir.path() / "ve-zirezuzira.2026-04-01.log"), "c\nd\n");
}

// A successful statx call is not enough: stx_mask tells which fields the file system really filled
// in.
bool has_birth_time(const fs::path& path) {
    struct statx info {};
    return ::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) == 0 &&
           (info.stx_mask & STATX_BTIME);
}

statx_timestamp birth_or_mtime(const fs::path& path) {
    struct statx info {};
    ::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info);
    return (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
}

// Strictly later: equal timestamps give false, which makes the creation loop try again.
bool later(const statx_timestamp& a, const statx_timestamp& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

TEST(RollingFile, PrunesOldestByCreationTimeAndLeavesOthersAlone) {
    TempDir dir;
    const fs::path probe = dir.path() / "probe";
    std::ofstream(probe).put('x');
    const bool birth = has_birth_time(probe);
    fs::remove(probe);

    // Fifteen matching files, created one after the other with distinct creation times. Where the
    // file system records creation times, the modification times run the other way, so a prune
    // by modification time would delete the wrong ones.
    std::vector<std::string> names;
    statx_timestamp previous{};
    for (int i = 0; i < 15; ++i) {
        const std::string name = "ve-zirezuzira.2025-01-" + std::to_string(10 + i) + ".log";
        const fs::path path = dir.path() / name;
        const auto deadline = steady_clock::now() + 5s;
        // Timestamps can be coarser than the time one file takes, so the file is recreated until
        // its time is later than the previous one. It must be removed first, since reopening an
        // existing file keeps its creation time. The deadline ends the loop after five seconds.
        do {
            fs::remove(path);
            std::ofstream(path) << name;
        } while (!later(birth_or_mtime(path), previous) && steady_clock::now() < deadline);
        previous = birth_or_mtime(path);
        if (birth) {
            // The access time is left alone, and the modification time falls by 1000 seconds per
            // file. The file created first thus looks like the most recently modified.
            const timespec times[2] = {{0, UTIME_OMIT}, {2'000'000'000 - i * 1000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        names.push_back(name);
    }
    // None of these four may be deleted: the first lacks the prefix, the second the suffix, and
    // the other two fit the name pattern but are a directory and a symbolic link.
    std::ofstream(dir.path() / "other.log") << "keep";
    std::ofstream(dir.path() / "ve-zirezuzira.txt") << "keep";
    fs::create_directory(dir.path() / "ve-zirezuzira.dir.log");
    fs::create_symlink(dir.path() / names[0], dir.path() / "ve-zirezuzira.link.log");

    std::error_code error;
    const system_clock::time_point today = sys_days{2026y / April / 1};
    auto file = RollingFile::open({.dir = dir.path(), .clock = [&] { return today; }}, error);
    ASSERT_TRUE(file);

    // The two files created first, dated 10 and 11 January, are gone. The 13 left and the new one
    // for today make 14 log files. The link stays listed although its target was deleted.
    std::set<std::string> expected(names.begin() + 2, names.end());
    expected.insert({"other.log", "ve-zirezuzira.txt", "ve-zirezuzira.dir.log",
                     "ve-zirezuzira.link.log", "ve-zirezuzira.2026-04-01.log"});
    EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(RollingFile, FolderThatCannotBeCreatedIsAnError) {
    TempDir dir;
    std::ofstream(dir.path() / "blocker") << "a file where the folder should be";
    std::error_code error;
    // The parent is a regular file, so the folder cannot be created. The caller gets an empty
    // result and a set error code.
    auto file = RollingFile::open({.dir = dir.path() / "blocker" / "logs"}, error);
    EXPECT_FALSE(file);
    EXPECT_TRUE(error);
}

}  // namespace
}  // namespace vez::log
