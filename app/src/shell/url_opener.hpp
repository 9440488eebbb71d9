#pragma once
// The URL-opening plug-in: hands a link to the desktop's default handler for its scheme.

#include "shell/window_commands.hpp"

namespace vez::shell {

// Opens on the main thread (where GIO's launch context lives) and reports through `done` there.
// The URL reaches the handler as one argument of its own; no shell command line is involved.
UrlOpener default_url_opener();

// For links the page follows rather than asks the program to open (see navigation_policy.hpp):
// nobody waits for the outcome, so a link no handler takes is logged.
void hand_to_desktop(std::string url);

}  // namespace vez::shell
