/*
 * Opens links through GIO on the main context, whichever thread asks. The request crosses GLib's C
 * interface as a raw pointer, and the callback reports the outcome and frees it.
 */
#include "shell/url_opener.hpp"

#include <gio/gio.h>

#include <memory>

#include "log/log.hpp"
#include "log/targets.hpp"

namespace vez::shell {

namespace {

struct OpenRequest {
    std::string url;
    std::function<void(Result<>)> done;
};

gboolean open_on_main_thread(gpointer data) {
    // Takes ownership back, so the request is freed on both outcomes.
    std::unique_ptr<OpenRequest> request(static_cast<OpenRequest*>(data));
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(request->url.c_str(), nullptr, &error)) {
        request->done(Result<>::success());
    } else {
        std::string text = error ? error->message : "no handler for the link";
        if (error) {
            text += " (error " + std::to_string(error->code) + ")";
            g_error_free(error);
        }
        request->done(Result<>::failure(std::move(text)));
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

UrlOpener default_url_opener() {
    return [](std::string url, std::function<void(Result<>)> done) {
        // Null means the default main context. A caller that already owns it gets the callback run
        // at once, so `done` may be called before this returns; otherwise the call is queued.
        g_main_context_invoke(nullptr, open_on_main_thread,
                              new OpenRequest{std::move(url), std::move(done)});
    };
}

void hand_to_desktop(std::string url) {
    VEZ_INFO(log::targets::main, "Handing link to the desktop", {"url", log::display(url)});
    // The lambda keeps its own copy of the URL because it may run after this function has
    // returned.
    default_url_opener()(url, [url](Result<> opened) {
        if (!opened) {
            VEZ_WARN(log::targets::main, "No handler opened the link", {"url", log::display(url)},
                     {"error", log::display(opened.error())});
        }
    });
}

}  // namespace vez::shell
