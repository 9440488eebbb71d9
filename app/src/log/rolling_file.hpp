#pragma once
// Daily log files "<prefix>.YYYY-MM-DD.<suffix>" named by the UTC date, at most `max_files` kept.
// Used by the log-writer thread only (after creation).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace vez::log {

inline constexpr std::size_t MAX_LOG_FILES = 14;

class RollingFile {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    struct Options {
        std::filesystem::path dir;
        std::string prefix = "ve-zirezuzira";
        std::string suffix = "log";
        std::size_t max_files = MAX_LOG_FILES;
        Clock clock = [] { return std::chrono::system_clock::now(); };
    };

    // Prunes the folder and opens (or creates) today's file for appending.
    static std::unique_ptr<RollingFile> open(Options options, std::error_code& error);

    RollingFile(const RollingFile&) = delete;
    RollingFile& operator=(const RollingFile&) = delete;
    ~RollingFile();

    // Rolls over first when the UTC day has changed; the line goes out in one write.
    // A failed write loses the line.
    void write(std::string_view line);

    std::filesystem::path current_path() const { return current_path_; }

  private:
    explicit RollingFile(Options options);
    std::filesystem::path path_for(std::chrono::system_clock::time_point time) const;
    int open_file(const std::filesystem::path& path);
    void prune();

    Options options_;
    int fd_ = -1;
    std::filesystem::path current_path_;
    std::chrono::system_clock::time_point next_rollover_;
};

}  // namespace vez::log
