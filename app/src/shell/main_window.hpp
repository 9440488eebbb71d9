#pragma once
// The one main window. It is shown before its web view exists (see web_view.hpp): the window is
// on the screen and the start-up hook has run while the web engine is still being set up.

#include <gtk/gtk.h>

#include "shell/app_context.hpp"

namespace vez::shell {

struct MainWindow {
    GtkWidget* window = nullptr;
    GtkWidget* view = nullptr;  // the web view, once attached
};

// Creates and shows the window, still without its web view. Closing it calls `on_close`.
MainWindow create_main_window(const ApplicationContext& context, void (*on_close)());

}  // namespace vez::shell
