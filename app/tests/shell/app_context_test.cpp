// The window's context: the policy each page is sent, and what the scheme answers for a path.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "shell/app_context.hpp"
#include "shell/asset_scheme.hpp"

namespace {

using namespace vez::shell;

// The policy before hash sources are added. The context keeps this text, and
// page_security_policy() works out the page's own version from it.
constexpr std::string_view POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ws://localhost:8080 "
    "http://localhost:8080 ws://127.0.0.1:8080 http://127.0.0.1:8080; frame-src 'self'; "
    "object-src 'none'; base-uri 'self'; form-action 'self'";

// A page's script-src gets the global hashes first and then those of its own inline scripts.
// Building the context must leave the stored policy without any of them, or one page's hashes
// would be granted to another.
TEST(AppContext, ScriptHashSourcesGoToScriptSrcOnly) {
    constexpr std::string_view globals[] = {"'sha256-A'", "'sha256-B'"};
    constexpr std::string_view inline_one[] = {"'sha256-P'"};
    const PageHashes pages[] = {{"/help.html", {}}, {"/index.html", inline_one}};
    ApplicationContext context = build_context({{}, globals, pages});
    EXPECT_EQ(context.content_security_policy, POLICY);

    const std::string index = page_security_policy(context, "/index.html");
    EXPECT_EQ(index.substr(0, index.find("; style-src")),
              "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B' 'sha256-P'");
    // style-src has to stay free of hashes: browsers ignore 'unsafe-inline' in a directive that
    // also lists a hash, so inline styles would stop working.
    EXPECT_NE(index.find("; style-src 'self' 'unsafe-inline'; img-src"), std::string::npos);
    // A page without inline scripts, or not in the table, gets the global sources alone.
    for (const char* page : {"/help.html", "/other.html"}) {
        const std::string policy = page_security_policy(context, page);
        EXPECT_EQ(policy.substr(0, policy.find("; style-src")),
                  "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'")
            << page;
    }
}

TEST(AppContext, WindowAndIdentity) {
    const ApplicationContext context = build_context(webview_assets());
    EXPECT_EQ(context.window.label, "main");
    EXPECT_EQ(context.window.title, "VE Zirezuzira");
    EXPECT_EQ(context.window.url, "index.html");
    EXPECT_EQ(std::pair(context.window.width, context.window.height), std::pair(1400, 800));
    EXPECT_EQ(std::pair(context.window.min_width, context.window.min_height), std::pair(1340, 600));
    EXPECT_EQ(context.package.version.major, 1u);
    EXPECT_EQ(context.package.description.size(), 79u);  // 77 characters, the dash in 3 bytes
    // The window icon is a 32 x 32 PNG.
    ASSERT_GT(context.icon_png.size(), 24u);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(context.icon_png.data()) + 1, 3),
              "PNG");
    // A version needs three numeric parts, and a leading zero as in "01" is refused.
    EXPECT_THROW(parse_semantic_version("1.0"), std::invalid_argument);
    EXPECT_THROW(parse_semantic_version("1.0.x"), std::invalid_argument);
    EXPECT_THROW(parse_semantic_version("01.0.0"), std::invalid_argument);
}

// Reads in binary mode so that no byte is changed. A file that can't be opened gives an empty
// string, which then fails the comparison with any non-empty body.
std::string read_source(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AssetScheme, EveryFileDecompressesToItsSourceAndUnknownPathsGetAPage) {
    const ApplicationContext context = build_context(webview_assets());
    // Without this check an empty asset table would skip the loop and pass.
    ASSERT_FALSE(context.assets.files.empty());
    for (const WebviewFile& file : context.assets.files) {
        const auto answer = answer_asset_request(context, file.path);
        ASSERT_TRUE(answer) << file.path;
        // Compares addresses: the answer has to point at the context's own table entry, not at a
        // copy, which is why the loop takes files by reference.
        EXPECT_EQ(answer->file, &file);
        // The leading slash is cut off because joining a path with an absolute one would drop the
        // source folder.
        EXPECT_EQ(answer->body,
                  read_source(std::filesystem::path(VEZ_EMBEDDED_ASSETS_DIR) / file.path.substr(1)))
            << file.path;
        EXPECT_EQ(answer->content_security_policy.has_value(), file.path.ends_with(".html"))
            << file.path;
    }
    // Paths are matched exactly, so a trailing slash or other letter case counts as unknown. Such
    // a path gets the index page together with that page's policy, since the policy for the
    // requested path would lack the hashes of the index page's inline scripts.
    for (const char* path : {"/", "", "/devices/42", "/index.html/", "/INDEX.HTML"}) {
        const auto answer = answer_asset_request(context, path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->file->path, "/index.html") << path;
        EXPECT_EQ(*answer->content_security_policy, page_security_policy(context, "/index.html"));
    }
}

}  // namespace
