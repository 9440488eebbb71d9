/*
 * Builds the web view and its context, fits them with the asset scheme, the command bridge and the
 * navigation rules, and puts the view into the existing window. Everything that must observe or
 * serve the page is connected before the load starts. From then on each navigation comes back
 * through the policy handler, which lets it pass, hands it to the desktop or drops it.
 */
#include "shell/web_view.hpp"

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/asset_scheme.hpp"
#include "shell/command_bridge.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/test_probe.hpp"
#include "shell/url_opener.hpp"

namespace vez::shell {

namespace {

// The view never leaves the app origin and never opens a second window. Web links are opened
// through the window command that hands them to the system browser; mail links, which the page
// follows as plain links, go to the desktop's mail handler.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    // Response decisions are not navigation decisions, so the cast below would not fit them; FALSE
    // leaves them to the engine's default.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    const Navigation verdict = navigation_for(target);
    // A new-window request falls through even when its address is loadable: a link to an app page
    // with target="_blank" is ignored, not opened.
    if (verdict == Navigation::Load && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    if (verdict == Navigation::HandToDesktop) hand_to_desktop(std::string(target));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

void attach_web_view(MainWindow& window, const ApplicationContext& context,
                     const std::filesystem::path& data_dir, CommandHandler commands,
                     DrawingPath drawing_path) {
    const WindowConfig& config = context.window;
    const std::string data = (data_dir / "data").string();
    const std::string cache = (data_dir / "cache").string();
    WebKitWebsiteDataManager* storage =
        config.incognito
            ? webkit_website_data_manager_new_ephemeral()
            : webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                              "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(storage);
    // The context holds its own reference to the storage.
    g_object_unref(storage);
    // One page, served from memory, never navigated away from: no page or back-forward cache.
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Registered before the load below, which asks for an address on the app origin.
    register_asset_scheme(web_context, context);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    if (drawing_path == DrawingPath::Software) {
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // The context and content manager can only be set at construction, so they must be ready by
    // now.
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                       web_context, "user-content-manager", content,
                                                       "settings", settings, nullptr));
    // The environment variable counts here too: compositing may be off although the drawing path
    // is the engine's default.
    install_command_bridge(
        content, view, std::move(commands),
        view_composites(drawing_path, std::getenv(DISABLE_COMPOSITING_VARIABLE)));
    // The view keeps its own references to these three; only the local ones are dropped.
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(web_context);
    // Connected before the load, so the first navigation is judged as well.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

    // The page's viewport keeps the desktop layout: the view itself cannot shrink below this.
    gtk_widget_set_size_request(GTK_WIDGET(view), config.min_width, config.min_height);
    // The container takes over the new view's floating reference, hence no unref for the view
    // here.
    gtk_container_add(GTK_CONTAINER(window.window), GTK_WIDGET(view));
    window.view = GTK_WIDGET(view);
    install_test_probe(view);

    // `config.url` is relative to the origin: "index.html" becomes the origin plus "/index.html",
    // which the navigation rules accept.
    const std::string url = std::string(APP_ORIGIN) + "/" + std::string(config.url);
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

}  // namespace vez::shell

// C linkage keeps the symbol name unmangled, so the loader's lookup by plain text finds it. The
// signature must stay in step with the AttachWebView pointer type, since the cast after the lookup
// checks nothing.
extern "C" void vez_attach_web_view(vez::shell::MainWindow& window,
                                    const vez::shell::ApplicationContext& context,
                                    const std::filesystem::path& data_dir,
                                    vez::shell::CommandHandler commands,
                                    vez::shell::DrawingPath drawing_path) {
    vez::shell::attach_web_view(window, context, data_dir, std::move(commands), drawing_path);
}
