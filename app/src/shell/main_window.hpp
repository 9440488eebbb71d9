#pragma once
// The one main window: its web view, where the view keeps its data, and what it may navigate to.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "shell/app_context.hpp"
#include "shell/command_bridge.hpp"

namespace vez::shell {

struct MainWindow {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

// Creates and shows the window, still without its web view. Closing it calls `on_close`.
MainWindow create_main_window(const ApplicationContext& context, void (*on_close)());

// Puts the web view into the window and starts loading the page. `data_dir` keeps the view's
// local storage between runs. The web engine's set-up is most of a window's start-up cost, so
// it comes after the window is on the screen.
void attach_web_view(MainWindow& window, const ApplicationContext& context,
                     const std::filesystem::path& data_dir, CommandHandler commands);

}  // namespace vez::shell
