#pragma once
// Names for the program's own threads as the system shows them (top -H, /proc/<pid>/task), so
// that a profile or a benchmark can tell the event loops from the window's and the log's threads.

#include <string_view>

namespace vez::base {

// Names the calling thread; the system keeps the first 15 bytes. A failure changes nothing else.
void name_this_thread(std::string_view name);

}  // namespace vez::base
