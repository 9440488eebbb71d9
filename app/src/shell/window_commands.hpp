#pragma once
// The window commands: the native operations the page in the program's own window may invoke.
// `dispatch_command` only matches the name and starts the command's task on the async runtime;
// the task decodes the arguments, runs the command and sends the one answer.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "base/result.hpp"

namespace vez::state {
class AppState;
}

namespace vez::shell {

// One answer: on success `json` is the result's JSON text ("null" for none); on failure it is
// the error text, which the page receives as a string.
struct Answer {
    bool ok = false;
    std::string json;
};

// Takes exactly one answer; may be called from any thread.
using Reply = std::function<void(Answer)>;

// Hands a URL to the system's handler for links and reports the outcome through `done`.
using UrlOpener = std::function<void(std::string url, std::function<void(Result<>)> done)>;

struct Invocation {
    std::string command;
    std::string args_json;  // the arguments object as JSON text
    Reply reply;
};

// What the shell gives every command: its managed state, its URL-opening plug-in and the
// runtime the tasks run on.
struct CommandContext {
    std::shared_ptr<state::AppState> state;
    UrlOpener open_url;
    boost::asio::any_io_executor runtime;
};

// What the page's command bridge hands every invocation to: true when it took the invocation,
// false to have the bridge answer with the unknown-command error.
using CommandHandler = std::function<bool(Invocation&)>;

// True when the name is one of the five commands: the invocation has then been moved into a
// task that answers it. False leaves the invocation, unanswered, to the caller.
bool dispatch_command(const CommandContext& context, Invocation& invocation);

// The shell's own answer to a name that no handler took.
std::string unknown_command_error(std::string_view command);

}  // namespace vez::shell
