#include "platform/linux/gio_link_opener.h"

#include <memory>
#include <string>

#include <gio/gio.h>

namespace vorn {

Status GioLinkOpener::open(std::string_view url) {
  const std::string text(url);
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw)) {
    std::unique_ptr<GError, void (*)(GError*)> error(raw, g_error_free);
    return fail(AppError::other(error ? error->message : "the link could not be opened"));
  }
  return ok();
}

}  // namespace vorn
