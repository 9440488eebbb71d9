/*
 * Decodes the application's PNG icon, then creates the top-level GTK window, dresses it from the
 * configuration and pushes it out to the display. The returned struct carries the window pointer
 * with a null view, which is filled in later.
 */
#include "shell/main_window.hpp"

#include <string>

namespace vez::shell {

namespace {

GdkPixbuf* icon_of(const ApplicationContext& context) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* icon = nullptr;
    if (gdk_pixbuf_loader_write(loader, context.icon_png.data(), context.icon_png.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        // The loader owns this pixbuf, so a reference is taken before the loader goes; the caller
        // releases it. Data that fails to decode leaves null, and the window has no icon of its
        // own.
        icon = gdk_pixbuf_loader_get_pixbuf(loader);
        if (icon) g_object_ref(icon);
    }
    g_object_unref(loader);
    return icon;
}

}  // namespace

MainWindow create_main_window(const ApplicationContext& context, void (*on_close)()) {
    const WindowConfig& config = context.window;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const std::string title(config.title);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    if (GdkPixbuf* icon = icon_of(context)) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }
    // The callback travels as the signal's user data, so the lambda captures nothing and converts
    // to a plain C handler.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer close) {
                         reinterpret_cast<void (*)()>(close)();
                     }),
                     reinterpret_cast<gpointer>(on_close));
    gtk_widget_show(window);
    // On the screen now, not when the loop next runs: the start-up hook comes first.
    gdk_display_flush(gtk_widget_get_display(window));
    return {window, nullptr};
}

}  // namespace vez::shell
