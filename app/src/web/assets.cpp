/*
 * Finds a file of the web client in a table built into the program and turns it into a response.
 */
#include "web/assets.hpp"

#include <algorithm>
#include <string>

namespace vez::web {

const FrontendAsset* get_embedded_asset(std::string_view path) {
    std::string key(path);
    std::replace(key.begin(), key.end(), '\\', '/');
    const auto assets = frontend_assets();
    // Binary search, so the table must be sorted by path in byte order.
    const auto it = std::lower_bound(
        assets.begin(), assets.end(), key,
        [](const FrontendAsset& asset, const std::string& k) { return asset.path < k; });
    // lower_bound yields the first path not below the key, which may be a different, longer one.
    if (it == assets.end() || it->path != key) return nullptr;
    return &*it;
}

Response serve_frontend_asset(std::string_view path) {
    // Paths are deliberately not decoded or resolved: only an exact table entry is ever served.
    path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
    // "/" and "//" strip to nothing, because npos is capped at the path's size above.
    if (path.empty()) path = "index.html";
    if (const FrontendAsset* asset = get_embedded_asset(path)) {
        return Response::bytes(http::status::ok, asset->content_type, asset->content);
    }
    // Answered with status 200, not 404.
    if (const FrontendAsset* index = get_embedded_asset("index.html")) {
        return Response::bytes(http::status::ok, "text/html", index->content);
    }
    return Response::bytes(http::status::not_found, {}, "Frontend assets not found");
}

}  // namespace vez::web
