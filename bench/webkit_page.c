/* The built page (ui/dist, or a variant of it) in a bare WebKitGTK window, served from a custom
 * scheme like the shell serves it and under the shell's web-process settings (no JIT, the same
 * memory-pressure settings and cache model), but without the shell, the core or the bridge: the
 * page runs its in-page simulation. Set beside bench/webkit_floor.c, it tells the page's own
 * memory from what the app adds around it, and variants of the page tell what each part costs.
 *   vorn_webkit_page DIR [--hide] [--eval SCRIPT]
 * Prints the monotonic time (µs) of "load finished" on stdout; with --eval, then the script's
 * result as a string (a line). --hide hides the window once loaded, as the main window is while
 * a timer runs. Runs until killed. */
#include <stdio.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char* root;
static const char* script;
static gboolean hide;
static GtkWidget* window;

static void on_request(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path == NULL || path[0] == '\0' || strcmp(path, "/") == 0) path = "/index.html";
  gchar* file = g_build_filename(root, path, NULL);
  gchar* body = NULL;
  gsize length = 0;
  GError* error = NULL;
  if (strstr(path, "..") != NULL || !g_file_get_contents(file, &body, &length, &error)) {
    if (error == NULL) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  const char* type = g_str_has_suffix(path, ".js")    ? "text/javascript"
                     : g_str_has_suffix(path, ".css") ? "text/css"
                                                      : "text/html";
  GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)length, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)length, type);
  g_object_unref(stream);
  g_free(file);
}

static void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  (void)data;
  GError* error = NULL;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != NULL) {
    gchar* text = jsc_value_to_string(value);
    printf("%s\n", text);
    g_free(text);
    g_object_unref(value);
  } else {
    printf("error: %s\n", error->message);
    g_error_free(error);
  }
  fflush(stdout);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  printf("%" G_GINT64_FORMAT "\n", g_get_monotonic_time());
  fflush(stdout);
  if (script != NULL) webkit_web_view_evaluate_javascript(view, script, -1, NULL, NULL, NULL, on_evaluated, NULL);
  if (hide) gtk_widget_hide(window);
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--hide") == 0)
      hide = TRUE;
    else if (strcmp(argv[i], "--eval") == 0 && i + 1 < argc)
      script = argv[++i];
    else
      root = argv[i];
  }
  if (root == NULL) {
    fprintf(stderr, "usage: %s DIR [--hide] [--eval SCRIPT]\n", argv[0]);
    return 2;
  }
  g_setenv("JSC_useJIT", "0", FALSE);
  if (!gtk_init_check(NULL, NULL)) return 1;
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 100);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.2);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.4);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 30.0);
  WebKitWebContext* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, NULL));
  webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "page", on_request, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "page");

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Page");
  gtk_window_set_default_size(GTK_WINDOW(window), 380, 640);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "page://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
