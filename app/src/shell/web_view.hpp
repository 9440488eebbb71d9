#pragma once
// The main window's web view: the page of the app origin with the command bridge, kept on that
// origin. This code, and the web engine it uses, live in a module of their own that the program
// loads once its window is shown (web_view_module.hpp): loading and relocating the engine's
// libraries is most of what a web view window costs before its first frame.

#include <filesystem>

#include "shell/app_context.hpp"
#include "shell/drawing_path.hpp"
#include "shell/main_window.hpp"
#include "shell/window_commands.hpp"

namespace vez::shell {

// Puts the web view into the window and starts loading the page. `data_dir` keeps the view's
// local storage between runs; `drawing_path` is how the view draws (drawing_path.hpp).
void attach_web_view(MainWindow& window, const ApplicationContext& context,
                     const std::filesystem::path& data_dir, CommandHandler commands,
                     DrawingPath drawing_path);

}  // namespace vez::shell

// The module's entry, found by name: attach_web_view.
extern "C" [[gnu::visibility("default")]] void vez_attach_web_view(
    vez::shell::MainWindow& window, const vez::shell::ApplicationContext& context,
    const std::filesystem::path& data_dir, vez::shell::CommandHandler commands,
    vez::shell::DrawingPath drawing_path);
