/*
 * Waits for the page's first finished load, reads the script file, runs it in the page and saves
 * the outcome as JSON. One heap-allocated Probe is the user data of both callbacks, carrying the
 * path and the flag that limits the script to one run.
 */
#include "shell/test_probe.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "json/writer.hpp"

namespace vez::shell {

namespace {

struct Probe {
    std::string path;
    bool ran = false;
};

void write_result(const Probe& probe, const std::string& json) {
    const std::string temporary = probe.path + ".result.tmp";
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // rename puts it under its final name; a reader waiting for that name does not see half a
    // result.
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << json << '\n';
    std::error_code ignored;
    std::filesystem::rename(temporary, probe.path + ".result", ignored);
}

void on_finished(GObject* view, GAsyncResult* result, gpointer data) {
    const auto* probe = static_cast<Probe*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    std::string json;
    if (value) {
        char* text = jsc_value_to_json(value, 0);
        // A value with no JSON form, such as undefined from a script that returns nothing, is
        // recorded as null.
        json = text ? text : "null";
        g_free(text);
        g_object_unref(value);
    } else {
        json::Writer<std::string> writer(json);
        writer.begin_object();
        writer.key("probe_error").string(error ? error->message : "no result");
        writer.end_object();
    }
    if (error) g_error_free(error);
    write_result(*probe, json);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    if (event != WEBKIT_LOAD_FINISHED || probe->ran) return;
    // Set before the asynchronous call, so another load finishing while the script still runs does
    // not start it again.
    probe->ran = true;
    std::ifstream in(probe->path, std::ios::binary);
    const std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, "probe.js", nullptr,
        on_finished, probe);
}

}  // namespace

void install_test_probe(WebKitWebView* view) {
    const char* path = std::getenv("VE_ZIREZUZIRA_TEST_PROBE");
    if (!path || !*path) return;
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), new Probe{path});
}

}  // namespace vez::shell
