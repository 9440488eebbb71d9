#pragma once
// The web client's files as the desktop window serves them, compiled into the program by
// tools/embed-assets, with the content-security-policy hash sources that let their scripts run.

#include <cstddef>
#include <span>
#include <string_view>

namespace vez::shell {

struct WebviewFile {
    std::string_view path;          // "/" + path inside the client's build output
    std::string_view brotli;        // the file's bytes, Brotli-compressed
    std::size_t size;               // length of the decompressed file
    std::string_view content_type;  // from the path's extension
};

// The hash sources of one page's inline scripts, in document order.
struct PageHashes {
    std::string_view path;
    std::span<const std::string_view> hashes;
};

struct WebviewAssets {
    std::span<const WebviewFile> files;               // sorted by path in byte order
    std::span<const std::string_view> script_hashes;  // one per script file; valid on every page
    std::span<const PageHashes> page_hashes;          // one per HTML page, sorted by path
};

// The generated tables. Read-only for the whole run.
WebviewAssets webview_assets();

// Exact lookups; null when the set has no such path.
const WebviewFile* find_file(const WebviewAssets& assets, std::string_view path);
const PageHashes* find_page_hashes(const WebviewAssets& assets, std::string_view path);

}  // namespace vez::shell
