/*
 * Test doubles for the window host, the notifier and the tracker's review target. Each keeps what
 * it was asked in public fields that tests read afterwards, so no expectations are declared up
 * front. `ShotWindows` and `ShotNotifier` guard their containers with their own mutex.
 * `FakeReviewTarget` uses atomics for its flag and push counter and a mutex for its preferences.
 * `failCreate` and `failShow` turn window creation or showing into an error, so failure paths can
 * be driven.
 */
#pragma once

// Small fakes of the window host, the notifier and the tracker's review face, recording what
// the screenshot service asks of them.

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/tracker/tracker_api.h"
#include "platform/platform.h"

namespace vorn::testing {

class ShotWindows final : public WindowHost {
 public:
  struct Emitted {
    std::string label, event;
    nlohmann::ordered_json payload;
  };

  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  // Only targeted events are recorded; the broadcast `emit` above drops its payload.
  void emitTo(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex);
    emitted.push_back({std::string(label), std::string(event), payload});
  }
  void showMainWindow() override {}
  // Hiding only clears visibility, so `exists` still reports the window, unlike `destroy` below.
  void hide(std::string_view label) override {
    std::lock_guard lock(mutex);
    calls.push_back("hide " + std::string(label));
    visible.erase(std::string(label));
  }
  void destroy(std::string_view label) override {
    std::lock_guard lock(mutex);
    calls.push_back("destroy " + std::string(label));
    visible.erase(std::string(label));
    created.erase(std::string(label));
  }
  void setTrayTooltip(std::string) override {}
  bool exists(std::string_view label) override {
    std::lock_guard lock(mutex);
    return created.count(std::string(label)) > 0;
  }
  // The call is logged before the failure check, so a refused create still appears in `calls` but
  // not in `specs` or `created`.
  Status create(const WindowSpec& spec) override {
    std::lock_guard lock(mutex);
    calls.push_back("create " + spec.label);
    if (failCreate) return fail(AppError::other("cannot open display"));
    specs.push_back(spec);
    created.insert(spec.label);
    visible.insert(spec.label);
    return ok();
  }
  // A successful show marks the label visible even if it was never created, and the focus request
  // is kept in the logged text.
  Status show(std::string_view label, bool focus) override {
    std::lock_guard lock(mutex);
    calls.push_back("show " + std::string(label) + (focus ? " focus" : ""));
    if (failShow) return fail(AppError::other("window is gone"));
    visible.insert(std::string(label));
    return ok();
  }
  std::optional<MonitorGeometry> primaryMonitor() override { return primary; }
  Capability trayCapability() override { return {"test", CapabilityState::Ok, ""}; }

  // Reads under the same lock the writers take.
  bool isVisible(const std::string& label) {
    std::lock_guard lock(mutex);
    return visible.count(label) > 0;
  }

  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<Emitted> emitted;
  std::vector<WindowSpec> specs;
  std::set<std::string> created, visible;
  // Left empty, so `primaryMonitor` reports no monitor unless a test sets one.
  std::optional<MonitorGeometry> primary;
  bool failCreate = false;
  bool failShow = false;
};

class ShotNotifier final : public Notifier {
 public:
  Capability capability() override { return {"test", CapabilityState::Ok, ""}; }
  Status notify(const Notification& n) override {
    std::lock_guard lock(mutex);
    sent.push_back(n);
    return ok();
  }
  std::mutex mutex;
  std::vector<Notification> sent;
};

class FakeReviewTarget final : public ReviewTarget {
 public:
  Preferences preferences() override {
    std::lock_guard lock(mutex);
    return prefs;
  }
  bool isConfigured() override { return configured.load(); }
  // Only counts calls.
  void pushState() override { ++pushes; }

  std::mutex mutex;
  Preferences prefs;
  std::atomic<bool> configured{true};
  std::atomic<int> pushes{0};
};

}  // namespace vorn::testing
