#pragma once
// How the web view draws its page: with the web engine's hardware acceleration (its default), or
// without it where GL would only be rendered in software. Composited in software, a page that
// changes with every meter reading keeps several cores busy for what a plain software paint
// draws at a fraction of the cost, and looks the same.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gdk/gdk.h>

namespace vez::shell {

enum class DrawingPath {
    EngineDefault,  // leave the web engine's own policy (and its environment variables) alone
    Software,       // hardware acceleration off
};

struct DrawingPathChoice {
    DrawingPath path;
    std::optional<std::string> renderer;  // the GL renderer found; none when GL is unavailable
    std::string_view decided_by;          // "GL renderer", "no GL", or the environment variable
};

// Whether a GL renderer's name is one that rasterises on the CPU.
bool is_software_renderer(std::string_view renderer);

// The web engine's own switches, as it reads them: set to anything but "0", they decide, and the
// machine is not looked at.
inline constexpr const char* DISABLE_COMPOSITING_VARIABLE = "WEBKIT_DISABLE_COMPOSITING_MODE";
inline constexpr const char* FORCE_COMPOSITING_VARIABLE = "WEBKIT_FORCE_COMPOSITING_MODE";

// The choice from the two variables' values (null: unset) and, when neither decides, from the
// renderer that `probe_renderer` finds (none: GL is unavailable).
DrawingPathChoice decide_drawing_path(
    const char* disable_compositing, const char* force_compositing,
    const std::function<std::optional<std::string>()>& probe_renderer);

// Whether the view composites its page: not on the software path, nor where the engine's own
// switch (`disable_compositing`, the variable's value or null) turned compositing off.
bool view_composites(DrawingPath path, const char* disable_compositing);

// Decides for the web view on `display` from this process's environment and the machine's GL,
// and logs the choice. Main thread; once, before the web view is made.
DrawingPath choose_drawing_path(GdkDisplay* display);

}  // namespace vez::shell
