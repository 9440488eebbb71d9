// Feeds every committed fuzz corpus file through the same entry the libFuzzer targets use, so the
// ordinary build keeps the properties they assert (a violation aborts this test program).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/client_command_entry.hpp"
#include "../../fuzz/config_entry.hpp"
#include "../../fuzz/instance_name_entry.hpp"
#include "../../fuzz/monitoring_entry.hpp"

namespace vez::fuzz {
namespace {

namespace fs = std::filesystem;

using Entry = int (*)(const std::uint8_t*, std::size_t);

std::vector<fs::path> corpus_files(const std::string& target) {
    const char* source_dir = std::getenv("VEZ_SOURCE_DIR");
    std::vector<fs::path> files;
    if (source_dir == nullptr) return files;
    const fs::path dir = fs::path(source_dir) / "app" / "fuzz" / "corpus" / target;
    if (!fs::is_directory(dir)) return files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void replay(const std::string& target, Entry entry) {
    const std::vector<fs::path> files = corpus_files(target);
    ASSERT_FALSE(files.empty()) << "no corpus for " << target << " (is VEZ_SOURCE_DIR set?)";
    for (const fs::path& file : files) {
        // Named before the run: a property violation aborts the program.
        std::cout << "replaying " << file.filename().string() << std::endl;
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(entry(bytes.data(), bytes.size()), 0) << file;
    }
}

TEST(FuzzCorpusReplay, ParseMonitoring) {
    replay("parse_monitoring", parse_monitoring_entry);
}

TEST(FuzzCorpusReplay, ParseInstanceName) {
    replay("parse_instance_name", parse_instance_name_entry);
}

TEST(FuzzCorpusReplay, ParseClientCommand) {
    replay("parse_client_command", parse_client_command_entry);
}

TEST(FuzzCorpusReplay, ParseConfig) {
    replay("parse_config", parse_config_entry);
}

}  // namespace
}  // namespace vez::fuzz
