#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/fake/fake_capability.h"
#include "platform/platform.h"

namespace vorn::fake {

// Records what the core asks of the shell. Windows exist once created (or added by hand).
class FakeWindowHost final : public WindowHost {
 public:
  struct Emitted {
    std::string label;  // empty: sent to every window
    std::string event;
    nlohmann::ordered_json payload;
  };

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void emitTo(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override;
  void showMainWindow() override;
  void hide(std::string_view label) override;
  void destroy(std::string_view label) override;
  void setTrayTooltip(std::string text) override;
  bool exists(std::string_view label) override;
  Status create(const WindowSpec& spec) override;
  Status show(std::string_view label, bool focus) override;
  std::optional<MonitorGeometry> primaryMonitor() override;
  Capability trayCapability() override { return tray_.get(); }
  void setTrayCapability(Capability capability) { tray_.set(std::move(capability)); }
  std::uint64_t trayCapabilityReads() const { return tray_.reads(); }

  void addWindow(std::string label);
  std::vector<Emitted> emitted();
  // Only the events with this name.
  std::vector<nlohmann::ordered_json> payloads(std::string_view event);
  std::vector<std::string> tooltips();
  std::uint32_t mainWindowShown();
  std::vector<std::string> hidden();
  std::vector<std::string> destroyed();
  void clear();

 private:
  std::mutex mutex_;
  std::set<std::string, std::less<>> windows_;
  std::vector<Emitted> emitted_;
  std::vector<std::string> tooltips_;
  std::vector<std::string> hidden_;
  std::vector<std::string> destroyed_;
  std::uint32_t mainShown_ = 0;
  CapabilitySetting tray_;
};

}  // namespace vorn::fake
