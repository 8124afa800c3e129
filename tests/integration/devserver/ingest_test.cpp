// The ingest API, the signed storage uploads, device blocking and fault injection of the local
// backend, driven over loopback against the real binary.
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/base/clock.h"
#include "core/base/random.h"
#include "devserver/data_folder.h"
#include "devserver/server.h"
#include "tests/integration/devserver/devserver_fixture.h"

namespace vorn::devserver::testing {
namespace {

// A registered device of the demo user in Acme Studio.
class IngestTest : public DevServerTest {
 protected:
  void SetUp() override {
    DevServerTest::SetUp();
    // If the base SetUp hit a fatal assertion, nothing after it may run, because the client and
    // port are unset.
    if (HasFatalFailure()) return;
    token_ = accessToken("demo@vorn.local");
    // Takes the first company in the server's membership order and enrols a fresh device there, so
    // every test starts with its own registered device.
    companyId_ = companies(token_)[0];
    device_ = enrol(token_, companyId_);
  }

  struct DeviceCreds {
    std::string id, key, memberId;
    // Device calls authenticate with the device id header plus the `Device` scheme, not `Bearer`.
    httplib::Headers headers() const { return {{"x-device-id", id}, {"Authorization", "Device " + key}}; }
  };

  DeviceCreds enrol(const std::string& token, const std::string& companyId) {
    // The client chooses the device key; the server assigns the device id and member id read from
    // the answer.
    DeviceCreds d{"", randomToken(32), ""};
    const Answer a = registerDevice(token, companyId, d.key);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    // Both ids stay empty when registration fails, and the expectation above reports why.
    d.id = a.body["data"].value("deviceId", "");
    d.memberId = a.body["data"].value("memberId", "");
    return d;
  }

  // A list, not a json initializer: `{x}` would make a copy of x instead of a one-element array.
  Answer batch(const std::vector<json>& events, const DeviceCreds* d = nullptr) {
    // With no device given, the fixture's own device signs the batch.
    return post("/ingest/v1/events/batch", {{"events", json(events)}}, (d ? *d : device_).headers());
  }
  Answer heartbeat(const std::string& sessionId) {
    return post(
        "/ingest/v1/heartbeat",
        {{"trackingSessionId", sessionId}, {"timerStatus", "running"}, {"queueDepth", 0}, {"appVersion", "0.1.0"}},
        device_.headers());
  }
  Answer init(const std::string& eventId, const std::string& sessionId) {
    return post("/ingest/v1/screenshots/init",
                {{"eventId", eventId},
                 {"trackingSessionId", sessionId},
                 {"capturedAt", "2025-03-01T09:15:02.123+00:00"},
                 {"monitorIndex", 0},
                 {"width", 1920},
                 {"height", 1080},
                 {"activityPercent", 55.5},
                 {"contentType", "image/jpeg"}},
                device_.headers());
  }
  // PUT to an absolute upload URL of this server.
  Answer put(const std::string& url, const std::string& bytes, const char* type = "image/jpeg") {
    const std::string prefix = "http://127.0.0.1:" + std::to_string(port());
    // The URL must start with this server's origin. Only the path and query are sent, because the
    // client is already bound to the host and port.
    EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
    return parse(http().Put(url.substr(prefix.size()), bytes, type));
  }

  // Each call draws a fresh event id, so two events built with the same arguments are still
  // distinct events to the server.
  static json event(const std::string& type, json payload, std::int64_t seq) {
    return {{"eventId", uuidV4()},
            {"sequenceNo", seq},
            {"type", type},
            {"createdAt", "2025-03-01T09:00:00+00:00"},
            {"payload", std::move(payload)}};
  }
  static json start(const std::string& session, std::int64_t seq = 1) {
    return event("session.start",
                 {{"trackingSessionId", session},
                  {"projectId", "p1"},
                  {"taskId", nullptr},
                  {"startedAt", "2025-03-01T09:00:00+00:00"}},
                 seq);
  }
  static json stop(const std::string& session, std::int64_t seq) {
    return event("session.stop",
                 {{"trackingSessionId", session}, {"at", "2025-03-01T10:00:00+00:00"}, {"reason", "user"}}, seq);
  }
  // Starts a session on the server and answers its id.
  std::string openSession() {
    const std::string id = uuidV4();
    // Exactly one accepted event means the server now holds an open session for this member.
    EXPECT_EQ(batch({start(id)}).body["data"]["accepted"], 1);
    return id;
  }

  std::string token_, companyId_;
  DeviceCreds device_;
};

// Fills `size` bytes and sets the first three to FF D8 FF, the JPEG start-of-image marker followed
// by FF. The uploads in these tests use this to pass as JPEG, and `size` must be at least 3.
std::string jpeg(std::size_t size, char fill) {
  std::string b(size, fill);
  b[0] = '\xFF';
  b[1] = '\xD8';
  b[2] = '\xFF';
  return b;
}

TEST_F(IngestTest, DeviceCredentialsAreChecked) {
  const std::string session = openSession();
  struct Case {
    const char* name;
    httplib::Headers headers;
    const char* code;
  };
  // Missing credentials answer AUTH_REQUIRED. Credentials that are present but wrong answer
  // INVALID_TOKEN, including a real user access token sent in place of a device key.
  const std::vector<Case> cases = {
      {"none", {}, "AUTH_REQUIRED"},
      {"no key", {{"x-device-id", device_.id}}, "AUTH_REQUIRED"},
      {"wrong key", {{"x-device-id", device_.id}, {"Authorization", "Device " + randomToken(32)}}, "INVALID_TOKEN"},
      {"unknown device", {{"x-device-id", uuidV4()}, {"Authorization", "Device " + device_.key}}, "INVALID_TOKEN"},
      {"bearer scheme", {{"x-device-id", device_.id}, {"Authorization", "Bearer " + device_.key}}, "INVALID_TOKEN"},
      {"user token", {{"x-device-id", device_.id}, {"Authorization", "Bearer " + token_}}, "INVALID_TOKEN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a =
        post("/ingest/v1/heartbeat", {{"trackingSessionId", session}, {"timerStatus", "running"}}, c.headers);
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.body["error"]["code"], c.code);
    EXPECT_TRUE(a.body["error"]["message"].is_string());
  }
}

TEST_F(IngestTest, BatchAcceptsEventsOnceAndAnswersDuplicatesAfterwards) {
  const std::string s = uuidV4();
  const std::vector<json> events = {
      start(s, 1),
      event("activity.sample",
            {{"trackingSessionId", s},
             {"sampleAt", "2025-03-01T09:00:10+00:00"},
             {"sampleSeconds", 10},
             {"activeSeconds", 7},
             {"keyboardSignal", 3},
             {"mouseSignal", 5},
             {"isIdle", false},
             {"activeWindowApp", nullptr}},
            2),
      event("session.pause", {{"trackingSessionId", s}, {"at", "2025-03-01T09:01:00+00:00"}, {"reason", "user"}}, 3),
      event("session.resume", {{"trackingSessionId", s}, {"at", "2025-03-01T09:02:00+00:00"}}, 4),
      event(
          "idle.transition",
          {{"trackingSessionId", s}, {"isIdle", true}, {"idleSince", "2025-03-01T09:03:00Z"}, {"thresholdMinutes", 5}},
          5),
      event("app.session",
            {{"trackingSessionId", s},
             {"appName", "Editor"},
             {"processName", "editor"},
             {"startedAt", "2025-03-01T09:00:00+00:00"},
             {"endedAt", "2025-03-01T09:05:00+00:00"}},
            6),
      stop(s, 7),
  };
  const Answer first = batch(events);
  ASSERT_EQ(first.status, 200) << first.body.dump();
  const json& d = first.body["data"];
  EXPECT_EQ(d["accepted"], 7);
  EXPECT_EQ(d["duplicates"], 0);
  EXPECT_EQ(d["rejected"], 0);
  ASSERT_EQ(d["results"].size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(d["results"][i]["eventId"], events[i]["eventId"]);
    EXPECT_EQ(d["results"][i]["status"], "accepted") << d["results"][i].dump();
  }

  // The same seven event ids sent again are all reported as duplicates.
  const Answer again = batch(events);
  EXPECT_EQ(again.body["data"]["duplicates"], 7);
  for (const auto& r : again.body["data"]["results"]) EXPECT_EQ(r["status"], "duplicate");

  // Stored once each, listed in sequence order.
  const RunResult listed = admin({"events", "--json"});
  ASSERT_EQ(listed.exitCode, 0);
  const json stored = parseJson(listed.out).value_or(json());
  ASSERT_EQ(stored.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(stored[i]["eventId"], events[i]["eventId"]);
    EXPECT_EQ(stored[i]["sequenceNo"], static_cast<std::int64_t>(i + 1));
  }
}

TEST_F(IngestTest, BatchRejectsConflictsUnknownSessionsAndMalformedEvents) {
  const std::string a = openSession();
  const std::string b = uuidV4();
  // Without `eventId`, the event has nothing to echo back; the result below shows an empty id for
  // it.
  json missingId = start(uuidV4());
  missingId.erase("eventId");
  json noSession = event("session.pause", {{"at", "2025-03-01T09:01:00+00:00"}, {"reason", "user"}}, 5);
  json badReason =
      event("session.stop", {{"trackingSessionId", a}, {"at", "2025-03-01T09:01:00+00:00"}, {"reason", "bored"}}, 6);
  json badType = event("session.explode", {{"trackingSessionId", a}}, 7);
  json badCount = event("activity.sample",
                        {{"trackingSessionId", a},
                         {"sampleAt", "2025-03-01T09:00:10+00:00"},
                         {"sampleSeconds", -1},
                         {"activeSeconds", 7},
                         {"keyboardSignal", 3},
                         {"mouseSignal", 5},
                         {"isIdle", false},
                         {"activeWindowApp", nullptr}},
                        8);
  json badTime = start(uuidV4(), 9);
  badTime["createdAt"] = "yesterday";

  // Session `a` is still open for this member, so starting `b` gives TIMER_CONFLICT. Stopping a
  // never-started session gives SESSION_NOT_FOUND, and the other six fail field validation.
  const std::vector<json> events = {start(b, 2), stop(uuidV4(), 3), missingId, noSession,
                                    badReason,   badType,           badCount,  badTime};
  const Answer r = batch(events);
  // Rejections are reported per event; the batch as a whole still answers 200.
  ASSERT_EQ(r.status, 200) << r.body.dump();
  const json& results = r.body["data"]["results"];
  ASSERT_EQ(results.size(), events.size());
  const std::vector<std::string> codes = {"TIMER_CONFLICT",   "SESSION_NOT_FOUND", "VALIDATION_ERROR",
                                          "VALIDATION_ERROR", "VALIDATION_ERROR",  "VALIDATION_ERROR",
                                          "VALIDATION_ERROR", "VALIDATION_ERROR"};
  for (std::size_t i = 0; i < codes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i]["status"], "rejected");
    EXPECT_EQ(results[i]["code"], codes[i]);
    EXPECT_TRUE(results[i]["message"].is_string());
  }
  EXPECT_EQ(results[2]["eventId"], "");
  EXPECT_EQ(r.body["data"]["rejected"], codes.size());

  // The member's other computer sees the same open session; once it stops a new one may start.
  const DeviceCreds other = enrol(token_, companyId_);
  // A second device of the same member is refused while `a` is open, then allowed once the first
  // device has stopped it.
  EXPECT_EQ(batch({start(uuidV4())}, &other).body["data"]["results"][0]["code"], "TIMER_CONFLICT");
  EXPECT_EQ(batch({stop(a, 10)}).body["data"]["accepted"], 1);
  EXPECT_EQ(batch({start(uuidV4())}, &other).body["data"]["accepted"], 1);

  // Another member's device cannot touch this member's sessions.
  const std::string solo = accessToken("solo@vorn.local");
  const DeviceCreds soloDevice = enrol(solo, companyId_);
  // Another member in the same company gets SESSION_NOT_FOUND rather than a conflict, so sessions
  // are looked up per member.
  EXPECT_EQ(batch({stop(a, 1)}, &soloDevice).body["data"]["results"][0]["code"], "SESSION_NOT_FOUND");

  // An `events` value that is not an array fails the whole request with 422 instead of per-event
  // results.
  EXPECT_EQ(post("/ingest/v1/events/batch", {{"events", "nope"}}, device_.headers()).status, 422);
}

TEST_F(IngestTest, HeartbeatAndPolicyFollowTheSessionAndTheAdminsPolicy) {
  const std::string s = openSession();
  Answer hb = heartbeat(s);
  ASSERT_EQ(hb.status, 200) << hb.body.dump();
  EXPECT_EQ(hb.body["data"]["sessionStatus"], "running");
  EXPECT_EQ(hb.body["data"]["policy"]["trackingEnabled"], true);
  EXPECT_EQ(hb.body["data"]["policy"]["screenshotsPerBlock"], 0);

  ASSERT_EQ(batch({event("session.pause",
                         {{"trackingSessionId", s}, {"at", "2025-03-01T09:01:00+00:00"}, {"reason", "user"}}, 2)})
                .body["data"]["accepted"],
            1);
  EXPECT_EQ(heartbeat(s).body["data"]["sessionStatus"], "paused");
  // A session id the server never saw is reported as stopped.
  EXPECT_EQ(heartbeat(uuidV4()).body["data"]["sessionStatus"], "stopped");

  // The admin policy change is visible on the next heartbeat without restarting the server.
  const RunResult set = admin({"policy", "demo@vorn.local", "--company", "Acme Studio", "screenshotsPerBlock=2",
                               "trackingEnabled=false", "idleHandling=discard"});
  ASSERT_EQ(set.exitCode, 0) << set.out;
  hb = heartbeat(s);
  EXPECT_EQ(hb.body["data"]["policy"]["screenshotsPerBlock"], 2);
  EXPECT_EQ(hb.body["data"]["policy"]["trackingEnabled"], false);
  const Answer policy = get("/ingest/v1/policy", device_.headers());
  ASSERT_EQ(policy.status, 200);
  EXPECT_EQ(policy.body["data"], hb.body["data"]["policy"]);
  EXPECT_EQ(policy.body["data"]["idleHandling"], "discard");

  // A negative count and an unknown key both fail the admin command, and the next heartbeat shows
  // the earlier value of 2 unchanged.
  EXPECT_NE(admin({"policy", "demo@vorn.local", "screenshotsPerBlock=-1"}).exitCode, 0);
  EXPECT_NE(admin({"policy", "demo@vorn.local", "colour=blue"}).exitCode, 0);
  EXPECT_EQ(heartbeat(s).body["data"]["policy"]["screenshotsPerBlock"], 2);
  // A heartbeat without `trackingSessionId` is refused as a whole with 422.
  EXPECT_EQ(post("/ingest/v1/heartbeat", {{"timerStatus", "running"}}, device_.headers()).status, 422);
}

TEST_F(IngestTest, ScreenshotIsInitiatedUploadedCompletedAndThenAvailable) {
  const std::string s = openSession();
  const std::string eventId = uuidV4();
  const Answer first = init(eventId, s);
  ASSERT_EQ(first.status, 200) << first.body.dump();
  const json& d = first.body["data"];
  EXPECT_EQ(d["status"], "pending");
  const std::string id = d["screenshotId"];

  const std::string image = jpeg(5000, 'i'), thumb = jpeg(300, 't');
  // Completing before either upload has arrived is a conflict (409).
  EXPECT_EQ(post("/ingest/v1/screenshots/complete", {{"screenshotId", id}}, device_.headers()).status, 409);
  EXPECT_EQ(put(d["uploadUrl"], image).status, 200);
  EXPECT_EQ(put(d["thumbnailUploadUrl"], thumb).status, 200);
  const Answer done = post("/ingest/v1/screenshots/complete", {{"screenshotId", id}}, device_.headers());
  EXPECT_EQ(done.status, 200) << done.body.dump();

  // Calling init again with the same event id returns the existing screenshot as available and
  // issues no new upload URL.
  const Answer again = init(eventId, s);
  EXPECT_EQ(again.body["data"]["status"], "available");
  EXPECT_EQ(again.body["data"]["screenshotId"], id);
  EXPECT_FALSE(again.body["data"].contains("uploadUrl"));

  const json listed = parseJson(admin({"screenshots", "--json"}).out).value_or(json());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["imageBytes"], 5000);
  EXPECT_EQ(listed[0]["thumbBytes"], 300);
  EXPECT_EQ(listed[0]["completed"], true);
  std::ostringstream stored;
  // Reads the stored file from the path the admin listing reports and compares it byte for byte
  // with the uploaded image.
  stored << std::ifstream(listed[0]["imagePath"].get<std::string>(), std::ios::binary).rdbuf();
  EXPECT_EQ(stored.str(), image);

  // An unknown session gives 404, while the init below, which lacks the size and time fields,
  // gives 422.
  EXPECT_EQ(init(uuidV4(), uuidV4()).status, 404);
  EXPECT_EQ(
      post("/ingest/v1/screenshots/init", {{"eventId", uuidV4()}, {"trackingSessionId", s}}, device_.headers()).status,
      422);
}

TEST_F(IngestTest, UploadUrlsThatAreTamperedExpiredOrMisusedAreRefused) {
  const std::string s = openSession();
  const json d = init(uuidV4(), s).body["data"];
  const std::string url = d["uploadUrl"];
  const std::string id = d["screenshotId"];
  const std::string prefix = "http://127.0.0.1:" + std::to_string(port());

  std::string badSig = url;
  // Changes the last character from '0' to '1', or from anything else to '0', so the signature
  // always differs.
  badSig.back() = badSig.back() == '0' ? '1' : '0';
  // 8 is the length of "expires=". Inserting "1" before the digits raises the expiry, for example
  // "expires=500" becomes "expires=1500", which the signature no longer covers.
  const auto exp = url.find("expires=") + 8;
  std::string laterExpiry = url;
  laterExpiry.insert(exp, "1");
  std::string otherKind = url;
  // 7 is the length of "/image?". The signature stays the same but now claims the thumbnail slot.
  otherKind.replace(otherKind.find("/image?"), 7, "/thumb?");

  // Correctly signed with the server's own secret, but already expired.
  const auto folder = DataFolder::open(dataDir());
  ASSERT_TRUE(folder);
  const std::int64_t past = unixSeconds(SystemClock::instance().now()) - 1;
  const std::string expired = fmt::format("{}/storage/v1/upload/{}/image?expires={}&sig={}", prefix, id, past,
                                          uploadSignature(folder->secrets().upload, id, "image", past));

  for (const auto& [name, u] : {std::pair{"signature", badSig}, std::pair{"expiry", laterExpiry},
                                std::pair{"kind", otherKind}, std::pair{"expired", expired}}) {
    SCOPED_TRACE(name);
    const Answer a = put(u, jpeg(100, 'x'));
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body["error"]["code"], "FORBIDDEN");
  }
  // Content checks: bytes without the JPEG marker, or a non-JPEG content type, give 422.
  EXPECT_EQ(put(url, "not a jpeg").status, 422);
  EXPECT_EQ(put(url, jpeg(100, 'x'), "image/png").status, 422);
  // The refused attempts above did not use up the URL; a valid upload still succeeds.
  EXPECT_EQ(put(url, jpeg(100, 'x')).status, 200);
}

TEST_F(IngestTest, BlockedDeviceGets403EverywhereUntilUnblocked) {
  const std::string s = openSession();
  const json shot = init(uuidV4(), s).body["data"];
  ASSERT_EQ(admin({"block", device_.id}).exitCode, 0);

  // Every call is made while the device is blocked; the answers are checked together below.
  const std::vector<std::pair<const char*, Answer>> answers = {
      {"batch", batch({stop(s, 2)})},
      {"heartbeat", heartbeat(s)},
      {"policy", get("/ingest/v1/policy", device_.headers())},
      {"init", init(uuidV4(), s)},
      {"complete",
       post("/ingest/v1/screenshots/complete", {{"screenshotId", shot["screenshotId"]}}, device_.headers())},
      {"upload", put(shot["uploadUrl"], jpeg(100, 'x'))},
      {"registration", registerDevice(token_, companyId_, device_.key)},
  };
  for (const auto& [name, a] : answers) {
    SCOPED_TRACE(name);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body["error"]["code"], "DEVICE_BLOCKED");
  }

  ASSERT_EQ(admin({"unblock", device_.id}).exitCode, 0);
  EXPECT_EQ(heartbeat(s).status, 200);
  // Blocking a device id that does not exist makes the admin command fail.
  EXPECT_NE(admin({"block", uuidV4()}).exitCode, 0);
}

TEST_F(IngestTest, InjectedFaultsAnswerTheGivenStatusDropOrDelayTheNextRequests) {
  const std::string s = openSession();

  // The fault covers the next two requests. The heartbeat after them shows the count was used up.
  ASSERT_EQ(admin({"fault", "--next", "2", "--status", "503"}).exitCode, 0);
  for (int i = 0; i < 2; ++i) {
    const auto r = http().Get("/ingest/v1/policy", device_.headers());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_FALSE(parseJson(r->body));  // no JSON body: the client reads HTTP_ERROR
  }
  EXPECT_EQ(heartbeat(s).status, 200);

  ASSERT_EQ(admin({"fault", "--next", "1", "--status", "429", "--code", "RATE_LIMITED"}).exitCode, 0);
  const Answer limited = heartbeat(s);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body["error"]["code"], "RATE_LIMITED");

  ASSERT_EQ(admin({"fault", "--next", "1", "--drop"}).exitCode, 0);
  const auto dropped = http().Get("/ingest/v1/policy", device_.headers());
  // A dropped request closes the connection without an answer, so the client result is empty.
  EXPECT_FALSE(dropped);
  EXPECT_EQ(heartbeat(s).status, 200);

  ASSERT_EQ(admin({"fault", "--next", "1", "--delay-ms", "20"}).exitCode, 0);
  EXPECT_EQ(heartbeat(s).status, 200);
  // An empty listing shows that each fault is removed once its request count is used up.
  EXPECT_EQ(admin({"fault", "list"}).out, "");

  // A path prefix confines the fault: ingest calls pass, the storage upload fails.
  ASSERT_EQ(admin({"fault", "--next", "1", "--status", "403", "--path", "/storage/v1/upload"}).exitCode, 0);
  const json shot = init(uuidV4(), s).body["data"];
  EXPECT_EQ(shot["status"], "pending");
  // Only the first upload matches the path prefix and uses the fault; the init above did not count
  // against it.
  EXPECT_EQ(put(shot["uploadUrl"], jpeg(100, 'x')).status, 403);
  EXPECT_EQ(put(shot["uploadUrl"], jpeg(100, 'x')).status, 200);

  ASSERT_EQ(admin({"fault", "--next", "5", "--status", "500"}).exitCode, 0);
  // Clearing removes a fault before any request has used it.
  ASSERT_EQ(admin({"fault", "clear"}).exitCode, 0);
  EXPECT_EQ(heartbeat(s).status, 200);
  // A fault may not both answer a status and drop the connection.
  EXPECT_NE(admin({"fault", "--next", "1", "--status", "500", "--drop"}).exitCode, 0);
}

}  // namespace
}  // namespace vorn::devserver::testing
