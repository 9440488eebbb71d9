#pragma once
// Process-wide installation of the filter and the two sinks (once, by the process entry).

#include <memory>
#include <string>

#include "log/filter.hpp"
#include "log/writer.hpp"
#include "base/result.hpp"

namespace vez::log {

struct SinkOptions {
    Filter filter = Filter::defaults();
    // Console lines go to this descriptor (standard output), styled when `ansi`.
    int console_fd = 1;
    bool ansi = true;
    // File lines go to this writer's queue; none: console only.
    std::shared_ptr<LogWriter> file;
};

// True unless NO_COLOR is set to a non-empty value that is valid UTF-8.
bool ansi_from_env();

// Fails when something is installed already. Until then events go to standard error as console
// lines without styles, filtered by the default directives.
Result<void> install(SinkOptions options);

}  // namespace vez::log
