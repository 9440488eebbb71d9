/*
 * Serves the embedded web files through a WebKit URI scheme. A request path is resolved to a file,
 * the file is decompressed into a fresh string, and that string is handed to WebKit as a stream
 * together with its type and, for HTML, its policy. The lookup part, answer_asset_request, knows
 * nothing of WebKit requests; on_request translates its result into a response or an error.
 */
#include "shell/asset_scheme.hpp"

#include <brotli/decode.h>

#include <string>

namespace vez::shell {

namespace {

// Tries the exact path, then the index.html below it, then the root page: "/docs" and "/docs/"
// both try "/docs/index.html". A misspelt script or image path therefore gets the root page with
// status 200, not an error.
const WebviewFile* resolve(const WebviewAssets& assets, std::string_view path) {
    if (const WebviewFile* file = find_file(assets, path)) return file;
    std::string under(path);
    if (!under.ends_with('/')) under += '/';
    under += "index.html";
    if (const WebviewFile* file = find_file(assets, under)) return file;
    return find_file(assets, "/index.html");
}

bool decompress(const WebviewFile& file, std::string& out) {
    out.resize(file.size);
    // Goes in as the capacity of `out` and comes back as the number of bytes written. It must
    // still equal the recorded size, so a file that unpacks to fewer bytes counts as a failure.
    std::size_t size = file.size;
    const auto result = BrotliDecoderDecompress(
        file.brotli.size(), reinterpret_cast<const std::uint8_t*>(file.brotli.data()), &size,
        reinterpret_cast<std::uint8_t*>(out.data()));
    return result == BROTLI_DECODER_RESULT_SUCCESS && size == file.size;
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& context = *static_cast<const ApplicationContext*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<AssetAnswer> answer = answer_asset_request(context, path && *path ? path : "/");
    if (!answer) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The stream may be read after this handler has returned, so the body moves to the heap. The
    // GBytes points into that string without copying and deletes it when its last reference goes.
    auto* body = new std::string(std::move(answer->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    const std::string type(answer->file->content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    if (answer->content_security_policy) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    answer->content_security_policy->c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request and the objects built on one another hold their own references; these calls drop
    // only the ones created here.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

std::optional<AssetAnswer> answer_asset_request(const ApplicationContext& context,
                                                std::string_view path) {
    const WebviewFile* file = resolve(context.assets, path);
    if (!file) return std::nullopt;
    AssetAnswer answer{.file = file, .body = {}, .content_security_policy = std::nullopt};
    if (!decompress(*file, answer.body)) return std::nullopt;
    // Tests the resolved file, not the requested path, so "/" answered with "/index.html" still
    // gets a policy, with the hashes looked up under "/index.html".
    if (file->path.ends_with(".html"))
        answer.content_security_policy = page_security_policy(context, file->path);
    return answer;
}

void register_asset_scheme(WebKitWebContext* web_context, const ApplicationContext& context) {
    const std::string scheme(APP_SCHEME);
    // WebKit keeps the bare pointer and gets no destroy function, so the context is not freed
    // through it. The const_cast only satisfies the gpointer parameter; on_request reads it as
    // const again.
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_request,
                                           const_cast<ApplicationContext*>(&context), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // The page's module scripts and fonts are fetched in CORS mode.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace vez::shell
