/*
 * Fakes for the platform interfaces used by the command tests. `RecordingOpener` keeps every URL
 * it is asked to open and can be set to fail. `RecordingWindows` keeps the labels it is told to
 * hide or destroy and every tray tooltip it is given. Its other window calls answer fixed values.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace vorn::testing {

class RecordingOpener final : public LinkOpener {
 public:
  Status open(std::string_view url) override {
    // The URL is recorded before the failure check, so a refused open still appears in `opened`.
    opened.emplace_back(url);
    if (failWith) return fail(AppError::other(*failWith));
    return ok();
  }
  std::vector<std::string> opened;
  // When set, `open` fails with this message.
  std::optional<std::string> failWith;
};

class RecordingWindows final : public WindowHost {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  void emitTo(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
  void showMainWindow() override {}
  void hide(std::string_view label) override { hidden.emplace_back(label); }
  void destroy(std::string_view label) override { destroyed.emplace_back(label); }
  void setTrayTooltip(std::string text) override { tooltips.push_back(std::move(text)); }
  bool exists(std::string_view) override { return false; }
  Status create(const WindowSpec&) override { return ok(); }
  Status show(std::string_view, bool) override { return ok(); }
  std::optional<MonitorGeometry> primaryMonitor() override { return std::nullopt; }
  Capability trayCapability() override { return {"test", CapabilityState::Ok, ""}; }

  std::vector<std::string> hidden;
  std::vector<std::string> destroyed;
  std::vector<std::string> tooltips;
};

}  // namespace vorn::testing
