#include "platform/linux/libnotify_notifier.h"

#include <memory>

#include <libnotify/notify.h>

#include "platform/linux/session_bus.h"

namespace vorn {
namespace {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

}  // namespace

LibnotifyNotifier::LibnotifyNotifier(std::string appName)
    : initialised_(notify_init(appName.c_str()) != FALSE),
      serverSeen_(initialised_ && sessionBusOffers("org.freedesktop.Notifications")) {}

LibnotifyNotifier::~LibnotifyNotifier() {
  if (initialised_) notify_uninit();
}

Status LibnotifyNotifier::notify(const Notification& notification) {
  if (!initialised_) return fail(AppError::other("notifications are not available"));
  std::unique_ptr<NotifyNotification, GObjectUnref> n(
      notify_notification_new(notification.title.c_str(), notification.body.c_str(), "app.vorn.desktop"));
  if (notification.sound) {
    // The freedesktop sound theme's name for an incoming message; daemons without sound
    // support ignore the hint.
    notify_notification_set_hint(n.get(), "sound-name", g_variant_new_string("message-new-instant"));
  } else {
    notify_notification_set_hint(n.get(), "suppress-sound", g_variant_new_boolean(TRUE));
  }
  GError* raw = nullptr;
  if (!notify_notification_show(n.get(), &raw)) {
    std::unique_ptr<GError, GErrorFree> error(raw);
    serverSeen_ = false;
    return fail(AppError::other(error ? error->message : "the notification could not be shown"));
  }
  serverSeen_ = true;
  return ok();
}

Capability LibnotifyNotifier::capability() {
  if (initialised_ && serverSeen_) return {"libnotify", CapabilityState::Ok, ""};
  return {"libnotify", CapabilityState::Unsupported, "No notification service is running."};
}

}  // namespace vorn
