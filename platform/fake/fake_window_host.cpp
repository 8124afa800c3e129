#include "platform/fake/fake_window_host.h"

namespace vorn::fake {

void FakeWindowHost::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  emitted_.push_back({{}, std::string(event), payload});
}

void FakeWindowHost::emitTo(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  if (windows_.count(label) != 0) emitted_.push_back({std::string(label), std::string(event), payload});
}

void FakeWindowHost::showMainWindow() {
  std::lock_guard lock(mutex_);
  ++mainShown_;
}

void FakeWindowHost::hide(std::string_view label) {
  std::lock_guard lock(mutex_);
  hidden_.emplace_back(label);
}

void FakeWindowHost::destroy(std::string_view label) {
  std::lock_guard lock(mutex_);
  destroyed_.emplace_back(label);
  windows_.erase(std::string(label));
}

void FakeWindowHost::setTrayTooltip(std::string text) {
  std::lock_guard lock(mutex_);
  tooltips_.push_back(std::move(text));
}

bool FakeWindowHost::exists(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.count(label) != 0;
}

Status FakeWindowHost::create(const WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  windows_.insert(spec.label);
  return ok();
}

Status FakeWindowHost::show(std::string_view label, bool) {
  std::lock_guard lock(mutex_);
  if (windows_.count(label) == 0) return fail(AppError::other("no such window"));
  return ok();
}

std::optional<MonitorGeometry> FakeWindowHost::primaryMonitor() { return MonitorGeometry{0, 0, 1920, 1080, 1.0}; }

void FakeWindowHost::addWindow(std::string label) {
  std::lock_guard lock(mutex_);
  windows_.insert(std::move(label));
}

std::vector<FakeWindowHost::Emitted> FakeWindowHost::emitted() {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::vector<nlohmann::ordered_json> FakeWindowHost::payloads(std::string_view event) {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::ordered_json> out;
  for (const auto& e : emitted_) {
    if (e.event == event) out.push_back(e.payload);
  }
  return out;
}

std::vector<std::string> FakeWindowHost::tooltips() {
  std::lock_guard lock(mutex_);
  return tooltips_;
}

std::uint32_t FakeWindowHost::mainWindowShown() {
  std::lock_guard lock(mutex_);
  return mainShown_;
}

std::vector<std::string> FakeWindowHost::destroyed() {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

std::vector<std::string> FakeWindowHost::hidden() {
  std::lock_guard lock(mutex_);
  return hidden_;
}

void FakeWindowHost::clear() {
  std::lock_guard lock(mutex_);
  emitted_.clear();
  tooltips_.clear();
  hidden_.clear();
  destroyed_.clear();
  mainShown_ = 0;
}

}  // namespace vorn::fake
