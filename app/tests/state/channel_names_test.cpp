/*
 * Runs channel-name edits against a real AppState and checks where an accepted edit shows up: in
 * the map in memory, in the saved config file and as a published event. The fixture points
 * XDG_DATA_HOME at a fresh temporary directory, so the file that is read back belongs to one test
 * alone. Each edit runs to its end on the calling thread, which lets the assertions follow without
 * waiting. Rejected edits are recognised by their log line and by the absence of a save and an
 * event.
 */
#include "state/channel_names.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "config/config.hpp"
#include "config/paths.hpp"
#include "log/capture.hpp"

namespace vez::state {
namespace {

namespace fs = std::filesystem;

class ChannelNameEdits : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string and not
        // a literal.
        std::string pattern = (fs::temp_directory_path() / "vez-names-XXXXXX").string();
        home_ = mkdtemp(pattern.data());
        setenv("XDG_DATA_HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_DATA_HOME");
        fs::remove_all(home_);
    }
    // Reads the config back from disk. A parse error is recorded as a test failure and an empty
    // config is returned, so the caller's comparison can still run.
    static config::AppConfig saved() {
        std::ifstream in(config::config_path());
        std::stringstream s;
        s << in.rdbuf();
        auto parsed = config::parse_config(s.str());
        EXPECT_TRUE(parsed) << parsed.error();
        return parsed ? parsed.value() : config::AppConfig{};
    }
    // Runs one edit to its end on a loop of its own.
    void edit(std::string device, std::uint64_t channel, std::optional<std::string> name) {
        boost::asio::io_context loop(1);
        boost::asio::co_spawn(
            loop, set_channel_name(state_, std::move(device), channel, std::move(name)),
            boost::asio::detached);
        loop.run();
    }
    // Takes one event off the queue. The result is empty when nothing is waiting, when the
    // receiver reports something other than an event, and when the event is of another kind, so a
    // loop on it stops at the first of these.
    std::optional<event::ChannelNameUpdate> next_update() {
        auto result = events_.try_recv();
        if (!result || !result->has_value()) return std::nullopt;
        auto* update = std::get_if<event::ChannelNameUpdate>(&result->value().event());
        return update ? std::optional(*update) : std::nullopt;
    }

    fs::path home_;
    std::shared_ptr<AppState> state_ = AppState::create();
    // Declared after state_ because members are initialised in declaration order. Subscribing
    // here, before the test body runs, means that no edit's event is missed.
    async::Receiver<PublishedEvent> events_ = state_->events.subscribe();
    log::Capture capture_;
};

TEST_F(ChannelNameEdits, TrimmedNameIsStoredSavedAndPublished) {
    // Trimming has to cover Unicode spaces as well: the name ends in a space, a tab, U+00A0 and
    // U+3000.
    edit("Stage-Left", 0, "  Kick \t\u00a0\u3000");
    EXPECT_EQ(state_->channel_names.at("Stage-Left").at(0), "Kick");
    EXPECT_EQ(saved(), (config::AppConfig{std::nullopt, {{"Stage-Left", {{0, "Kick"}}}}}));
    const auto update = next_update();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->device_name, "Stage-Left");
    EXPECT_EQ(update->channel, 0u);
    EXPECT_EQ(update->name, "Kick");

    // With an interface selected the save carries it too.
    {
        std::unique_lock lock(state_->active_interface_lock);
        state_->active_interface = "eth0";
    }
    edit("Stage-Left", 1, "Snare");
    // The save writes the whole map, so the earlier "Kick" on channel 0 is still there beside the
    // new name.
    EXPECT_EQ(saved(), (config::AppConfig{"eth0", {{"Stage-Left", {{0, "Kick"}, {1, "Snare"}}}}}));
}

TEST_F(ChannelNameEdits, BlankEmptyOrAbsentRemovesAndTheLastNameRemovesTheDevice) {
    edit("dev", 2, "A");
    edit("dev", 3, "B");
    edit("other", 0, "C");
    // Discards the events of the three set-up edits, so that the loop below sees only the
    // removals.
    while (next_update()) {
    }
    const std::optional<std::string> removals[] = {" \n ", "", std::nullopt};
    edit("dev", 2, removals[0]);
    edit("dev", 3, removals[1]);
    // Removing the last name erases the device's entry instead of leaving an empty map behind.
    EXPECT_FALSE(state_->channel_names.contains("dev"));
    EXPECT_EQ(saved(), (config::AppConfig{std::nullopt, {{"other", {{0, "C"}}}}}));
    edit("missing", 9, removals[2]);  // nothing to remove: still no error
    // Each removal publishes an update without a name, including the one for a device that had no
    // names.
    for (const char* device : {"dev", "dev", "missing"}) {
        const auto update = next_update();
        ASSERT_TRUE(update);
        EXPECT_EQ(update->device_name, device);
        EXPECT_EQ(update->name, std::nullopt);
    }
}

TEST_F(ChannelNameEdits, LimitsOfAnEdit) {
    const std::string four_byte = "\xF0\x9F\x8E\xB8";  // one character, four bytes
    std::string name64_wide;
    for (int i = 0; i < 64; ++i) name64_wide += four_byte;
    struct Case {
        std::string device;
        std::uint64_t channel;
        std::optional<std::string> name;
        bool accepted;
        std::string name_len;  // as logged when rejected
    };
    // Channels run from 0 to 63 and device names up to 128, and the channel limit holds for
    // removals too. Names are measured after trimming and in characters: 64 letters with two
    // spaces on either side pass, and so do 64 four-byte characters (256 bytes), while one more is
    // logged as 65 and not 260.
    const Case cases[] = {
        {"d", 63, "x", true, ""},
        {"d", 64, "x", false, "Some(1)"},
        {"d", 99, std::nullopt, false, "None"},
        {std::string(128, 'a'), 0, "x", true, ""},
        {std::string(129, 'a'), 0, "x", false, "Some(1)"},
        {"d", 0, std::string(64, 'n'), true, ""},
        {"d", 0, "  " + std::string(64, 'n') + "  ", true, ""},
        {"d", 0, std::string(65, 'n'), false, "Some(65)"},
        {"d", 0, std::string(70, 'n'), false, "Some(70)"},
        {"d", 0, name64_wide, true, ""},
        {"d", 0, name64_wide + four_byte, false, "Some(65)"},
    };
    for (const auto& c : cases) {
        // Log lines and events of the previous row are cleared, so the counts below belong to a
        // single edit.
        capture_.clear();
        while (next_update()) {
        }
        edit(c.device, c.channel, c.name);
        const auto rejected = capture_.find("Rejected channel-name edit: out of bounds");
        const auto update = next_update();
        if (c.accepted) {
            EXPECT_TRUE(rejected.empty()) << c.device.size() << "/" << c.channel;
            EXPECT_TRUE(update);
            EXPECT_EQ(capture_.find("Config saved").size(), 1u);
        } else {
            ASSERT_EQ(rejected.size(), 1u) << c.device.size() << "/" << c.channel;
            EXPECT_EQ(rejected[0].level, log::Level::Warn);
            EXPECT_EQ(rejected[0].field("device_name_len"), std::to_string(c.device.size()));
            EXPECT_EQ(rejected[0].field("channel"), std::to_string(c.channel));
            EXPECT_EQ(rejected[0].field("name_len"), c.name_len);
            EXPECT_FALSE(update);
            EXPECT_TRUE(capture_.find("Config saved").empty());
        }
    }
}

TEST_F(ChannelNameEdits, InstallReplacesTheWholeMapAsLoaded) {
    edit("old", 0, "gone");
    // Installing applies neither the limits nor the trimming of an edit: channel 200 and the outer
    // spaces are kept.
    install_channel_names(*state_, {{"d", {{200, "  as in the file  "}}}});
    EXPECT_FALSE(state_->channel_names.contains("old"));
    EXPECT_EQ(state_->channel_names.at("d").at(200), "  as in the file  ");
}

// Each thread edits a channel of its own, so its last name is known to be "name 24". If a save
// could write an older copy of the map after a newer one, the file would end up behind the map in
// memory.
TEST_F(ChannelNameEdits, RacingEditsLeaveTheFileWithTheFinalNames) {
    std::vector<std::thread> editors;
    for (int t = 0; t < 4; ++t) {
        editors.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i) {
                edit("dev", static_cast<std::uint64_t>(t), "name " + std::to_string(i));
            }
        });
    }
    for (auto& editor : editors) editor.join();
    EXPECT_EQ(saved().channel_names, to_config_names(state_->channel_names));
    EXPECT_EQ(saved().channel_names.at("dev").at(3), "name 24");
}

}  // namespace
}  // namespace vez::state
