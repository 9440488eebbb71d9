#pragma once
// Lookup and serving of the embedded web client. Nothing is ever read from disk at run time.

#include <string_view>

#include "web/frontend_asset.hpp"
#include "web/response.hpp"

namespace vez::web {

// Exact, case-sensitive lookup; a backslash counts as "/". Null when no file has that path.
const FrontendAsset* get_embedded_asset(std::string_view path);

// Fallback handler of the router: `path` is the request path as received (no query, not
// percent-decoded). A path that names no file gets index.html, so the client's own routes load.
Response serve_frontend_asset(std::string_view path);

}  // namespace vez::web
