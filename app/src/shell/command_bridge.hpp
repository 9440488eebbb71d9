#pragma once
// The page's way to the window commands: a global `__VEZ_SHELL__` whose invoke(command, args)
// returns a promise of the command's result, or rejects with its error text.
//
// Only documents of the app origin in the top frame get the global. The message channel behind
// it lives in a script world of its own, which no page script can enter: a frame, or a page of
// any other origin, has no way to send it an invocation.

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "shell/window_commands.hpp"

namespace vez::shell {

// Gives every invocation to `handle`; a false result is answered with the shell's
// unknown-command error. `view` is the view whose pages may invoke; both must outlive the bridge.
// `compositing` is false when the view draws its page without accelerated compositing; the
// global says so to the page.
void install_command_bridge(WebKitUserContentManager* content, WebKitWebView* view,
                            CommandHandler handle, bool compositing);

// The page's answer as the bridge sends it: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
std::string answer_envelope(const Answer& answer);

}  // namespace vez::shell
