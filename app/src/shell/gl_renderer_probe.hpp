#pragma once
// Which GL renderer the web engine gets on this display: the name the driver gives itself
// (GL_RENDERER), read from a context made on the same EGL display the engine uses.

#include <optional>
#include <string>

#include <gdk/gdk.h>

namespace vez::shell {

// None when the display offers no GL at all (no EGL library, no EGL for this kind of display, or
// no context to be had). Main thread; costs one context made and dropped, which is most of it.
std::optional<std::string> probe_gl_renderer(GdkDisplay* display);

}  // namespace vez::shell
