/*
 * Finds embedded files and page script hashes by exact path, through one binary search that relies
 * on both tables being sorted.
 */
#include "shell/webview_assets.hpp"

#include <algorithm>

namespace vez::shell {

namespace {

template <typename Entry>
const Entry* find_by_path(std::span<const Entry> entries, std::string_view path) {
    const auto it = std::lower_bound(entries.begin(), entries.end(), path,
                                     [](const Entry& e, std::string_view p) { return e.path < p; });
    // The search yields the first entry not below `path`, perhaps a different one, so equality
    // decides.
    return it != entries.end() && it->path == path ? &*it : nullptr;
}

}  // namespace

const WebviewFile* find_file(const WebviewAssets& assets, std::string_view path) {
    return find_by_path(assets.files, path);
}

const PageHashes* find_page_hashes(const WebviewAssets& assets, std::string_view path) {
    return find_by_path(assets.page_hashes, path);
}

}  // namespace vez::shell
