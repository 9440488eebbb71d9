/*
 * Appends each line to a file named by the UTC date and keeps the number of log files in the
 * folder bounded. open creates the folder, prunes it and opens the day's file; write compares the
 * clock with next_rollover_ and, once that is reached, prunes again and swaps descriptors. Pruning
 * comes before opening and leaves one place free for the new file. Pruning and rollover problems
 * are reported on standard error and do not stop the logging.
 */
#include "log/rolling_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <fmt/format.h>
#include <unicode/ustring.h>

namespace vez::log {

namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// Rounds down to UTC midnight and adds a day: 23:59:58 on 31 March gives 00:00 on 1 April, and
// exact midnight gives the following midnight.
system_clock::time_point start_of_next_day(system_clock::time_point time) {
    return std::chrono::floor<std::chrono::days>(time) + std::chrono::days{1};
}

void report(const std::string& text) {
    const std::string line = text + "\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

bool is_valid_utf8(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // With no output buffer ICU only measures: valid non-empty text ends in the overflow status,
    // empty text in the not-terminated warning, and malformed bytes in an error.
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    return status == U_ZERO_ERROR || status == U_BUFFER_OVERFLOW_ERROR ||
           status == U_STRING_NOT_TERMINATED_WARNING;
}

// Creation time where the file system records one; otherwise the modification time, so that
// logs on such file systems are still pruned instead of piling up.
bool file_age(const fs::path& path, struct statx_timestamp& out) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) !=
        0) {
        return false;
    }
    // The mask tells which times were really filled in; asking for them does not guarantee them.
    if (info.stx_mask & STATX_BTIME) {
        out = info.stx_btime;
    } else if (info.stx_mask & STATX_MTIME) {
        out = info.stx_mtime;
    } else {
        return false;
    }
    return true;
}

}  // namespace

RollingFile::RollingFile(Options options) : options_(std::move(options)) {}

RollingFile::~RollingFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<RollingFile> RollingFile::open(Options options, std::error_code& error) {
    std::unique_ptr<RollingFile> file(new RollingFile(std::move(options)));
    fs::create_directories(file->options_.dir, error);
    if (error) return nullptr;
    const auto now = file->options_.clock();
    file->prune();
    // The name and next_rollover_ come from the same clock reading, so midnight passing in between
    // cannot pair one day's file with another day's limit.
    file->current_path_ = file->path_for(now);
    file->fd_ = file->open_file(file->current_path_);
    if (file->fd_ < 0) {
        error = {errno, std::system_category()};
        return nullptr;
    }
    file->next_rollover_ = start_of_next_day(now);
    error.clear();
    return file;
}

fs::path RollingFile::path_for(system_clock::time_point time) const {
    const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(time)};
    return options_.dir / fmt::format("{}.{:04}-{:02}-{:02}.{}", options_.prefix,
                                      static_cast<int>(date.year()),
                                      static_cast<unsigned>(date.month()),
                                      static_cast<unsigned>(date.day()), options_.suffix);
}

int RollingFile::open_file(const fs::path& path) {
    // O_APPEND lets a restart on the same day continue the file instead of overwriting it.
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

void RollingFile::prune() {
    struct Candidate {
        fs::path path;
        struct statx_timestamp age;
    };
    std::vector<Candidate> candidates;
    std::error_code ec;
    fs::directory_iterator it(options_.dir, ec);
    if (ec) {
        report(fmt::format("log pruning: cannot list {}: {}", options_.dir.native(), ec.message()));
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code status_error;
        if (!fs::is_regular_file(it->symlink_status(status_error))) continue;
        const std::string name = it->path().filename().native();
        // Only the start and end of the name are compared, not the date between them; names that
        // are not UTF-8 are left alone.
        if (!is_valid_utf8(name) || !name.starts_with(options_.prefix) ||
            !name.ends_with(options_.suffix)) {
            continue;
        }
        Candidate candidate{it->path(), {}};
        if (!file_age(candidate.path, candidate.age)) continue;
        candidates.push_back(std::move(candidate));
    }
    // With max_files 14, 13 files need no deletion; 14 files give an excess of 1, so 13 remain and
    // the day's file makes 14.
    if (candidates.size() < options_.max_files) return;
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.age.tv_sec != b.age.tv_sec ? a.age.tv_sec < b.age.tv_sec
                                            : a.age.tv_nsec < b.age.tv_nsec;
    });
    // Leave room for the day's file.
    const std::size_t excess = candidates.size() - (options_.max_files - 1);
    for (std::size_t i = 0; i < excess; ++i) {
        if (::unlink(candidates[i].path.c_str()) != 0) {
            report(fmt::format("log pruning: cannot delete {}: {}", candidates[i].path.native(),
                               std::system_category().message(errno)));
        }
    }
}

void RollingFile::write(std::string_view line) {
    const auto now = options_.clock();
    if (now >= next_rollover_) {
        // Moved on before the open is tried, so a failed rollover is reported once and tried again
        // the next day rather than on every line.
        next_rollover_ = start_of_next_day(now);
        prune();
        const fs::path path = path_for(now);
        int fd = open_file(path);
        if (fd < 0) {
            // The folder may have been removed while the program ran; create it and try once more.
            std::error_code ignored;
            fs::create_directories(options_.dir, ignored);
            fd = open_file(path);
        }
        if (fd < 0) {
            report(fmt::format("log file: cannot open {}: {}; still writing to {}", path.native(),
                               std::system_category().message(errno), current_path_.native()));
        } else {
            ::close(fd_);
            fd_ = fd;
            current_path_ = path;
        }
    }
    while (!line.empty()) {
        const ssize_t n = ::write(fd_, line.data(), line.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace vez::log
