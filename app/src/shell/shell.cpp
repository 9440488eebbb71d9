#include "shell/shell.hpp"

#include <pthread.h>
#include <unistd.h>

#include <string>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "config/paths.hpp"
#include "shell/drawing_path.hpp"
#include "shell/main_window.hpp"
#include "shell/web_view_module.hpp"

namespace vez::shell {

struct Shell::Window {
    MainWindow main;
};

namespace {

// Closing the only window ends the program at once: no task is stopped in order and no static
// destructor runs while the runtime's threads still use what they guard.
[[noreturn]] void end_process() {
    ::_exit(0);
}

gboolean on_end_signal(gpointer) {
    end_process();
}

// A web view that cannot be made leaves a window that can never show anything.
[[noreturn]] void fail(std::string_view product, const std::string& error) {
    const std::string line = "error while running " + std::string(product) + ": " + error + "\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(101);
}

}  // namespace

Shell::Shell(ShellBuilder builder, ApplicationContext context)
    : builder_(std::move(builder)),
      context_(context),
      commands_{builder_.managed_state, builder_.url_opener, builder_.runtime} {}

Shell::~Shell() = default;

Result<std::unique_ptr<Shell>> Shell::build(ShellBuilder builder, ApplicationContext context) {
    // A library may have started a thread of its own before the termination signals were
    // blocked, so they get a handler of their own, which hands them to the event loop (from its
    // start on) whichever thread takes them.
    for (int signal : {SIGINT, SIGTERM}) g_unix_signal_add(signal, on_end_signal, nullptr);
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return Result<std::unique_ptr<Shell>>::failure(std::string("cannot open display ") +
                                                       (display && *display ? display : "(unset)"));
    }
    // The web view's module is loaded only later; a missing one is found out now.
    if (const auto module = web_view_module_path(); !module) {
        return Result<std::unique_ptr<Shell>>::failure(module.error());
    }
    return Result<std::unique_ptr<Shell>>::success(
        std::unique_ptr<Shell>(new Shell(std::move(builder), context)));
}

void Shell::run(const sigset_t& end_signals) {
    pthread_sigmask(SIG_UNBLOCK, &end_signals, nullptr);

    // When the loop starts the window is made and shown, and the start-up hook runs right after
    // it, on this thread. The web view follows once the window has had its first frame: loading
    // the web engine and setting it up is what takes long, and nothing the hook does waits for
    // the page.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* shell = static_cast<Shell*>(data);
            shell->window_ = std::make_unique<Window>(
                Window{create_main_window(shell->context_, [] { end_process(); })});
            if (shell->builder_.setup) shell->builder_.setup();
            g_idle_add(
                [](gpointer data) -> gboolean {
                    static_cast<Shell*>(data)->show_page();
                    return G_SOURCE_REMOVE;
                },
                shell);
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
    end_process();
}

void Shell::show_page() {
    const auto module = web_view_module_path();
    if (!module) fail(context_.product_name, module.error());
    auto attach = load_web_view_module(module.value());
    if (!attach) fail(context_.product_name, attach.error());
    CommandHandler commands = [this](Invocation& invocation) {
        return builder_.command_handler(commands_, invocation);
    };
    // After the module is loaded: the probe then finds the GL library already there.
    const DrawingPath drawing_path = choose_drawing_path(gdk_display_get_default());
    attach.value()(window_->main, context_, config::app_data_dir() / "webview", std::move(commands),
                   drawing_path);
}

}  // namespace vez::shell
