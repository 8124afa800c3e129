// Sign-in, session refresh and sign-out, the REST reads and device registration of the local
// backend, driven over loopback against the real binary.
#include <fstream>
#include <sstream>

#include "tests/integration/devserver/devserver_fixture.h"

namespace vorn::devserver::testing {
namespace {

using AuthTest = DevServerTest;

// Checks that the start output names the demo account, then that a password sign-in returns a
// bearer session lasting 3600 seconds with an integer expiry time, a string refresh token and a
// user object with email as the provider.
TEST_F(AuthTest, StartPrintsTheDemoAccountAndPasswordSignInAnswersASession) {
  EXPECT_NE(startOutput().find("demo@vorn.local / vorn-demo"), std::string::npos);

  const Answer a = signIn("demo@vorn.local", "vorn-demo");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["token_type"], "bearer");
  EXPECT_EQ(a.body["expires_in"], 3600);
  EXPECT_TRUE(a.body["expires_at"].is_number_integer());
  EXPECT_TRUE(a.body["refresh_token"].is_string());
  const json& user = a.body["user"];
  EXPECT_EQ(user["email"], "demo@vorn.local");
  EXPECT_EQ(user["aud"], "authenticated");
  EXPECT_EQ(user["role"], "authenticated");
  EXPECT_EQ(user["app_metadata"]["provider"], "email");

  // The user endpoint needs both the anon key and the access token from the sign-in, and must
  // report the same user id as the sign-in answer.
  const Answer me = get("/auth/v1/user", {{"apikey", kAnonKey},
                                          {"Authorization", "Bearer " + a.body["access_token"].get<std::string>()}});
  ASSERT_EQ(me.status, 200) << me.body.dump();
  EXPECT_EQ(me.body["id"], user["id"]);
  EXPECT_EQ(me.body["email"], "demo@vorn.local");
}

TEST_F(AuthTest, ASecondServerOnATakenPortFailsToStart) {
  // Sharing the port would hand each request to either server at random.
  auto [pid, fd] = spawn({VORN_DEVSERVER_BIN, "--data", dataDir() + "/other", "--port", std::to_string(port())});
  ASSERT_GT(pid, 0);
  std::string out;
  char c;
  while (out.find("listening on") == std::string::npos && read(fd, &c, 1) == 1) out += c;
  close(fd);
  // A second server that did start is stopped here rather than left to hang the test.
  const bool listening = out.find("listening on") != std::string::npos;
  if (listening) kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_FALSE(listening) << out;
  // The second server must exit normally with status 1; a server that had to be stopped with
  // SIGTERM fails WIFEXITED here as well as the check above.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  // The first server still answers a sign-in after the failed start.
  EXPECT_EQ(signIn("demo@vorn.local", "vorn-demo").status, 200);
}

TEST_F(AuthTest, WrongCredentialsAnswerInvalidLoginInOldAndNewShapes) {
  // Three refusals: a wrong password, an unknown email with the right password, and an empty
  // password; each must get the same 400 answer with both sets of error fields and no access
  // token.
  for (const auto& [email, password] :
       {std::pair{"demo@vorn.local", "vorn-demo!"}, std::pair{"nobody@vorn.local", "vorn-demo"},
        std::pair{"demo@vorn.local", ""}}) {
    SCOPED_TRACE(std::string(email) + " / " + password);
    const Answer a = signIn(email, password);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body["code"], "invalid_credentials");
    EXPECT_EQ(a.body["error_code"], "invalid_credentials");
    EXPECT_EQ(a.body["msg"], "Invalid login credentials");
    EXPECT_EQ(a.body["error"], "invalid_grant");
    EXPECT_EQ(a.body["error_description"], "Invalid login credentials");
    EXPECT_FALSE(a.body.contains("access_token"));
  }
  // The client reads "code" only from answers that name their API version.
  const auto r = http().Post("/auth/v1/token?grant_type=password", {{"apikey", kAnonKey}},
                             R"({"email":"demo@vorn.local","password":"x"})", "application/json");
  // The request goes straight through http() so that the response's API version header can be
  // read.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("X-Supabase-Api-Version"), "2024-01-01");
}

TEST_F(AuthTest, AuthCallsNeedTheAnonKey) {
  // An empty key means no apikey header at all; the other two are a wrong key and the real key
  // missing its first character, and each must get 401 with no token.
  for (const std::string& key : std::vector<std::string>{"", "not-the-key", std::string(kAnonKey).substr(1)}) {
    httplib::Headers h;
    if (!key.empty()) h.emplace("apikey", key);
    const Answer a =
        post("/auth/v1/token?grant_type=password", {{"email", "demo@vorn.local"}, {"password", "vorn-demo"}}, h);
    EXPECT_EQ(a.status, 401) << key;
    EXPECT_FALSE(a.body.contains("access_token"));
  }
}

TEST_F(AuthTest, RefreshIssuesNewTokensAndRejectsUnknownOnes) {
  const Answer first = signIn("demo@vorn.local", "vorn-demo");
  ASSERT_EQ(first.status, 200);
  const Answer refreshed = post("/auth/v1/token?grant_type=refresh_token",
                                {{"refresh_token", first.body["refresh_token"]}}, {{"apikey", kAnonKey}});
  ASSERT_EQ(refreshed.status, 200) << refreshed.body.dump();
  // A refresh must hand out a new refresh token for the same user id, and the new access token
  // must work on the REST API.
  EXPECT_NE(refreshed.body["refresh_token"], first.body["refresh_token"]);
  EXPECT_EQ(refreshed.body["user"]["id"], first.body["user"]["id"]);
  EXPECT_EQ(get("/api/v1/me", bearer(refreshed.body["access_token"])).status, 200);

  // A refresh token the server never issued gets 400 with refresh_token_not_found.
  const Answer bogus = post("/auth/v1/token?grant_type=refresh_token",
                            {{"refresh_token", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}, {{"apikey", kAnonKey}});
  EXPECT_EQ(bogus.status, 400);
  EXPECT_EQ(bogus.body["code"], "refresh_token_not_found");
}

TEST_F(AuthTest, LogoutEndsTheSessionForAccessAndRefresh) {
  const Answer s = signIn("demo@vorn.local", "vorn-demo");
  const std::string access = s.body["access_token"];
  ASSERT_EQ(get("/api/v1/me", bearer(access)).status, 200);

  // Global sign-out takes the access token itself and answers 204.
  const auto out = http().Post("/auth/v1/logout?scope=global",
                               {{"apikey", kAnonKey}, {"Authorization", "Bearer " + access}}, "", "application/json");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 204);

  // After sign-out the same access token is refused with INVALID_TOKEN, and the refresh token from
  // that session can no longer be used either.
  const Answer me = get("/api/v1/me", bearer(access));
  EXPECT_EQ(me.status, 401);
  EXPECT_EQ(me.body["error"]["code"], "INVALID_TOKEN");
  const Answer refresh = post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", s.body["refresh_token"]}},
                              {{"apikey", kAnonKey}});
  EXPECT_EQ(refresh.status, 400);
}

using RestTest = DevServerTest;

TEST_F(RestTest, MeListsTheUserAndMembershipsInOrder) {
  const Answer demo = get("/api/v1/me", bearer(accessToken("demo@vorn.local")));
  ASSERT_EQ(demo.status, 200);
  EXPECT_EQ(demo.body["success"], true);
  EXPECT_EQ(demo.body["data"]["user"]["name"], "Dana Demo");
  const json& m = demo.body["data"]["memberships"];
  // The demo account has two memberships, and the company names are checked at positions 0 and 1,
  // so their order is part of the answer.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0]["company"]["name"], "Acme Studio");
  EXPECT_EQ(m[1]["company"]["name"], "Northwind Labs");
  // 36 characters is the text form of a UUID.
  EXPECT_EQ(m[0]["company"]["id"].get<std::string>().size(), 36u);

  const Answer solo = get("/api/v1/me", bearer(accessToken("solo@vorn.local")));
  ASSERT_EQ(solo.body["data"]["memberships"].size(), 1u);
}

TEST_F(RestTest, ProjectsFilterByStatusAndLimitAndTasksIncludeCompletedOnes) {
  const std::string token = accessToken("demo@vorn.local");
  const std::string acme = companies(token)[0];
  const std::string base = "/api/v1/companies/" + acme + "/projects";

  // A limit of 200 leaves room for the at least six active projects checked below.
  const Answer active = get(base + "?status=active&limit=200", bearer(token));
  ASSERT_EQ(active.status, 200) << active.body.dump();
  const json& list = active.body["data"];
  ASSERT_GE(list.size(), 6u);
  bool sawClient = false, sawInternal = false;
  for (const auto& p : list) {
    EXPECT_EQ(p["status"], "active");
    EXPECT_TRUE(p["name"].is_string());
    EXPECT_TRUE(p["description"].is_string());
    EXPECT_TRUE(p["taskCount"].is_number_integer());
    sawClient |= p["clientName"].is_string();
    sawInternal |= p["clientName"].is_null();
  }
  // The active list must include at least one project with a client name and at least one whose
  // clientName is null.
  EXPECT_TRUE(sawClient && sawInternal);

  const Answer archived = get(base + "?status=archived", bearer(token));
  ASSERT_EQ(archived.body["data"].size(), 1u);
  EXPECT_EQ(get(base + "?status=active&limit=2", bearer(token)).body["data"].size(), 2u);
  // A zero limit and an unknown status are both validation errors (422), not empty lists.
  EXPECT_EQ(get(base + "?limit=0", bearer(token)).status, 422);
  EXPECT_EQ(get(base + "?status=nope", bearer(token)).status, 422);

  const json& first = list[0];
  const Answer tasks = get(base + "/" + first["id"].get<std::string>() + "/tasks?limit=200", bearer(token));
  ASSERT_EQ(tasks.status, 200);
  // The task list must be exactly as long as the project's taskCount, and it must contain a
  // completed task, so taskCount counts completed tasks too.
  EXPECT_EQ(tasks.body["data"].size(), first["taskCount"].get<std::size_t>());
  bool completed = false;
  for (const auto& t : tasks.body["data"]) completed |= t["status"] == "completed";
  EXPECT_TRUE(completed);
}

TEST_F(RestTest, EveryCallChecksTokenAndMembership) {
  const std::string demo = accessToken("demo@vorn.local");
  const std::string solo = accessToken("solo@vorn.local");
  const auto demoCompanies = companies(demo);
  const std::string acme = demoCompanies[0], northwind = demoCompanies[1];
  // The first project of the second company, used below to try reaching it from outside that
  // company.
  const std::string northwindProject =
      get("/api/v1/companies/" + northwind + "/projects", bearer(demo)).body["data"][0]["id"];

  // A token with a valid shape whose signature does not match, and one that claims no algorithm.
  std::string tampered = demo;
  // Changes the last character of the signature part; 'A' becomes 'B' and anything else becomes
  // 'A', so the token always differs from the original.
  tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
  // Takes the middle part between the first and the last dot: for "h.p.s", find gives 1 and rfind
  // gives 3, so substr(2, 1) is "p".
  const std::string payload = demo.substr(demo.find('.') + 1, demo.rfind('.') - demo.find('.') - 1);
  // A header that claims no algorithm, the real payload and an empty signature after the trailing
  // dot.
  const std::string unsigned_ = base64Url(std::string_view(R"({"alg":"none","typ":"JWT"})")) + "." + payload + ".";

  struct Case {
    const char* name;
    std::string path;
    httplib::Headers headers;
    int status;
    const char* code;
  };
  // No header at all gives AUTH_REQUIRED; any header that is not a valid token gives
  // INVALID_TOKEN. A company the caller does not belong to gives 403 whether or not it exists, and
  // 404 is reserved for a member asking for a project from another company.
  const std::vector<Case> cases = {
      {"no token", "/api/v1/me", {}, 401, "AUTH_REQUIRED"},
      {"null token", "/api/v1/me", bearer("null"), 401, "INVALID_TOKEN"},
      {"tampered", "/api/v1/me", bearer(tampered), 401, "INVALID_TOKEN"},
      {"alg none", "/api/v1/me", bearer(unsigned_), 401, "INVALID_TOKEN"},
      {"anon key as token", "/api/v1/me", bearer(kAnonKey), 401, "INVALID_TOKEN"},
      {"other company", "/api/v1/companies/" + northwind + "/projects", bearer(solo), 403, "FORBIDDEN"},
      {"unknown company", "/api/v1/companies/00000000-0000-4000-8000-000000000000/projects", bearer(demo), 403,
       "FORBIDDEN"},
      {"tasks of other company", "/api/v1/companies/" + northwind + "/projects/" + northwindProject + "/tasks",
       bearer(solo), 403, "FORBIDDEN"},
      {"project not in company", "/api/v1/companies/" + acme + "/projects/" + northwindProject + "/tasks", bearer(demo),
       404, "RESOURCE_NOT_FOUND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = get(c.path, c.headers);
    EXPECT_EQ(a.status, c.status);
    // Every refusal shares one shape: success false, an error code and a string message.
    EXPECT_EQ(a.body["success"], false);
    EXPECT_EQ(a.body["error"]["code"], c.code);
    EXPECT_TRUE(a.body["error"]["message"].is_string());
  }
}

TEST_F(RestTest, CorsLetsTheAppPageAndABrowserPageCall) {
  httplib::Request preflight;
  // A preflight from the app page's origin must get 204, with that origin echoed back.
  const auto r = http().Options("/api/v1/me", {{"Origin", "vorn://app"},
                                               {"Access-Control-Request-Method", "GET"},
                                               {"Access-Control-Request-Headers", "authorization"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "vorn://app");
  const std::string allowed = r->get_header_value("Access-Control-Allow-Headers");
  // Each header name is looked for as a substring of the single allow-headers value, so their
  // order in it does not matter.
  for (const char* h : {"authorization", "apikey", "content-type", "x-client-info", "x-supabase-api-version"}) {
    EXPECT_NE(allowed.find(h), std::string::npos) << h;
  }
  // A plain GET from a local browser page without a token still gets 401, but with its origin
  // echoed back, so the page can read the error.
  const auto g = http().Get("/api/v1/me", {{"Origin", "http://localhost:5173"}});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->status, 401);
  EXPECT_EQ(g->get_header_value("Access-Control-Allow-Origin"), "http://localhost:5173");
}

using RegistrationTest = DevServerTest;

TEST_F(RegistrationTest, SameKeyReRegistersTheSameDeviceAndOnlyItsHashIsStored) {
  const std::string token = accessToken("demo@vorn.local");
  const auto ids = companies(token);
  // A fresh 32-character key, so the search through the database below finds only this test's
  // text.
  const std::string key = randomToken(32);

  const Answer first = registerDevice(token, ids[0], key);
  ASSERT_EQ(first.status, 200) << first.body.dump();
  const json& d = first.body["data"];
  EXPECT_EQ(d["companyId"], ids[0]);
  EXPECT_EQ(d["deviceId"].get<std::string>().size(), 36u);
  EXPECT_TRUE(d["memberId"].is_string());
  // The policy carries exactly seven fields.
  EXPECT_EQ(d["policy"].size(), 7u);
  EXPECT_EQ(d["policy"]["screenshotsPerBlock"], 0);
  EXPECT_EQ(d["policy"]["idleHandling"], "prompt");

  const Answer again = registerDevice(token, ids[1], key);
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.body["data"]["deviceId"], d["deviceId"]);
  EXPECT_EQ(again.body["data"]["companyId"], ids[1]);
  EXPECT_NE(again.body["data"]["memberId"], d["memberId"]);

  EXPECT_NE(registerDevice(token, ids[0], randomToken(32)).body["data"]["deviceId"], d["deviceId"]);

  std::ostringstream db;
  // Joins the database file and its write-ahead log as raw bytes, so a key still held only in the
  // log is also caught; the key text must appear in neither.
  db << std::ifstream(dataDir() + "/devserver.db", std::ios::binary).rdbuf()
     << std::ifstream(dataDir() + "/devserver.db-wal", std::ios::binary).rdbuf();
  EXPECT_EQ(db.str().find(key), std::string::npos);
}

TEST_F(RegistrationTest, RefusesOtherCompaniesBadKeysAndMissingTokens) {
  const std::string demo = accessToken("demo@vorn.local");
  const std::string solo = accessToken("solo@vorn.local");
  const auto ids = companies(demo);
  // An account with no membership in that company gets FORBIDDEN, a garbage token gets 401, and a
  // five-character key fails validation with 422.
  EXPECT_EQ(registerDevice(solo, ids[1], randomToken(32)).body["error"]["code"], "FORBIDDEN");
  EXPECT_EQ(registerDevice("garbage", ids[0], randomToken(32)).status, 401);
  const Answer shortKey = registerDevice(demo, ids[0], "short");
  EXPECT_EQ(shortKey.status, 422);
  EXPECT_EQ(shortKey.body["error"]["code"], "VALIDATION_ERROR");
}

}  // namespace
}  // namespace vorn::devserver::testing

namespace vorn::devserver::testing {
namespace {

using DownloadsTest = DevServerTest;

TEST_F(DownloadsTest, PublishedUpdateIsServedAsManifestAndPackageAndNothingOutsideTheFolder) {
  const vorn::testing::TempDir source;
  const std::string pkg = (source / "vorn-0.6.0.tar.gz").string();
  const std::string sig = pkg + ".minisig";
  std::ofstream(pkg, std::ios::binary) << "package bytes";
  std::ofstream(sig) << "untrusted comment: signature\nRWQ...\n";
  // Publishes a package and its signature file under a base URL that ends in a slash, through the
  // admin command.
  const RunResult r = admin({"publish-update", "--version", "0.6.0", "--file", pkg, "--signature", sig, "--notes",
                             "Fixes", "--base-url", "http://127.0.0.1:" + std::to_string(port()) + "/"});
  ASSERT_EQ(r.exitCode, 0) << r.out;

  const Answer manifest = get("/storage/v1/object/public/downloads/latest/latest.json");
  ASSERT_EQ(manifest.status, 200);
  EXPECT_EQ(manifest.body["version"], "0.6.0");
  EXPECT_EQ(manifest.body["notes"], "Fixes");
  EXPECT_TRUE(manifest.body["pub_date"].is_string());
  const json& entry = manifest.body["platforms"]["linux-x86_64"];
  // The manifest's signature is the standard base64 of the whole signature file's text.
  EXPECT_EQ(entry["signature"], base64Standard("untrusted comment: signature\nRWQ...\n"));
  const std::string url = entry["url"];
  const std::string prefix = "http://127.0.0.1:" + std::to_string(port());
  // rfind with position 0 is a prefix test: the URL must start with the server address and the
  // version's folder under downloads.
  ASSERT_EQ(url.rfind(prefix + "/storage/v1/object/public/downloads/0.6.0/", 0), 0u) << url;
  // Removes the server address, so the download goes through the same client as the other calls.
  const auto download = http().Get(url.substr(prefix.size()));
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 200);
  EXPECT_EQ(download->body, "package bytes");

  // Plain and percent-encoded parent steps aimed at files in the data folder; any status but 200
  // passes.
  for (const char* path :
       {"/storage/v1/object/public/downloads/../server.key", "/storage/v1/object/public/downloads/%2e%2e/server.key",
        "/storage/v1/object/public/downloads/../devserver.db"}) {
    const auto leak = http().Get(path);
    ASSERT_TRUE(leak);
    EXPECT_NE(leak->status, 200) << path;
  }
  // A version containing a parent step is refused by publish-update with a nonzero exit code.
  EXPECT_NE(admin({"publish-update", "--version", "../x", "--file", "a", "--signature", "b"}).exitCode, 0);
}

}  // namespace
}  // namespace vorn::devserver::testing
