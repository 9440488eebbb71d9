#pragma once
// Where the main window's web view comes from: a module beside the program's executable, loaded
// once the window is on the screen and the start-up hook has run, so that the web engine's
// libraries are not loaded and relocated before the window exists.

#include <filesystem>

#include "base/result.hpp"
#include "shell/drawing_path.hpp"
#include "shell/main_window.hpp"
#include "shell/window_commands.hpp"

namespace vez::shell {

inline constexpr const char* WEB_VIEW_MODULE = "ve-zirezuzira-webview.so";

using AttachWebView = void (*)(MainWindow& window, const ApplicationContext& context,
                               const std::filesystem::path& data_dir, CommandHandler commands,
                               DrawingPath drawing_path);

// The module beside the running executable.
std::filesystem::path web_view_module_path();

// Fails, with the loader's text, when the module or a library it needs cannot be loaded.
Result<AttachWebView> load_web_view_module(const std::filesystem::path& module);

}  // namespace vez::shell
