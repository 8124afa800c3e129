// The core under the crash driver: a real Store in --data, events appended in a loop and
// Syncer passes against a real server, until --events events are appended and all of them
// are delivered. Exits 0 when done, 2 on bad arguments, 3 when the server keeps failing.
// Killed at any moment, a restart with the same arguments carries on where the store left off.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/base/clock.h"
#include "core/base/instant.h"
#include "core/ingest/ingest_client.h"
#include "core/store/store.h"
#include "core/sync/syncer.h"
#include "core/tracker/tracker_api.h"

namespace {

using vorn::ordered_json;

class ChildTarget final : public vorn::SyncTarget {
 public:
  ChildTarget(vorn::Store& store, vorn::DeviceCredentials creds) : store_(store), creds_(std::move(creds)) {}
  vorn::Store& store() override { return store_; }
  std::optional<vorn::DeviceCredentials> deviceConfig() override { return creds_; }
  std::optional<vorn::SessionSummary> sessionSummary() override { return std::nullopt; }
  void setOnline(bool, bool) override {}
  void setLastRejection(std::string text) override { std::fprintf(stderr, "rejected: %s\n", text.c_str()); }
  void applyPolicy(const vorn::Policy&) override {}
  void markBlocked() override {}
  void endSessionByServer() override {}
  void applyRegistration(const vorn::DeviceConfig&, const std::string&, const vorn::Policy&) override {}
  void pushState() override {}

 private:
  vorn::Store& store_;
  vorn::DeviceCredentials creds_;
};

std::int64_t nextSequence(vorn::Store& store) {
  auto stored = store.kv_get("next_sequence");
  if (!stored || !*stored) return 1;
  return vorn::parseSequence(**stored).value_or(1);
}

ordered_json payloadFor(std::int64_t sequence, std::int64_t total, const std::string& session) {
  const std::string now = vorn::formatZ(vorn::SystemClock::instance().now());
  if (sequence == 1) {
    return {{"trackingSessionId", session}, {"projectId", "p1"}, {"taskId", nullptr}, {"startedAt", now}};
  }
  if (sequence == total) return {{"trackingSessionId", session}, {"at", now}, {"reason", "user"}};
  return {{"trackingSessionId", session}, {"sampleAt", now},  {"sampleSeconds", 60}, {"activeSeconds", 30},
          {"keyboardSignal", 1},          {"mouseSignal", 1}, {"isIdle", false},     {"activeWindowApp", nullptr}};
}

const char* typeFor(std::int64_t sequence, std::int64_t total) {
  if (sequence == 1) return "session.start";
  if (sequence == total) return "session.stop";
  return "activity.sample";
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  for (const char* need :
       {"--data", "--api", "--device-id", "--company-id", "--member-id", "--key", "--session", "--events"}) {
    if (!opt.count(need)) {
      std::fprintf(stderr, "missing %s\n", need);
      return 2;
    }
  }
  const std::int64_t total = std::strtoll(opt["--events"].c_str(), nullptr, 10);
  if (total < 2) return 2;

  auto opened = vorn::Store::open(opt["--data"]);
  if (!opened) {
    std::fprintf(stderr, "store: %s\n", opened.error().message().c_str());
    return 4;
  }
  vorn::Store& store = **opened;
  ChildTarget target(store, vorn::DeviceCredentials{vorn::DeviceConfig{opt["--api"], opt["--device-id"],
                                                                       opt["--company-id"], opt["--member-id"]},
                                                    opt["--key"]});
  vorn::ClientSettings settings;
  settings.timeout = std::chrono::seconds(10);
  vorn::IngestClient client(settings);
  vorn::Syncer syncer(target, client);

  int failures = 0;
  for (std::int64_t round = 0;; ++round) {
    // A few events per pass, so kills land both while appending and while sending.
    for (int i = 0; i < 1 + round % 3; ++i) {
      const std::int64_t next = nextSequence(store);
      if (next > total) break;
      if (auto appended = store.append_event(typeFor(next, total), payloadFor(next, total, opt["--session"]));
          !appended) {
        std::fprintf(stderr, "append: %s\n", appended.error().message().c_str());
        return 4;
      }
    }
    if (auto pass = syncer.sync_pass(); !pass) {
      std::fprintf(stderr, "pass: %s\n", pass.error().message().c_str());
      if (++failures > 20) return 3;
      continue;
    }
    failures = 0;
    auto queued = store.outbox_count();
    if (queued && *queued == 0 && nextSequence(store) > total) return 0;
  }
}
