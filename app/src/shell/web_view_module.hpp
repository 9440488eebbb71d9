#pragma once
// Where the main window's web view comes from: a module beside the program's executable (the
// build folder) or in the program's private library folder (an installed program), loaded once
// the window is on the screen and the start-up hook has run, so that the web engine's libraries
// are not loaded and relocated before the window exists.

#include <array>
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

// The places the module may be for an executable in `executable_dir`, in the order they are
// tried: beside it, then the private library folder that the install rules put it in.
std::array<std::filesystem::path, 2> web_view_module_candidates(
    const std::filesystem::path& executable_dir);

// The first candidate that can be read; fails naming every place it looked at.
Result<std::filesystem::path> find_web_view_module(const std::filesystem::path& executable_dir);

// find_web_view_module for the running executable.
Result<std::filesystem::path> web_view_module_path();

// Fails, with the loader's text, when the module or a library it needs cannot be loaded.
Result<AttachWebView> load_web_view_module(const std::filesystem::path& module);

}  // namespace vez::shell
