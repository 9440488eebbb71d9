#pragma once
// The desktop window shell: one GTK window with a WebKitGTK view that shows the embedded client
// from the app origin. Built from the application context and the builder's registrations; its
// event loop owns the main thread until the window is closed, which ends the process.

#include <signal.h>

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "base/result.hpp"
#include "shell/app_context.hpp"
#include "shell/window_commands.hpp"

namespace vez::shell {

struct ShellBuilder {
    UrlOpener url_opener;                            // the URL-opening plug-in
    std::shared_ptr<state::AppState> managed_state;  // what the commands work on
    std::function<void()> setup;                     // run once the main window exists
    std::function<bool(const CommandContext&, Invocation&)> command_handler;
    boost::asio::any_io_executor runtime;  // where the commands run
};

class Shell {
  public:
    // Fails when the display cannot be opened. From here on SIGINT and SIGTERM end the process
    // once the event loop runs.
    static Result<std::unique_ptr<Shell>> build(ShellBuilder builder, ApplicationContext context);

    // Runs the event loop on this thread: creates the main window, runs the start-up hook, shows
    // the page, and ends the process when the window is closed or SIGINT or SIGTERM arrives.
    // `end_signals`, blocked on this thread until now, are taken here again; threads started
    // earlier keep them blocked.
    [[noreturn]] void run(const sigset_t& end_signals);

    ~Shell();

    struct Window;

  private:
    Shell(ShellBuilder builder, ApplicationContext context);
    void show_page();

    ShellBuilder builder_;
    ApplicationContext context_;
    CommandContext commands_;
    std::unique_ptr<Window> window_;
};

}  // namespace vez::shell
