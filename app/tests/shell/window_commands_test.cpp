// The window commands as the bridge hands them over: which names are taken, how arguments are
// decoded, the link rule of cmd_open_external, and the answers' form.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "shell/command_bridge.hpp"
#include "shell/window_commands.hpp"
#include "state/app_state.hpp"

namespace {

using namespace std::chrono_literals;
using vez::shell::Answer;

// Runs commands against a real state object, with an executor served by a single worker thread and
// an opener that records links instead of opening them. Each test gets its own instance, so
// recorded links and the chosen interface don't carry over.
class WindowCommands : public ::testing::Test {
  protected:
    WindowCommands() : worker_([this] { runtime_.run(); }) {}
    // The worker has to be joined before the members it uses are destroyed. Releasing the guard
    // and stopping the context makes run() return, so join() can't wait forever on an idle loop.
    ~WindowCommands() override {
        work_.reset();
        runtime_.stop();
        worker_.join();
    }

    // Runs one invocation; nullopt when the dispatcher did not take it.
    std::optional<Answer> invoke(const std::string& command, const std::string& args) {
        // The promise is shared with the callback, so it still exists if the answer comes after
        // this function has returned.
        auto answer = std::make_shared<std::promise<Answer>>();
        vez::shell::Invocation invocation{command, args,
                                          [answer](Answer a) { answer->set_value(std::move(a)); }};
        vez::shell::CommandContext context{state_, opener(), runtime_.get_executor()};
        if (!vez::shell::dispatch_command(context, invocation)) return std::nullopt;
        auto future = answer->get_future();
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready) << command;
        return future.get();
    }

    // Answers at once, with success as long as open_error_ is empty and otherwise with that text.
    // The link is recorded before done is called, so a test finds it in opened_ once invoke() has
    // returned.
    vez::shell::UrlOpener opener() {
        return [this](std::string url, std::function<void(vez::Result<>)> done) {
            opened_.push_back(url);
            done(open_error_.empty() ? vez::Result<>::success()
                                     : vez::Result<>::failure(open_error_));
        };
    }

    std::shared_ptr<vez::state::AppState> state_ = vez::state::AppState::create();
    std::vector<std::string> opened_;  // only touched from the runtime's one worker
    std::string open_error_;

  private:
    boost::asio::io_context runtime_;
    // Keeps run() from returning while no command is queued.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
        boost::asio::make_work_guard(runtime_);
    // Declared last so that the context and its guard exist before the thread starts to use them.
    std::thread worker_;
};

// Command names are compared exactly: other letter case, a blank at either end or a missing letter
// means the dispatcher doesn't take the command, and invoke() gives nullopt.
TEST_F(WindowCommands, OnlyTheFiveExactNamesAreTaken) {
    for (const char* name : {"CMD_GET_STATE", "cmd_get_state ", " cmd_get_state", "cmd_get_stat",
                             "get_state", "cmd_get_config", ""}) {
        EXPECT_FALSE(invoke(name, "{}")) << '"' << name << '"';
    }
    EXPECT_EQ(invoke("cmd_get_devices", "{}")->json, "[]");
    const std::string state = invoke("cmd_get_state", "{}")->json;
    // Only the start and end are compared, because the interfaces in between depend on the machine
    // running the test.
    EXPECT_TRUE(state.starts_with(R"({"devices":[],"interfaces":[)")) << state;
    EXPECT_TRUE(state.ends_with(R"(],"active_interface":null})")) << state;
    const auto interfaces = invoke("cmd_list_interfaces", "{}");
    EXPECT_TRUE(interfaces->ok && interfaces->json.starts_with("[")) << interfaces->json;
}

// A null argument object counts as one without entries, so it reports a missing argument, whereas
// a null value for ifaceName reports the wrong type. The key has to match exactly.
TEST_F(WindowCommands, ArgumentsAreDecodedBeforeTheBodyRuns) {
    const std::string prefix = "invalid arguments for command cmd_set_interface: ";
    struct Case {
        const char* args;
        std::string error;
    };
    const Case cases[] = {
        {"{}", prefix + "missing argument ifaceName"},
        {"null", prefix + "missing argument ifaceName"},
        {R"({"iface":"x"})", prefix + "missing argument ifaceName"},
        {R"({"ifaceName":7})", prefix + "argument ifaceName must be a string"},
        {R"({"ifaceName":null})", prefix + "argument ifaceName must be a string"},
        {R"({"ifaceName":["x"]})", prefix + "argument ifaceName must be a string"},
    };
    for (const Case& c : cases) {
        const auto answer = invoke("cmd_set_interface", c.args);
        EXPECT_FALSE(answer->ok) << c.args;
        EXPECT_EQ(answer->json, c.error) << c.args;
    }
    // None of the refused calls may have chosen an interface.
    EXPECT_FALSE(state_->snapshot().active_interface);

    // An extra key is ignored. This call passes decoding, so its error comes from the command
    // itself and lacks the prefix.
    const auto unknown = invoke("cmd_set_interface", R"({"other":1,"ifaceName":"gone0"})");
    EXPECT_FALSE(unknown->ok);
    EXPECT_EQ(unknown->json, "Interface 'gone0' not found");
    EXPECT_EQ(invoke("cmd_open_external", "{}")->json,
              "invalid arguments for command cmd_open_external: missing argument url");
}

TEST_F(WindowCommands, OnlyHttpAndHttpsLinksReachTheOpener) {
    for (const char* url : {"https://x", "http://x", "http://", "https://a b?c=$(id)&d='e'"}) {
        const auto answer =
            invoke("cmd_open_external", std::string(R"({"url":)") + '"' + url + "\"}");
        EXPECT_TRUE(answer->ok) << url;
        EXPECT_EQ(answer->json, "null");
    }
    EXPECT_EQ(opened_, (std::vector<std::string>{"https://x", "http://x", "http://",
                                                 "https://a b?c=$(id)&d='e'"}));
    // Emptied so that the check after the loop sees just the refused links.
    opened_.clear();
    for (const char* url :
         {"HTTPS://x", " http://x", "mailto:x", "file:///etc/passwd", "ftp://x", "http:/x", ""}) {
        const auto answer =
            invoke("cmd_open_external", std::string(R"({"url":)") + '"' + url + "\"}");
        EXPECT_FALSE(answer->ok) << url;
        EXPECT_EQ(answer->json, std::string("refusing to open non-http(s) URL: ") + url);
    }
    EXPECT_TRUE(opened_.empty());

    // From here the opener fails, and its text has to come back as the command's error without any
    // addition.
    open_error_ = "Operation not supported (error 15)";
    const auto failed = invoke("cmd_open_external", R"({"url":"http://x"})");
    EXPECT_FALSE(failed->ok);
    EXPECT_EQ(failed->json, open_error_);
}

// A successful answer is already JSON and is inserted as it is, so an array stays an array. An
// error is plain text and has to be quoted and escaped, or its quotes and line breaks would break
// the envelope.
TEST(AnswerEnvelope, SuccessCarriesTheJsonAndFailureTheTextAsAString) {
    EXPECT_EQ(vez::shell::answer_envelope({true, "null"}), R"({"ok":true,"value":null})");
    EXPECT_EQ(vez::shell::answer_envelope({true, R"([{"a":1}])"}),
              R"({"ok":true,"value":[{"a":1}]})");
    EXPECT_EQ(vez::shell::answer_envelope({false, "bad \"x\"\n"}),
              R"({"ok":false,"error":"bad \"x\"\n"})");
}

}  // namespace
