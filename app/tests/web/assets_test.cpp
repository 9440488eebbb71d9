// The embedded web client as the server hands it out: exact lookup, the index fallback, types.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support.hpp"
#include "web/assets.hpp"

namespace vez::web::test {
namespace {

// Binary mode keeps line endings and zero bytes as they are for the comparison with a reply body.
// A file that cannot be opened gives an empty string, not an error.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Needs index.html in the table, since the result of the lookup is dereferenced directly; the
// first test below checks that it is there.
std::string index_bytes() {
    return std::string(get_embedded_asset("index.html")->content);
}

// The tests run against the fixture folder or the real client build; both hold index.html,
// sw.js and a style sheet under assets/.
std::string style_sheet() {
    // Takes the first match in table order, whatever its full name, so tests need not know what
    // the client build calls it. Without a match the result is empty.
    for (const FrontendAsset& asset : frontend_assets()) {
        if (asset.path.starts_with("assets/") && asset.path.ends_with(".css")) {
            return std::string(asset.path);
        }
    }
    return {};
}

void expect_no_extra_headers(const Reply& reply) {
    for (const char* name : {"cache-control", "etag", "last-modified", "expires",
                             "content-disposition", "content-encoding", "accept-ranges"}) {
        EXPECT_FALSE(reply.has(name)) << name;
    }
    // The prefix covers the whole CORS family, so no such header has to be listed by name.
    for (const auto& [name, value] : reply.headers) {
        EXPECT_FALSE(name.starts_with("access-control-")) << name;
    }
}

TEST(Assets, TableIsSortedAndHoldsTheIndex) {
    const auto assets = frontend_assets();
    ASSERT_FALSE(assets.empty());
    // Strictly less also rules out two entries with the same path. The loop starts at 1 because
    // each entry is compared with the one before it.
    for (std::size_t i = 1; i < assets.size(); ++i) EXPECT_LT(assets[i - 1].path, assets[i].path);
    EXPECT_NE(get_embedded_asset("index.html"), nullptr);
}

TEST(Assets, EveryEmbeddedFileIsServedByteIdenticalWithItsType) {
    TestServer server;
    const std::filesystem::path source_dir = VEZ_EMBEDDED_ASSETS_DIR;
    std::size_t on_disk = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source_dir)) {
        // The recursive walk also yields directories, which have no entry in the table and would
        // spoil the count.
        if (entry.is_regular_file()) ++on_disk;
    }
    // Equal counts, together with the byte comparison of each entry below, catch a file on disk
    // that was left out of the table.
    EXPECT_EQ(frontend_assets().size(), on_disk);
    for (const FrontendAsset& asset : frontend_assets()) {
        SCOPED_TRACE(asset.path);
        // Table paths carry no leading slash, so one is added for the request, while the bare path
        // is joined to the source folder.
        const Reply reply = exchange(server.port(), "GET", "/" + std::string(asset.path));
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.body, file_bytes(source_dir / asset.path));
        EXPECT_EQ(reply.header("content-type"), asset.content_type);
        expect_no_extra_headers(reply);
    }
}

TEST(Assets, TypesFollowTheExtension) {
    struct Case {
        const char* extension;
        const char* type;
    };
    for (const Case& c :
         {Case{"html", "text/html"}, Case{"js", "text/javascript"}, Case{"css", "text/css"},
          Case{"png", "image/png"}, Case{"woff2", "font/woff2"},
          Case{"webmanifest", "application/manifest+json"}}) {
        // An extension that no embedded file has passes without a check, so the test holds for
        // both the fixture and the real build.
        for (const FrontendAsset& asset : frontend_assets()) {
            // The dot is part of the match, so "js" does not also pick up a name ending in "mjs".
            if (asset.path.ends_with(std::string(".") + c.extension)) {
                EXPECT_EQ(asset.content_type, c.type) << asset.path;
            }
        }
    }
}

TEST(Assets, PathsNamingNoFileGetTheIndexAsHtml) {
    TestServer server;
    const std::string index = index_bytes();
    struct Case {
        const char* target;
        const char* type;  // nullptr: the index as text/html
        const char* file;
    };
    // The case table stores raw pointers into these strings, so they must be named variables that
    // outlive the loop.
    const std::string css = style_sheet();
    ASSERT_FALSE(css.empty());
    // For "assets/x.css" this leaves "x.css", from which the next two lines build "/assets\x.css"
    // and "/assets%2Fx.css".
    const std::string css_name = css.substr(std::string("assets/").size());
    const std::string backslashed = "/assets\\" + css_name;
    const std::string encoded_slash = "/assets%2F" + css_name;
    // Extra leading slashes and a query are dropped and a backslash counts as a slash, so those
    // targets still reach their file. Dot segments and percent escapes are not resolved and letter
    // case matters, so those fall back to the index, as do unknown paths under /api/. The fallback
    // answers 200, not 404.
    const Case cases[] = {
        {"/", nullptr, nullptr},
        {"//index.html", nullptr, nullptr},
        {"///sw.js", "text/javascript", "sw.js"},
        {"/sw.js?v=2", "text/javascript", "sw.js"},
        {"/manifest.webmanifest", "application/manifest+json", "manifest.webmanifest"},
        {backslashed.c_str(), "text/css", css.c_str()},
        {"/assets/", nullptr, nullptr},
        {"/assets", nullptr, nullptr},
        {"/../sw.js", nullptr, nullptr},
        {"/assets/../sw.js", nullptr, nullptr},
        {"/sw%2Ejs", nullptr, nullptr},
        {"/%2e%2e/sw.js", nullptr, nullptr},
        {encoded_slash.c_str(), nullptr, nullptr},
        {"/SW.JS", nullptr, nullptr},
        {"/Index.html", nullptr, nullptr},
        {"/api/nothing", nullptr, nullptr},
        {"/api/devices/", nullptr, nullptr},
        {"/devices/10.0.0.7/settings", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // A file the current build lacks would be answered with the index, so its case is passed
        // over.
        if (c.file != nullptr && get_embedded_asset(c.file) == nullptr) continue;  // not built yet
        SCOPED_TRACE(c.target);
        const Reply reply = exchange(server.port(), "GET", c.target);
        EXPECT_EQ(reply.status, 200u);
        expect_no_extra_headers(reply);
        if (c.type == nullptr) {
            EXPECT_EQ(reply.header("content-type"), "text/html");
            EXPECT_EQ(reply.body, index);
        } else {
            EXPECT_EQ(reply.header("content-type"), c.type);
            EXPECT_EQ(reply.body, get_embedded_asset(c.file)->content);
        }
    }
}

TEST(Assets, LookupIsExact) {
    const std::string css = style_sheet();
    EXPECT_NE(get_embedded_asset(css), nullptr);
    std::string backslashed = css;
    // Index 6, the length of "assets", is where the slash stands.
    backslashed[std::string("assets").size()] = '\\';
    // Compares pointers: both spellings must find the same table entry, not just equal content.
    EXPECT_EQ(get_embedded_asset(backslashed), get_embedded_asset(css));
    // An empty path and one with a leading slash both miss here, so stripping the slash and
    // falling back to the index happen outside this lookup.
    for (const char* miss : {"", "/index.html", "index.htm", "index.html ", "INDEX.HTML",
                             "./index.html", "assets", "assets/"}) {
        EXPECT_EQ(get_embedded_asset(miss), nullptr) << miss;
    }
}

}  // namespace
}  // namespace vez::web::test
