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

// Creates and shows the window and starts loading the page. `data_dir` keeps the view's local
// storage between runs. Closing the window calls `on_close`.
MainWindow create_main_window(const ApplicationContext& context,
                              const std::filesystem::path& data_dir, CommandHandler commands,
                              void (*on_close)());

}  // namespace vez::shell
