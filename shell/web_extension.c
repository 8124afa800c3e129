/* Loaded by WebKit into each of the app's web processes (from web-extensions/ beside the
 * program). The web processes run on the C library's allocator (see the shell's web-process
 * environment), and WebKit then neither watches their memory nor gives its free pages back: the
 * shell asks for that with a "vorn.trim" message once a page is out of sight and settled. */
#include <malloc.h>

#include <webkit2/webkit-web-extension.h>

static gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer data) {
  (void)page;
  (void)data;
  if (g_strcmp0(webkit_user_message_get_name(message), "vorn.trim") != 0) return FALSE;
  const gboolean released = malloc_trim(0) != 0;
  webkit_user_message_send_reply(message, webkit_user_message_new("vorn.trim", g_variant_new_boolean(released)));
  return TRUE;
}

static void on_page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer data) {
  (void)extension;
  (void)data;
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
}
