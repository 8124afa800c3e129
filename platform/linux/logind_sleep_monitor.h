#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "platform/platform.h"

namespace vorn {

// logind's PrepareForSleep(bool) signal (org.freedesktop.login1.Manager on the system bus, at
// /org/freedesktop/login1), from the bus name's owner only. The monitor has its own connection,
// so losing the bus never ends the process; without a bus (none, or refused) it does nothing.
//
// Threading: open, watch and the destructor on one thread; `onChange` runs on the GLib main
// context that was that thread's default when `watch` was called.
class LogindSleepMonitor final : public SleepMonitor {
 public:
  // Connects to the system bus ($DBUS_SYSTEM_BUS_ADDRESS or the standard socket). Never fails:
  // `unavailable()` then holds the reason.
  static std::unique_ptr<LogindSleepMonitor> open();

  ~LogindSleepMonitor() override;
  LogindSleepMonitor(const LogindSleepMonitor&) = delete;
  LogindSleepMonitor& operator=(const LogindSleepMonitor&) = delete;

  void watch(std::function<void(bool sleeping)> onChange) override;

  // Empty while connected; otherwise why the monitor stays silent.
  const std::string& unavailable() const { return unavailable_; }

 private:
  struct ConnectionUnref {
    void operator()(GDBusConnection* c) const { g_object_unref(c); }
  };

  LogindSleepMonitor(GDBusConnection* connection, std::string unavailable);
  static void onSignal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                       const gchar* signal, GVariant* parameters, gpointer self);

  std::unique_ptr<GDBusConnection, ConnectionUnref> connection_;
  std::string unavailable_;
  guint subscription_ = 0;
  std::function<void(bool)> onChange_;
};

}  // namespace vorn
