/*
 * Exercises parsing, loading and saving of the JSON config on real files in a temporary folder.
 * The fixture points XDG_DATA_HOME there, so `config_path()` resolves inside it, and captures the
 * log, which is where the tests look for the outcome of a load or save. `parse_config` is called
 * directly where one text's result or exact error matters. The last test kills a process in the
 * middle of endless saves and checks that the file still parses.
 */
#include "config/config.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "config/paths.hpp"
#include "log/capture.hpp"

namespace vez::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The environment belongs to the whole process, so tests of this fixture cannot run in parallel
// threads. A new fixture object is built for each test, so the captured events start out empty.
class ConfigFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vez-config-XXXXXX").string();
        // mkdtemp replaces the X characters in place, which is why the pattern is a writable
        // string.
        home_ = mkdtemp(pattern.data());
        setenv("XDG_DATA_HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_DATA_HOME");
        fs::remove_all(home_);
    }
    void write(std::string_view text) {
        // The temporary folder starts out empty and ofstream does not create folders, so the
        // parent has to be made first. The unnamed stream closes at the end of its statement, so a
        // load that follows sees the whole text.
        fs::create_directories(config_path().parent_path());
        std::ofstream(config_path(), std::ios::binary) << text;
    }
    static std::string read() {
        std::ifstream in(config_path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path home_;
    log::Capture capture_;
};

TEST_F(ConfigFile, LivesInTheXdgDataFolder) {
    EXPECT_EQ(config_path(), home_ / "ve-zirezuzira" / "config.json");
    // An empty variable counts as unset, so the path falls back to the folder under HOME. Without
    // a HOME there is nothing to compare with and the check is skipped.
    setenv("XDG_DATA_HOME", "", 1);
    const char* home = std::getenv("HOME");
    if (home && *home) {
        EXPECT_EQ(app_data_dir(), fs::path(home) / ".local/share/ve-zirezuzira");
    }
}

TEST_F(ConfigFile, MissingFileGivesDefaultsWithADebugLine) {
    EXPECT_EQ(load_config(), AppConfig{});
    const auto events = capture_.find("No config yet, using defaults");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Debug);
    EXPECT_EQ(events[0].target, "ve_zirezuzira::config");
    EXPECT_EQ(events[0].field("path"), config_path().string());
}

TEST_F(ConfigFile, InvalidFilesAreIgnoredWhole) {
    // Several texts hold a good "eth0" before the faulty part, and still nothing of it may reach
    // the result. The faults include a byte order mark, repeated members, text after the end and a
    // trailing comma. The channel key 18446744073709551616 is 2^64, one more than a 64-bit
    // unsigned number can hold.
    const std::string cases[] = {
        "",
        "\xEF\xBB\xBF{\"active_interface\":\"eth0\"}",
        R"({"active_interface":"eth0","active_interface":"eth1"})",
        R"({"channel_names":{},"active_interface":"eth0","channel_names":{}})",
        R"({"active_interface":"eth0","channel_names":{"dev":{"one":"Kick"}}})",
        R"({"active_interface":"eth0","channel_names":{"dev":{"-1":"Kick"}}})",
        R"({"active_interface":"eth0","channel_names":{"dev":{"18446744073709551616":"x"}}})",
        R"({"active_interface":"eth0"} x)",
        R"({"active_interface":5})",
        R"({"active_interface":"eth0","channel_names":{"dev":{"0":null}}})",
        R"({"active_interface":"eth0","channel_names":[]})",
        R"("eth0")",
        R"(["eth0",{},1])",
        R"({"active_interface":"eth0",})",
    };
    for (const auto& text : cases) {
        write(text);
        // Clearing per case keeps the count of exactly one warning below tied to the current text.
        capture_.clear();
        EXPECT_EQ(load_config(), AppConfig{}) << text;
        const auto events = capture_.find("Config parse failed, using defaults");
        ASSERT_EQ(events.size(), 1u) << text;
        EXPECT_EQ(events[0].level, log::Level::Warn);
        EXPECT_TRUE(events[0].field("error")->find(" at line 1 column ") != std::string::npos)
            << *events[0].field("error");
    }
}

TEST_F(ConfigFile, ReaderErrorsNameTheirPlace) {
    EXPECT_EQ(parse_config("").error(), "EOF while parsing a value at line 1 column 0");
    // The column is that of the repeated key's closing quote: two spaces plus the 18 characters of
    // the quoted name make 20. The error comes before the null value is looked at.
    EXPECT_EQ(
        parse_config("{\n  \"active_interface\": \"a\",\n  \"active_interface\": null\n}").error(),
        "duplicate field `active_interface` at line 3 column 20");
    // Here the column is that of the value: one brace, 18 characters of quoted name and a colon
    // put the 5 at column 21.
    EXPECT_EQ(parse_config("{\"active_interface\":5}").error(),
              "invalid type: integer `5`, expected a string at line 1 column 21");
}

TEST_F(ConfigFile, AcceptedForms) {
    const AppConfig full{"eth0", {{"Stage-Left", {{0, "Kick"}, {99, "Far"}}}}};
    struct Case {
        std::string text;
        AppConfig expected;
    };
    // Members may come in any order, or as an array with the interface first and the channel names
    // second. Unknown members are skipped, even a number such as 1e400 that no double can hold. A
    // null interface equals a missing one, and parts left out take their defaults.
    const Case cases[] = {
        {R"({"channel_names":{"Stage-Left":{"99":"Far","0":"Kick"}},"active_interface":"eth0"})",
         full},
        {"[\"eth0\",{\"Stage-Left\":{\"0\":\"Kick\",\"99\":\"Far\"}}]", full},
        {R"( {"x":[1,{"y":null}],"active_interface":"eth0","channel_names":{"Stage-Left":{"0":"Kick","99":"Far"}},"z":1e400} )",
         full},
        {R"({"active_interface":"eth0"})", {"eth0", {}}},
        {R"({"active_interface":null,"channel_names":{}})", {}},
        {"{}", {}},
        {"[null]", {}},
        // Names from the file are taken as they are, beyond the limits of an edit.
        {R"({"channel_names":{"d":{"200":"  spaced  "}}})",
         {std::nullopt, {{"d", {{200, "  spaced  "}}}}}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_config(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed.value(), c.expected) << c.text;
    }

    write(cases[0].text);
    EXPECT_EQ(load_config(), full);
    const auto loaded = capture_.find("Loaded config");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].level, log::Level::Info);
    // The field shows the optional in its wrapped form, quotes included, not the bare name.
    EXPECT_EQ(loaded[0].field("iface"), "Some(\"eth0\")");
}

TEST_F(ConfigFile, TextThatIsNotUtf8IsAReadFailure) {
    // The byte 0xFF cannot occur in UTF-8, so this file must fail at the reading step, with a
    // different message from that of malformed JSON.
    write("{\"active_interface\":\"\xff\"}");
    EXPECT_EQ(load_config(), AppConfig{});
    const auto events = capture_.find("Config read failed, using defaults");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Warn);
}

TEST_F(ConfigFile, SavedLayoutIsExact) {
    save_config({});
    EXPECT_EQ(read(), "{\n  \"active_interface\": null,\n  \"channel_names\": {}\n}");
    save_config({"Wi-Fi \"2\"\\\x01", {{"Stage-Left", {{3, "Kick — drum…"}}}}});
    EXPECT_EQ(read(),
              "{\n"
              "  \"active_interface\": \"Wi-Fi \\\"2\\\"\\\\\\u0001\",\n"
              "  \"channel_names\": {\n"
              "    \"Stage-Left\": {\n"
              "      \"3\": \"Kick — drum…\"\n"
              "    }\n"
              "  }\n"
              "}");
    const auto saved = capture_.find("Config saved");
    // Both saves above have logged a line, so index 1 belongs to the second.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1].level, log::Level::Debug);
    EXPECT_EQ(saved[1].field("path"), config_path().string());

    // Several devices and channels: hash order, but every member once and the text reads back.
    const AppConfig many{"eth0", {{"a", {{0, "x"}, {1, "y"}}}, {"b", {{7, "z"}}}}};
    save_config(many);
    EXPECT_EQ(parse_config(read()).value(), many);
    EXPECT_EQ(fs::directory_iterator(config_path().parent_path())->path(), config_path());
}

TEST_F(ConfigFile, UnknownMemberIsGoneAfterTheNextSave) {
    write(R"({"active_interface":"eth0","theme":"dark","channel_names":{}})");
    // An unknown member does not make the load fail, but AppConfig has no place for it, so saving
    // the loaded value drops it.
    AppConfig loaded = load_config();
    ASSERT_EQ(loaded.active_interface, "eth0");
    save_config(loaded);
    EXPECT_EQ(read().find("theme"), std::string::npos);
}

TEST_F(ConfigFile, SaveFailuresAreLoggedAndLeaveTheOldFile) {
    // The folder cannot be created: a file stands where it should be.
    std::ofstream(home_ / "ve-zirezuzira") << "blocker";
    save_config({"eth0", {}});
    const auto no_dir = capture_.find("Could not create config dir");
    ASSERT_EQ(no_dir.size(), 1u);
    EXPECT_EQ(no_dir[0].level, log::Level::Warn);
    EXPECT_EQ(no_dir[0].field("dir"), (home_ / "ve-zirezuzira").string());
    // The blocking file has to go first, or create_directories below would throw on it.
    fs::remove(home_ / "ve-zirezuzira");

    // The file's place is taken by a folder: the write fails and nothing is replaced.
    fs::create_directories(config_path() / "inside");
    save_config({"eth0", {}});
    const auto failed = capture_.find("Config write failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("path"), config_path().string());
    EXPECT_TRUE(fs::is_directory(config_path() / "inside"));
    // concat extends the file name itself, giving "config.json.tmp". A failed save must not leave
    // that file behind.
    EXPECT_FALSE(fs::exists(fs::path(config_path()).concat(".tmp")));
}

TEST_F(ConfigFile, KilledSaveLeavesAFileThatParses) {
    // A first complete file is needed before the fork: the parent reads its write time below with
    // the overload that throws when the file is missing.
    save_config({"eth0", {}});
    // The number of replacements to wait for grows from 2 to 6 over the rounds, which moves the
    // moment of the kill.
    for (int round = 0; round < 5; ++round) {
        const pid_t child = fork();
        if (child == 0) {
            // Large texts make the write take a while, so the kill lands inside some of them.
            AppConfig big{"eth" + std::to_string(round), {}};
            for (int d = 0; d < 300; ++d) {
                for (std::uint64_t ch = 0; ch < 64; ++ch) {
                    // 300 devices with 64 channels make 19200 names of 40 characters, 768000 bytes
                    // before keys and indentation.
                    big.channel_names["device-" + std::to_string(d)][ch] = std::string(40, 'n');
                }
            }
            // The child never leaves this loop, so it cannot return into the test framework; the
            // parent's SIGKILL ends it.
            for (int i = 0;; ++i) {
                big.active_interface = "eth" + std::to_string(i);
                save_config(big);
            }
        }
        // Wait until the child has replaced the file at least twice, then kill it mid-way. A save
        // of this size writes and flushes a megabyte: on a busy disk one took several seconds.
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        int replaced = 0;
        auto last = fs::last_write_time(config_path());
        while (replaced < 2 + round && std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            const auto now = fs::last_write_time(config_path(), ec);
            // A failed look at the file is skipped and tried again. Two replacements between two
            // looks count as one, so `replaced` is a lower bound.
            if (!ec && now != last) {
                ++replaced;
                last = now;
            }
            std::this_thread::sleep_for(1ms);
        }
        kill(child, SIGKILL);
        // Once the child is reaped nothing writes any more, so the file read next is in its final
        // state.
        waitpid(child, nullptr, 0);
        EXPECT_GE(replaced, 2 + round);
        const auto parsed = parse_config(read());
        EXPECT_TRUE(parsed) << parsed.error();
    }
}

}  // namespace
}  // namespace vez::config
