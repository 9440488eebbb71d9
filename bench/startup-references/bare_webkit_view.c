// Start-up reference: a GTK 3 window holding a WebKitGTK view that loads a one-line page, the
// least a web view window does. Once the page has painted it writes the wall-clock time of the
// page's first contentful paint, in milliseconds, to standard output and ends.
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static const char FIRST_PAINT[] =
    "const p = performance.getEntriesByName('first-contentful-paint')[0];"
    "return p ? performance.timeOrigin + p.startTime : 0;";

static gboolean ask(gpointer view);

static void answered(GObject* view, GAsyncResult* result, gpointer unused) {
    (void)unused;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, NULL);
    const double paint = value ? jsc_value_to_double(value) : 0;
    if (value) g_object_unref(value);
    if (paint > 0) {
        printf("%.3f\n", paint);
        fflush(stdout);
        gtk_main_quit();
    } else {
        g_timeout_add(20, ask, view);
    }
}

static gboolean ask(gpointer view) {
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), FIRST_PAINT, -1, NULL,
                                                   NULL, NULL, NULL, answered, NULL);
    return G_SOURCE_REMOVE;
}

static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer unused) {
    (void)unused;
    if (event == WEBKIT_LOAD_FINISHED) g_timeout_add(20, ask, view);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare WebKitGTK view");
    gtk_window_set_default_size(GTK_WINDOW(window), 1400, 800);
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>VE Zirezuzira</p>",
                              "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
