#pragma once
// Where the window's web view may go: it stays on the app origin, hands mail links to the
// desktop as a browser does, and goes nowhere else (web links reach the system browser only
// through the window command that opens them).

#include <string_view>

namespace vez::shell {

enum class Navigation {
    Load,           // the app's own pages and the blank documents of frames
    HandToDesktop,  // opened by the desktop's default handler for the link's scheme
    Refuse,
};

Navigation navigation_for(std::string_view uri);

}  // namespace vez::shell
