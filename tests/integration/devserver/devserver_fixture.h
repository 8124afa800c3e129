/*
 * Starts the real dev server binary as a child process for each test and talks to it over
 * loopback. `spawn` forks and execs with stdout on a pipe. `SetUp` reads that pipe up to the
 * listening line to learn the port before it builds the HTTP client, so every HTTP helper needs
 * `SetUp` to have finished. The `admin` helper runs the same binary's admin subcommand as a
 * separate process against the same data folder while the server keeps running. `TearDown` stops
 * the server, and the HTTP helpers turn each response into an `Answer` whose body is JSON or null.
 */
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "devserver/anon_key.h"
#include "devserver/crypto.h"
#include "tests/support/temp_dir.h"

namespace vorn::devserver::testing {

// Output and exit status of a finished child process.
struct RunResult {
  int exitCode = -1;
  std::string out;
};

// Starts `argv` with stdout on a pipe. Answers the pid and the pipe's read end.
inline std::pair<pid_t, int> spawn(const std::vector<std::string>& argv) {
  int fds[2];
  // Both ends are close-on-exec, so the exec'd program does not inherit the pipe's original
  // descriptors.
  if (pipe2(fds, O_CLOEXEC) != 0) return {-1, -1};
  const pid_t pid = fork();
  if (pid == 0) {
    // The copy made by dup2 does not carry close-on-exec, so across execv only stdout keeps the
    // pipe's write end open.
    dup2(fds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so the first element of `argv` must be a path to the program.
    execv(args[0], args.data());
    // This is reached only when execv fails. _exit leaves the process without running the parent's
    // exit handlers in the forked copy.
    _exit(127);
  }
  // The parent drops its write end; otherwise `read` on the other end would never see end-of-file.
  close(fds[1]);
  return {pid, fds[0]};
}

// Reads stdout until end-of-file, so it returns only once the child has closed its output, then
// reaps the child to get its status.
inline RunResult runToEnd(const std::vector<std::string>& argv) {
  auto [pid, fd] = spawn(argv);
  RunResult r;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports -1, the same as a child that was never awaited.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The real vorn-devserver binary on a free port with its own data folder, stopped at the end.
class DevServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cryptoInit();
    // Port 0 lets the server choose a free port; the port it actually bound is read back from its
    // output below.
    auto [pid, fd] = spawn({VORN_DEVSERVER_BIN, "--data", dataDir(), "--port", "0"});
    ASSERT_GT(pid, 0);
    pid_ = pid;
    // Read until the line that names the bound port; it is printed once the socket listens.
    std::string seen;
    char c;
    const std::string marker = "listening on http://127.0.0.1:";
    // Reads one byte at a time so the loop can stop exactly at the end of the marker line. If the
    // server exits first, `read` returns 0 and the assertion below reports everything it printed.
    while (read(fd, &c, 1) == 1) {
      seen += c;
      if (c == '\n' && seen.find(marker) != std::string::npos) break;
    }
    close(fd);
    const auto at = seen.find(marker);
    ASSERT_NE(at, std::string::npos) << "server output: " << seen;
    // stoi takes the leading digits and stops at the newline, so ":43817\n" after the marker gives
    // 43817.
    port_ = std::stoi(seen.substr(at + marker.size()));
    startOutput_ = seen;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  }

  void TearDown() override {
    if (pid_ > 0) {
      // Waits for the server to exit, so it is gone before `dir_` is destroyed after TearDown and
      // its data folder removed.
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  std::string dataDir() const { return dir_.path().string(); }
  int port() const { return port_; }
  httplib::Client& http() { return *client_; }

  RunResult admin(std::vector<std::string> args) {
    std::vector<std::string> argv = {VORN_DEVSERVER_BIN, "admin", "--data", dataDir()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runToEnd(argv);
  }

  // ---- HTTP helpers; every answer is read as JSON (null when it is not JSON) ----

  struct Answer {
    int status = 0;
    json body;
    httplib::Headers headers;
  };

  // With no response at all (connection refused or dropped), the Answer keeps status 0 and a null
  // body. A body that is not JSON also becomes null.
  static Answer parse(const httplib::Result& r) {
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.body = parseJson(r->body).value_or(json());
    a.headers = r->headers;
    return a;
  }

  Answer post(const std::string& path, const json& body, const httplib::Headers& headers = {}) {
    return parse(http().Post(path, headers, body.dump(), "application/json"));
  }
  Answer get(const std::string& path, const httplib::Headers& headers = {}) { return parse(http().Get(path, headers)); }

  Answer signIn(const std::string& email, const std::string& password) {
    return post("/auth/v1/token?grant_type=password", {{"email", email}, {"password", password}},
                {{"apikey", kAnonKey}});
  }
  // Signs in with the demo password. On failure it records a test failure and returns an empty
  // token rather than stopping the test.
  std::string accessToken(const std::string& email) {
    const Answer a = signIn(email, "vorn-demo");
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return a.body.value("access_token", std::string());
  }
  static httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

  // The company ids of a user's memberships, in the server's order.
  std::vector<std::string> companies(const std::string& token) {
    std::vector<std::string> ids;
    const Answer me = get("/api/v1/me", bearer(token));
    for (const auto& m : me.body["data"]["memberships"]) ids.push_back(m["company"]["id"]);
    return ids;
  }

  Answer registerDevice(const std::string& token, const std::string& companyId, const std::string& key) {
    return post("/api/v1/companies/" + companyId + "/devices/register",
                {{"deviceKey", key},
                 {"displayName", "Computer"},
                 {"platform", "linux"},
                 {"osVersion", "linux"},
                 {"appVersion", "0.1.0"}},
                bearer(token));
  }

 private:
  vorn::testing::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string startOutput_;
  std::unique_ptr<httplib::Client> client_;

 protected:
  const std::string& startOutput() const { return startOutput_; }
};

}  // namespace vorn::devserver::testing
