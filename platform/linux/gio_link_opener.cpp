#include "platform/linux/gio_link_opener.h"

#include <memory>
#include <string>

#include <gio/gio.h>

namespace vorn {

Status GioLinkOpener::open(std::string_view url) {
  const std::string text(url);
  std::unique_ptr<GAppLaunchContext, void (*)(gpointer)> context(g_app_launch_context_new(), g_object_unref);
  for (const auto& [name, value] : leftOut_) {
    const char* current = g_getenv(name.c_str());
    if (current != nullptr && value == current) g_app_launch_context_unsetenv(context.get(), name.c_str());
  }
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), context.get(), &raw)) {
    std::unique_ptr<GError, void (*)(GError*)> error(raw, g_error_free);
    return fail(AppError::other(error ? error->message : "the link could not be opened"));
  }
  return ok();
}

}  // namespace vorn
