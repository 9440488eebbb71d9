#pragma once
// The web client's files as compiled into the program by tools/embed-assets.

#include <span>
#include <string_view>

namespace vez::web {

struct FrontendAsset {
    std::string_view path;          // relative, "/" between folders, no leading "/"
    std::string_view content;       // the file's bytes, unchanged
    std::string_view content_type;  // from the path's extension
};

// Every embedded file, sorted by path in byte order. Read-only for the whole run.
std::span<const FrontendAsset> frontend_assets();

}  // namespace vez::web
