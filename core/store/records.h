#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vorn {

// One row of the outbox: an event waiting for the ingest server.
struct OutboxEvent {
  std::string event_id;
  std::int64_t sequence_no = 0;
  std::string type;
  std::string created_at;
  // The stored payload parsed back; null when the stored text does not parse.
  nlohmann::ordered_json payload;
};

// One monitor image of a kept capture, waiting for upload.
struct PendingScreenshot {
  std::string event_id;
  std::string session_id;
  std::string captured_at;
  std::int64_t monitor_index = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<double> activity_percent;
  std::string image_path;
  std::string thumb_path;
  std::optional<std::string> screenshot_id;
  std::int64_t attempts = 0;

  bool operator==(const PendingScreenshot&) const = default;
};

// Where a row stands in the queue's order.
struct ScreenshotKey {
  std::string captured_at;
  std::int64_t monitor_index = 0;
  std::string event_id;
};

}  // namespace vorn
