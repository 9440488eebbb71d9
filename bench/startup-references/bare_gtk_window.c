// Start-up reference: the least a GTK 3 program does before its window is on the screen. It
// opens the display, shows an empty 1400 x 800 window and runs the event loop until it is ended.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare GTK window");
    gtk_window_set_default_size(GTK_WINDOW(window), 1400, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
