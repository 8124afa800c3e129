/* The floor for the shell's footprint: the smallest WebKitGTK window showing a static page,
 * sized like Vorn's main window and hiding on close like it. Prints the monotonic time (µs)
 * of "load finished" on stdout, then runs until killed. */
#include <stdio.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    printf("%" G_GINT64_FORMAT "\n", g_get_monotonic_time());
    fflush(stdout);
  }
}

static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer data) {
  (void)event;
  (void)data;
  gtk_widget_hide(widget);
  return TRUE;
}

int main(void) {
  if (!gtk_init_check(NULL, NULL)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 380, 640);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), NULL);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><head><title>Floor</title></head>"
                            "<body><h1>Floor</h1><p>A static page.</p></body></html>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
