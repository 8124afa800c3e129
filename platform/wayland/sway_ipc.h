#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "platform/linux/application_names.h"
#include "platform/platform.h"

namespace vorn {

// The window with the keyboard focus in a sway tree ("get_tree"); absent when the focus is on
// an empty workspace or output.
struct SwayWindow {
  std::int64_t pid = 0;
  // Wayland app_id, else the XWayland window's class.
  std::string windowClass;
  std::string title;
};
std::optional<SwayWindow> swayFocusedWindow(const nlohmann::json& tree);

// The name of the focused output in sway's "get_outputs" answer; absent when none is.
std::optional<std::string> swayFocusedOutput(const nlohmann::json& outputs);

// Asks sway at `socket` for its focused output's name at each call, on a connection of its own.
std::function<std::optional<std::string>()> swayFocusedOutputOf(std::string socket);

// One connection to sway's IPC socket ($SWAYSOCK). Requests are serialised by a lock; a
// connection that failed is opened again at the next request.
class SwayIpc {
 public:
  enum class Type : std::uint32_t { RunCommand = 0, Subscribe = 2, GetOutputs = 3, GetTree = 4 };

  // `path` empty: $SWAYSOCK. Fails when it is unset or nothing listens there.
  static Result<std::unique_ptr<SwayIpc>> connect(std::string path = {});
  ~SwayIpc();

  Result<nlohmann::json> request(Type type, const std::string& payload = {});
  // After a Subscribe request: blocks until sway sends the next event; fails when the
  // connection ends (also when another thread calls interrupt()).
  Status nextEvent();
  // Ends a blocking nextEvent() from another thread; the connection is then closed.
  void interrupt();

 private:
  explicit SwayIpc(std::string path) : path_(std::move(path)) {}
  Status open();

  std::mutex mutex_;
  std::string path_;
  int fd_ = -1;
};

// The application in front under sway: the focused node's pid (its executable from /proc),
// app_id and title. A second connection subscribes to window and workspace events; the tree is
// asked for again only after one of them (or while that subscription is down).
//
// Threading: any thread.
class SwayForegroundApp final : public ForegroundApp {
 public:
  ~SwayForegroundApp() override;
  static Result<std::unique_ptr<SwayForegroundApp>> open(std::string socketPath = {});

  std::optional<ForegroundOwner> foregroundOwner() override;
  Capability capability() override;
  // The focused window as sway describes it, for callers that want its title.
  std::optional<SwayWindow> focusedWindow();

 private:
  explicit SwayForegroundApp(std::unique_ptr<SwayIpc> ipc) : ipc_(std::move(ipc)) {}
  void follow(std::unique_ptr<SwayIpc> events);

  std::unique_ptr<SwayIpc> ipc_;
  std::unique_ptr<SwayIpc> events_;
  std::thread watcher_;
  // Set by every event: the cached window may be out of date.
  std::atomic<bool> stale_{true};
  std::atomic<bool> watcherDown_{false};
  std::mutex mutex_;
  std::optional<SwayWindow> cached_;
  ApplicationNames names_;
  bool lost_ = false;
};

}  // namespace vorn
