// embed-assets <input-folder> <output.cpp> [<window-output.cpp>]
//
// Writes a C++ source holding every regular file below <input-folder> as a FrontendAsset entry
// (path relative to the folder with "/" between folders, the bytes unchanged, the content type of
// its extension), sorted by path in byte order so that the program can binary-search it.
//
// With a third argument it also writes the desktop window's table: the same files keyed by "/"
// and their path, Brotli-compressed, with the content-security-policy hash sources that let their
// scripts run (one per script file, and one per inline script of every HTML page).
//
// An output is rewritten only when its text changes, so an unchanged folder costs no
// recompilation.

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace fs = std::filesystem;

namespace {

struct MimeEntry {
    std::string_view extension;
    std::string_view type;
};

// Lower-case extensions; the first six are the types the web client needs, the rest follow the
// usual extension-to-type registry so that a new kind of file still gets a sensible type.
constexpr std::array MIME_TYPES{
    MimeEntry{"html", "text/html"},        MimeEntry{"js", "text/javascript"},
    MimeEntry{"css", "text/css"},          MimeEntry{"png", "image/png"},
    MimeEntry{"woff2", "font/woff2"},      MimeEntry{"webmanifest", "application/manifest+json"},
    MimeEntry{"htm", "text/html"},         MimeEntry{"mjs", "text/javascript"},
    MimeEntry{"json", "application/json"}, MimeEntry{"map", "application/json"},
    MimeEntry{"txt", "text/plain"},        MimeEntry{"md", "text/markdown"},
    MimeEntry{"csv", "text/csv"},          MimeEntry{"xml", "text/xml"},
    MimeEntry{"svg", "image/svg+xml"},     MimeEntry{"ico", "image/x-icon"},
    MimeEntry{"jpg", "image/jpeg"},        MimeEntry{"jpeg", "image/jpeg"},
    MimeEntry{"gif", "image/gif"},         MimeEntry{"webp", "image/webp"},
    MimeEntry{"avif", "image/avif"},       MimeEntry{"bmp", "image/bmp"},
    MimeEntry{"woff", "font/woff"},        MimeEntry{"ttf", "font/ttf"},
    MimeEntry{"otf", "font/otf"},          MimeEntry{"eot", "application/vnd.ms-fontobject"},
    MimeEntry{"wasm", "application/wasm"}, MimeEntry{"pdf", "application/pdf"},
    MimeEntry{"zip", "application/zip"},   MimeEntry{"gz", "application/gzip"},
    MimeEntry{"mp3", "audio/mpeg"},        MimeEntry{"wav", "audio/wav"},
    MimeEntry{"ogg", "audio/ogg"},         MimeEntry{"mp4", "video/mp4"},
    MimeEntry{"webm", "video/webm"},
};
constexpr std::string_view DEFAULT_TYPE = "application/octet-stream";

// The extension is what follows the last "." of the file name, unless that dot starts the name
// (".htaccess") or ends it ("name.").
std::string_view content_type_for(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return DEFAULT_TYPE;
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const MimeEntry& entry : MIME_TYPES) {
        if (entry.extension == extension) return entry.type;
    }
    return DEFAULT_TYPE;
}

// Printable bytes stay as they are; the rest become three-digit octal escapes, which can never
// swallow a following digit.
void append_literal(std::string& out, std::string_view bytes) {
    constexpr std::size_t LINE_BYTES = 120;
    out += "    \"";
    std::size_t on_line = 0;
    for (unsigned char c : bytes) {
        if (on_line >= LINE_BYTES) {
            out += "\"\n    \"";
            on_line = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
        } else {
            out += '\\';
            out += static_cast<char>('0' + ((c >> 6) & 7));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        }
        ++on_line;
    }
    out += '"';
}

std::string literal(std::string_view text) {
    std::string out;
    append_literal(out, text);
    return out.substr(4);  // drop the indentation
}

struct InputFile {
    std::string path;  // relative, "/" between folders
    fs::path source;
};

bool read_file(const fs::path& source, std::string& bytes) {
    std::ifstream in(source, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool write_if_changed(const fs::path& output, const std::string& out) {
    std::string previous;
    if (read_file(output, previous) && previous == out) return true;
    const fs::path temporary = output.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(out.data(), static_cast<std::streamsize>(out.size()));
        if (!file) {
            std::cerr << "embed-assets: cannot write " << temporary << '\n';
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, output, ec);
    if (ec) {
        std::cerr << "embed-assets: cannot replace " << output << ": " << ec.message() << '\n';
        return false;
    }
    return true;
}

bool starts_with_lower(std::string_view text, std::size_t at, std::string_view lower_word) {
    if (at > text.size() || text.size() - at < lower_word.size()) return false;
    for (std::size_t i = 0; i < lower_word.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i]) return false;
    }
    return true;
}

std::size_t find_lower(std::string_view text, std::string_view lower_word, std::size_t from) {
    for (std::size_t at = from; at + lower_word.size() <= text.size(); ++at) {
        if (starts_with_lower(text, at, lower_word)) return at;
    }
    return std::string_view::npos;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Reads the attributes of an opening tag from `i` (just after its name) up to its ">"; quoted
// values may hold ">". Returns the position of the ">" (npos when the tag never ends).
std::size_t scan_attributes(std::string_view html, std::size_t i, bool& has_src) {
    while (i < html.size() && html[i] != '>') {
        if (is_space(html[i]) || html[i] == '/') {
            ++i;
            continue;
        }
        const std::size_t name = i;
        while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' &&
               html[i] != '/')
            ++i;
        if (i - name == 3 && starts_with_lower(html, name, "src")) has_src = true;
        while (i < html.size() && is_space(html[i])) ++i;
        if (i >= html.size() || html[i] != '=') continue;
        ++i;
        while (i < html.size() && is_space(html[i])) ++i;
        if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
            const auto close = html.find(html[i], i + 1);
            i = close == std::string_view::npos ? html.size() : close + 1;
        } else {
            while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
        }
    }
    return i < html.size() ? i : std::string_view::npos;
}

// The texts of the page's script elements without a src attribute, in document order, exactly
// as written between the opening and the closing tag: what a hash source has to match.
// A script inside a comment is not one.
std::vector<std::string_view> inline_scripts(std::string_view html) {
    std::vector<std::string_view> scripts;
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        if (html.substr(at, 4) == "<!--") {
            const auto end = html.find("-->", at + 4);
            if (end == std::string_view::npos) break;
            at = end + 3;
            continue;
        }
        const std::size_t after_name = at + 7;
        if (!starts_with_lower(html, at, "<script") || after_name >= html.size() ||
            !(is_space(html[after_name]) || html[after_name] == '>' || html[after_name] == '/')) {
            ++at;
            continue;
        }
        bool has_src = false;
        const std::size_t tag_end = scan_attributes(html, after_name, has_src);
        if (tag_end == std::string_view::npos) break;
        const std::size_t close = find_lower(html, "</script", tag_end + 1);
        if (close == std::string_view::npos) break;
        if (!has_src) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        at = close + 8;
    }
    return scripts;
}

// 'sha256-<Base64 of the SHA-256 digest>': the form of a content-security-policy hash source.
std::string hash_source(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), length) + "'";
}

// Near the best ratio at a fraction of the highest setting's build time.
constexpr int WINDOW_BROTLI_QUALITY = 9;

bool brotli_compress(std::string_view bytes, std::string& out) {
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    if (size == 0) size = bytes.size() + 1024;
    out.resize(size);
    if (!BrotliEncoderCompress(WINDOW_BROTLI_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               &size, reinterpret_cast<std::uint8_t*>(out.data())))
        return false;
    out.resize(size);
    return true;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

void append_hash_array(std::string& out, const std::string& name,
                       const std::vector<std::string>& hashes) {
    out += "constexpr std::array<std::string_view, " + std::to_string(hashes.size()) + "> " + name +
           "{{\n";
    for (const auto& hash : hashes) out += "    " + literal(hash) + ",\n";
    out += "}};\n";
}

// The window's table. `files` is sorted by path, so "/" + path keeps that order.
bool window_table(const std::vector<InputFile>& files, std::string& out) {
    out += "// Generated by embed-assets from the web client's build output. Do not edit.\n";
    out += "#include \"shell/webview_assets.hpp\"\n\n";
    out += "#include <array>\n\n";
    out += "namespace vez::shell {\nnamespace {\n\n";
    std::vector<std::string> script_hashes;
    std::vector<std::pair<std::string, std::vector<std::string>>> pages;
    std::vector<std::size_t> sizes;
    std::string bytes, compressed;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!read_file(files[i].source, bytes)) {
            std::cerr << "embed-assets: cannot read " << files[i].source << '\n';
            return false;
        }
        if (!brotli_compress(bytes, compressed)) {
            std::cerr << "embed-assets: cannot compress " << files[i].source << '\n';
            return false;
        }
        sizes.push_back(bytes.size());
        if (ends_with(files[i].path, ".js")) script_hashes.push_back(hash_source(bytes));
        if (ends_with(files[i].path, ".html")) {
            std::vector<std::string> hashes;
            for (std::string_view script : inline_scripts(bytes))
                hashes.push_back(hash_source(script));
            pages.emplace_back("/" + files[i].path, std::move(hashes));
        }
        out += "// /" + files[i].path + "\n";
        out += "constexpr char BROTLI_" + std::to_string(i) + "[] =\n";
        append_literal(out, compressed);
        out += ";\n\n";
    }
    out += "constexpr std::array<WebviewFile, " + std::to_string(files.size()) + "> FILES{{\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string n = std::to_string(i);
        out += "    {" + literal("/" + files[i].path) + ", {BROTLI_" + n + ", sizeof BROTLI_" + n +
               " - 1}, " + std::to_string(sizes[i]) + ", " +
               literal(content_type_for(files[i].path)) + "},\n";
    }
    out += "}};\n\n";
    append_hash_array(out, "SCRIPT_HASHES", script_hashes);
    for (std::size_t p = 0; p < pages.size(); ++p)
        append_hash_array(out, "PAGE_HASHES_" + std::to_string(p), pages[p].second);
    out += "\nconstexpr std::array<PageHashes, " + std::to_string(pages.size()) + "> PAGES{{\n";
    for (std::size_t p = 0; p < pages.size(); ++p)
        out += "    {" + literal(pages[p].first) + ", PAGE_HASHES_" + std::to_string(p) + "},\n";
    out += "}};\n\n}  // namespace\n\n";
    out += "WebviewAssets webview_assets() { return {FILES, SCRIPT_HASHES, PAGES}; }\n\n";
    out += "}  // namespace vez::shell\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: embed-assets <input-folder> <output.cpp> [<window-output.cpp>]\n";
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path output = argv[2];

    std::error_code ec;
    std::vector<InputFile> files;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        files.push_back({it->path().lexically_relative(root).generic_string(), it->path()});
    }
    if (ec) {
        std::cerr << "embed-assets: cannot walk " << root << ": " << ec.message() << '\n';
        return 1;
    }
    // std::string compares as unsigned char, which is the byte order the lookup relies on.
    std::sort(files.begin(), files.end(),
              [](const InputFile& a, const InputFile& b) { return a.path < b.path; });

    std::string out;
    out += "// Generated by embed-assets from the web client's build output. Do not edit.\n";
    out += "#include \"web/frontend_asset.hpp\"\n\n";
    out += "#include <array>\n\n";
    out += "namespace vez::web {\nnamespace {\n\n";
    std::string bytes;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!read_file(files[i].source, bytes)) {
            std::cerr << "embed-assets: cannot read " << files[i].source << '\n';
            return 1;
        }
        out += "// " + files[i].path + "\n";
        out += "constexpr char CONTENT_" + std::to_string(i) + "[] =\n";
        append_literal(out, bytes);
        out += ";\n";
        out += "constexpr std::size_t SIZE_" + std::to_string(i) + " = " +
               std::to_string(bytes.size()) + ";\n\n";
    }
    out += "constexpr std::array<FrontendAsset, " + std::to_string(files.size()) + "> ASSETS{{\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string n = std::to_string(i);
        out += "    {" + literal(files[i].path) + ", {CONTENT_" + n + ", SIZE_" + n + "}, " +
               literal(content_type_for(files[i].path)) + "},\n";
    }
    out += "}};\n\n}  // namespace\n\n";
    out += "std::span<const FrontendAsset> frontend_assets() { return ASSETS; }\n\n";
    out += "}  // namespace vez::web\n";

    if (!write_if_changed(output, out)) return 1;

    if (argc == 4) {
        std::string window;
        if (!window_table(files, window) || !write_if_changed(argv[3], window)) return 1;
    }
    return 0;
}
