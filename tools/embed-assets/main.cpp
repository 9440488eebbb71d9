// embed-assets <input-folder> <output.cpp>
//
// Writes a C++ source holding every regular file below <input-folder> as a FrontendAsset entry
// (path relative to the folder with "/" between folders, the bytes unchanged, the content type of
// its extension), sorted by path in byte order so that the program can binary-search it. The
// output is rewritten only when its text changes, so an unchanged folder costs no recompilation.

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: embed-assets <input-folder> <output.cpp>\n";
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

    std::string previous;
    if (read_file(output, previous) && previous == out) return 0;
    const fs::path temporary = output.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(out.data(), static_cast<std::streamsize>(out.size()));
        if (!file) {
            std::cerr << "embed-assets: cannot write " << temporary << '\n';
            return 1;
        }
    }
    fs::rename(temporary, output, ec);
    if (ec) {
        std::cerr << "embed-assets: cannot replace " << output << ": " << ec.message() << '\n';
        return 1;
    }
    return 0;
}
