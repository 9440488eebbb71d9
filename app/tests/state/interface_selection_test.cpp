// Interface selection against real links: a veth pair made inside the test's own network
// namespace, and config.json in a private data folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/config.hpp"
#include "control_fixture.hpp"
#include "log/capture.hpp"
#include "state/interface_selection.hpp"
#include "state/registry.hpp"

namespace vez::test {
namespace {

namespace fs = std::filesystem;
using state::event::DeviceOffline;
using state::event::InterfaceChanged;

// Gives each test its own data folder and needs the base fixture's private network namespace,
// because the tests create real links and write a real config.json.
class InterfaceSelectionTest : public StateTest {
protected:
    void SetUp() override {
        // The process id and test name keep test processes that run at the same time out of each
        // other's folder.
        data_home = fs::temp_directory_path() /
                    ("vez-selection-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier process with the same id would otherwise supply an old
        // config.json.
        fs::remove_all(data_home);
        fs::create_directories(data_home);
        ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
        // The base set-up runs after XDG_DATA_HOME is set, so whatever it looks up there already
        // resolves to the private folder.
        StateTest::SetUp();
        // Skipping here leaves out the test body, but googletest still calls TearDown, so the
        // folder is removed.
        if (!private_network) GTEST_SKIP() << "needs a private network namespace";
    }
    void TearDown() override {
        StateTest::TearDown();
        fs::remove_all(data_home);
    }

    static void add_links() {
        ASSERT_EQ(std::system("ip link add vez0 type veth peer name vez1 && "
                              "ip addr add 10.77.0.1/24 dev vez0 && "
                              "ip addr add 10.77.0.2/24 dev vez1 && "
                              "ip link set vez0 up && ip link set vez1 up"),
                  0);
    }

    Result<> select(const std::string& name) { return run(state::set_interface(app, name)); }

    // Returns nullopt in three cases: the file is absent, its text does not parse, or it parses
    // but names no interface.
    std::optional<std::string> saved_interface() {
        std::ifstream in(data_home / "ve-zirezuzira" / "config.json");
        if (!in) return std::nullopt;
        std::stringstream text;
        text << in.rdbuf();
        auto parsed = config::parse_config(text.str());
        if (!parsed.ok()) return std::nullopt;
        return parsed.value().active_interface;
    }
    bool config_written() { return fs::exists(data_home / "ve-zirezuzira" / "config.json"); }

    void add_device(const char* address, const char* name) {
        run(state::upsert_device(app, discovered_converter(address, name)));
    }

    fs::path data_home;
};

TEST_F(InterfaceSelectionTest, UnknownNameFailsAndChangesNothing) {
    auto restarts = app->restart_signal.subscribe();
    add_device("10.0.0.5", "KV8-A");
    EventRecorder events(*app);

    // The same name fails here and succeeds after add_links, so the selection has to look at the
    // links present at the time of the call.
    auto result = select("vez0");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Interface 'vez0' not found") << "empty interface list";

    add_links();
    ASSERT_TRUE(select("vez0").ok());
    add_device("10.0.0.6", "KV8-B");
    const auto generation = app->selection_generation.load();
    // Events and restart signals of the successful selection are drained here, so anything found
    // later can only come from the failing calls.
    events.take();
    while (restarts.try_recv()) {
    }
    // With the file deleted, its mere existence later would prove that a failed selection had
    // saved.
    std::filesystem::remove(data_home / "ve-zirezuzira" / "config.json");

    log::Capture capture;
    // Wrong case, a trailing space, a prefix and the empty string all have to fail: names match
    // exactly, without trimming or folding.
    for (const char* wrong : {"VEZ0", "vez0 ", "vez", ""}) {
        result = select(wrong);
        ASSERT_FALSE(result.ok()) << wrong;
        EXPECT_EQ(result.error(), std::string("Interface '") + wrong + "' not found");
    }
    EXPECT_EQ(app->active_interface_name(), "vez0");
    EXPECT_EQ(app->active_interface_ip(), boost::asio::ip::make_address_v4("10.77.0.1"));
    EXPECT_EQ(app->get_devices().size(), 1u);
    EXPECT_EQ(app->selection_generation.load(), generation);
    EXPECT_TRUE(events.take().empty());
    EXPECT_FALSE(restarts.try_recv());
    EXPECT_FALSE(config_written());
    const auto errors = capture.find("Interface not found");
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0].level, log::Level::Error);
    EXPECT_EQ(errors[0].field("requested"), "\"VEZ0\"");
    // The order in which the system lists interfaces is not fixed, so both orders are accepted.
    const auto available = errors[0].field("available").value_or("");
    EXPECT_TRUE(available == "[\"vez1\", \"vez0\"]" || available == "[\"vez0\", \"vez1\"]")
        << available;
}

TEST_F(InterfaceSelectionTest, SelectionClearsRestartsPublishesAndSavesAlsoForTheActiveOne) {
    add_links();
    {
        // channel_names is shared state and is changed under its lock. The entry is checked at the
        // end, where it must have been saved along with the interface.
        std::unique_lock lock(app->channel_names_lock);
        app->channel_names["KV8-A"][2] = "Kick";
    }
    auto restarts = app->restart_signal.subscribe();

    // Round 0 selects vez1 with nothing active; round 1 selects it again. Both must have the full
    // effect, and only the logged previous value differs: None, then Some("vez1").
    for (int round = 0; round < 2; ++round) {
        add_device("10.0.0.5", "KV8-A");
        add_device("10.0.0.6", "KV8-B");
        EventRecorder events(*app);
        log::Capture capture;
        ASSERT_TRUE(select("vez1").ok()) << round;
        const auto switching = capture.find("Switching network interface");
        ASSERT_EQ(switching.size(), 1u);
        EXPECT_EQ(switching[0].field("previous"), round == 0 ? "None" : "Some(\"vez1\")");
        EXPECT_EQ(switching[0].field("new"), "vez1");
        EXPECT_EQ(switching[0].field("ip"), "Some(\"10.77.0.2\")");

        EXPECT_EQ(app->active_interface_name(), "vez1");
        EXPECT_EQ(app->active_interface_ip(), boost::asio::ip::make_address_v4("10.77.0.2"));
        EXPECT_TRUE(app->get_devices().empty());
        const auto published = events.take();
        // Two devices give two offline events, followed by one InterfaceChanged. The offline
        // events come first, so listeners drop the old devices before they hear of the new
        // interface.
        ASSERT_EQ(published.size(), 3u);
        std::vector<std::string> gone = {std::get<DeviceOffline>(published[0]).address,
                                         std::get<DeviceOffline>(published[1]).address};
        // The registry has no fixed order, so the two addresses are sorted before they are
        // compared.
        std::sort(gone.begin(), gone.end());
        EXPECT_EQ(gone, (std::vector<std::string>{"10.0.0.5", "10.0.0.6"}));
        const auto& changed = std::get<InterfaceChanged>(published[2]).interface;
        EXPECT_EQ(changed.name, "vez1");
        EXPECT_EQ(changed.ip, "10.77.0.2");
        EXPECT_TRUE(restarts.try_recv()) << "restart also when re-selecting";
        EXPECT_FALSE(restarts.try_recv());
        EXPECT_EQ(saved_interface(), "vez1");
        // Deleting the file makes the next round prove that re-selecting writes it again.
        std::filesystem::remove(data_home / "ve-zirezuzira" / "config.json");
        // Each successful selection raises the generation by one, also when the interface stays
        // the same: 1 after round 0, 2 after round 1.
        EXPECT_EQ(app->selection_generation.load(), static_cast<std::uint64_t>(round + 1));
    }

    // The loop ended by deleting the file, so one more selection is needed to write it before
    // load_config reads it back.
    select("vez1");
    const auto saved = config::load_config();
    EXPECT_EQ(saved.channel_names.at("KV8-A").at(2), "Kick");
}

// Any of the racing selections may end last. What must hold is that the active name, its address,
// the saved file and the last announcement all describe the same one.
TEST_F(InterfaceSelectionTest, ConcurrentSelectionsEndConsistent) {
    add_links();
    auto restarts = app->restart_signal.subscribe();
    EventRecorder events(*app);
    std::vector<std::future<Result<>>> pending;
    constexpr int kSelections = 24;
    for (int i = 0; i < kSelections; ++i) {
        // The lambda captures nothing and takes its arguments by value, so the coroutine frame
        // owns them for as long as it is suspended.
        auto task = [](std::shared_ptr<state::AppState> s,
                       std::string name) -> boost::asio::awaitable<std::optional<Result<>>> {
            co_return co_await state::set_interface(std::move(s), std::move(name));
        };
        // i is captured by value because the loop changes it while earlier threads may not have
        // read it yet. Even numbers choose vez0 and odd ones vez1, 12 each.
        pending.push_back(std::async(std::launch::async, [&, i] {
            return *runtime->run(task(app, i % 2 ? "vez1" : "vez0"));
        }));
    }
    // get() waits for each selection, so the state read below no longer changes.
    for (auto& p : pending) EXPECT_TRUE(p.get().ok());

    const auto active = app->active_interface_name();
    ASSERT_TRUE(active);
    const auto expected_ip = *active == "vez0" ? "10.77.0.1" : "10.77.0.2";
    EXPECT_EQ(app->active_interface_ip(), boost::asio::ip::make_address_v4(expected_ip));
    EXPECT_EQ(saved_interface(), active) << "the file names the selection that ended last";

    std::string last_announced;
    int announced = 0;
    for (const auto& e : events.take()) {
        if (auto* c = std::get_if<InterfaceChanged>(&e)) {
            last_announced = c->interface.name;
            ++announced;
        }
    }
    // No announcement may be merged or lost, even when neighbouring selections choose the same
    // interface.
    EXPECT_EQ(announced, kSelections);
    EXPECT_EQ(last_announced, *active);
    // With 24 signals and room for 16, the subscriber sees a lagged result reporting 8 missed and
    // then 16 single ones, which add up to 24.
    std::uint64_t restart_count = 0;  // the restart channel keeps 16; older ones show as missed
    while (auto r = restarts.try_recv()) restart_count += r->lagged() ? r->missed() : 1;
    EXPECT_EQ(restart_count, static_cast<std::uint64_t>(kSelections));
    EXPECT_EQ(app->selection_generation.load(), static_cast<std::uint64_t>(kSelections));
}

// An update carries the generation it was started under. If that number is no longer current, the
// device belongs to the previous network and must not enter the registry.
TEST_F(InterfaceSelectionTest, UpdateStartedUnderThePreviousSelectionLeavesNoGhost) {
    add_links();
    ASSERT_TRUE(select("vez0").ok());
    const auto before_switch = app->selection_generation.load();
    ASSERT_TRUE(select("vez1").ok());

    // A discovery add that resolved on vez0 and lands only now.
    run(state::upsert_device(app, discovered_converter("10.77.0.9"), before_switch));
    EXPECT_TRUE(app->get_devices().empty());

    // The same device with the current generation is stored, so the drop above was due to the
    // number and not to the record.
    run(state::upsert_device(app, discovered_converter("10.77.0.9"),
                             app->selection_generation.load()));
    EXPECT_EQ(app->get_devices().size(), 1u);
}

}  // namespace
}  // namespace vez::test
