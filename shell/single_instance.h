#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <glib.h>

#include "core/base/result.h"

namespace vorn::shell {

// One running instance per user, keyed on the application identifier: an exclusive lock on
// "<id>.lock" and a Unix socket "<id>.sock" in $XDG_RUNTIME_DIR (or a private per-user folder
// under /tmp when that is unset). A second launch sends "show" through the socket.
//
// Threading: acquire() runs first thing on the main thread; the listener runs on the GLib
// main loop.
class SingleInstance {
 public:
  enum class Role { Primary, Secondary };

  // Primary: this process holds the lock and listens. Secondary: the running instance was
  // told to show its main window (or could not be reached; either way this process ends).
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& appId, Role& role);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // `onShow` runs on the main loop for each "show" request. `onProbe` (test builds) answers a
  // "probe" request with one line of JSON, and `onCall` (test builds) a "call <JSON>" request,
  // given the JSON text, with one line.
  void listen(std::function<void()> onShow, std::function<std::string()> onProbe = nullptr,
              std::function<std::string(std::string_view)> onCall = nullptr);

 private:
  SingleInstance(int lockFd, int listenFd, std::filesystem::path socketPath)
      : lockFd_(lockFd), listenFd_(listenFd), socketPath_(std::move(socketPath)) {}
  static gboolean onReadable(gint fd, GIOCondition condition, gpointer self);
  void serve(int client);

  int lockFd_;
  int listenFd_;
  std::filesystem::path socketPath_;
  guint source_ = 0;
  std::function<void()> onShow_;
  std::function<std::string()> onProbe_;
  std::function<std::string(std::string_view)> onCall_;
};

}  // namespace vorn::shell
