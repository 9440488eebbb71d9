#pragma once
// The app origin (vez://localhost/): every request of the window's page is answered from the
// embedded files, decompressed on demand, HTML pages with their content security policy.

#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/app_context.hpp"

namespace vez::shell {

// What the scheme answers for one request path.
struct AssetAnswer {
    const WebviewFile* file = nullptr;  // never null: the set always holds /index.html
    std::string body;
    std::optional<std::string> content_security_policy;  // HTML pages only
};

// A path that names no file gets the index.html under it when there is one, else /index.html.
// Nullopt only when the set has no /index.html or a file does not decompress.
std::optional<AssetAnswer> answer_asset_request(const ApplicationContext& context,
                                                std::string_view path);

// Registers the scheme on the web context; `context` must outlive it.
void register_asset_scheme(WebKitWebContext* web_context, const ApplicationContext& context);

}  // namespace vez::shell
