/*
 * Opens the server's data folder. It creates the directory tree, loads or creates the master key,
 * derives the three purpose keys from it, opens the database, and applies the schema and demo
 * data. Every statement in the schema uses IF NOT EXISTS, so each open can run it again over
 * existing tables. The policy helpers keep a member's policy as a loose JSON object: defaults are
 * filled in on read, and each single member is type-checked on write.
 */
#include "devserver/data_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <sodium.h>

namespace vorn::devserver {

namespace {

// The events_accepted index is partial, so event_id is unique only among accepted rows and
// rejected attempts at one event may be recorded any number of times. Screenshots are unique per
// device and event, so a repeated init finds the earlier row.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users(
  id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE, name TEXT NOT NULL,
  password_hash TEXT NOT NULL, created_at TEXT NOT NULL, last_sign_in_at TEXT);
CREATE TABLE IF NOT EXISTS companies(id TEXT PRIMARY KEY, name TEXT NOT NULL, position INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS members(
  id TEXT PRIMARY KEY, company_id TEXT NOT NULL REFERENCES companies(id),
  user_id TEXT NOT NULL REFERENCES users(id), role TEXT NOT NULL, position INTEGER NOT NULL,
  policy TEXT NOT NULL DEFAULT '{}', UNIQUE(company_id, user_id));
CREATE TABLE IF NOT EXISTS projects(
  id TEXT PRIMARY KEY, company_id TEXT NOT NULL REFERENCES companies(id), name TEXT NOT NULL,
  client_name TEXT, description TEXT NOT NULL DEFAULT '', status TEXT NOT NULL, position INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS tasks(
  id TEXT PRIMARY KEY, project_id TEXT NOT NULL REFERENCES projects(id), name TEXT NOT NULL,
  status TEXT NOT NULL, position INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS auth_sessions(
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), created_at TEXT NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS refresh_tokens(
  token_hash TEXT PRIMARY KEY, session_id TEXT NOT NULL REFERENCES auth_sessions(id), revoked_at INTEGER);
CREATE TABLE IF NOT EXISTS devices(
  id TEXT PRIMARY KEY, key_hash TEXT NOT NULL UNIQUE, company_id TEXT NOT NULL,
  member_id TEXT NOT NULL REFERENCES members(id), display_name TEXT NOT NULL, platform TEXT NOT NULL,
  os_version TEXT NOT NULL, app_version TEXT NOT NULL, blocked INTEGER NOT NULL DEFAULT 0,
  registered_at TEXT NOT NULL, last_seen_at TEXT);
CREATE TABLE IF NOT EXISTS tracking_sessions(
  id TEXT PRIMARY KEY, member_id TEXT NOT NULL, device_id TEXT NOT NULL, project_id TEXT NOT NULL,
  task_id TEXT, status TEXT NOT NULL, started_at TEXT NOT NULL, ended_at TEXT,
  last_seen_at TEXT NOT NULL, last_seen_unix INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS events(
  received_no INTEGER PRIMARY KEY AUTOINCREMENT, event_id TEXT NOT NULL, device_id TEXT NOT NULL,
  member_id TEXT NOT NULL, sequence_no INTEGER, type TEXT, created_at TEXT, payload TEXT,
  status TEXT NOT NULL, code TEXT, received_at TEXT NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS events_accepted ON events(event_id) WHERE status = 'accepted';
CREATE TABLE IF NOT EXISTS screenshots(
  id TEXT PRIMARY KEY, event_id TEXT NOT NULL, device_id TEXT NOT NULL, member_id TEXT NOT NULL,
  session_id TEXT NOT NULL, captured_at TEXT NOT NULL, monitor_index INTEGER NOT NULL,
  width INTEGER NOT NULL, height INTEGER NOT NULL, activity_percent REAL,
  image_bytes INTEGER, thumb_bytes INTEGER, completed INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL, UNIQUE(device_id, event_id));
CREATE TABLE IF NOT EXISTS faults(
  id INTEGER PRIMARY KEY AUTOINCREMENT, path_prefix TEXT NOT NULL, remaining INTEGER NOT NULL,
  kind TEXT NOT NULL, status INTEGER, code TEXT, delay_ms INTEGER);
)sql";

// create_directories treats a directory that already exists as success, so only a real failure
// sets the error code.
Status makeDir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(AppError::other(fmt::format("cannot create {}: {}", dir.string(), ec.message())));
  return ok();
}

// Reads the master key, or creates it (mode 0600) when the folder has none.
Result<Key> loadMasterKey(const std::filesystem::path& file) {
  // O_EXCL makes the existence test and the creation one step. The process that creates the file
  // writes a fresh key as 64 hex digits plus a newline. Any other process gets EEXIST and falls
  // through to read the file.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const std::string text = hex(randomKey()) + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) return fail(AppError::other(fmt::format("cannot write {}", file.string())));
  } else if (errno != EEXIST) {
    // Any error other than an existing file is fatal, for instance a missing or read-only folder.
    return fail(AppError::other(fmt::format("cannot create {}", file.string())));
  }

  const int rfd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (rfd < 0) return fail(AppError::other(fmt::format("cannot read {}", file.string())));
  // The buffer is zeroed and read with one byte to spare. Only the first 64 characters are
  // decoded, so a trailing newline or any text after them is ignored.
  char buf[80] = {};
  const ssize_t n = ::read(rfd, buf, sizeof buf - 1);
  ::close(rfd);
  Key key;
  std::size_t len = 0;
  // Exactly 64 hex digits must decode to the 32 key bytes. A short read, a non-hex character or
  // fewer decoded bytes reject the file rather than yield a partial key.
  if (n < 64 || sodium_hex2bin(key.data(), key.size(), buf, 64, nullptr, &len, nullptr) != 0 || len != key.size()) {
    return fail(AppError::other(fmt::format("{} does not hold a key", file.string())));
  }
  return key;
}

}  // namespace

// Order matters here. libsodium must start before randomKey can create a key, and the folder must
// exist before the key file and database are opened inside it.
Result<DataFolder> DataFolder::open(const std::filesystem::path& dir) {
  if (!cryptoInit()) return fail(AppError::other("libsodium could not start"));
  DataFolder f;
  f.dir_ = dir;
  RETURN_IF_ERROR(makeDir(dir));
  ::chmod(dir.c_str(), 0700);
  RETURN_IF_ERROR(makeDir(f.screenshotsDir()));
  RETURN_IF_ERROR(makeDir(f.downloadsDir()));
  ASSIGN_OR_RETURN(Key master, loadMasterKey(dir / "server.key"));
  // Each secret is derived with its own id and context, so the three keys differ from one another.
  f.secrets_.jwt = deriveKey(master, 1, "vornjwt_");
  f.secrets_.upload = deriveKey(master, 2, "vornurl_");
  f.secrets_.hash = deriveKey(master, 3, "vornhash");
  ASSIGN_OR_RETURN(f.db_, openDb(dir / "devserver.db"));
  RETURN_IF_ERROR(f.db_.exec(kSchema));
  // Runs on every open; seeding only adds rows to a database that has no users.
  RETURN_IF_ERROR(seedDemoData(f.db_));
  return f;
}

std::filesystem::path defaultDataDir() {
  // An empty XDG_DATA_HOME counts as unset. If HOME is also unusable, the path becomes
  // ./.local/share/vorn-devserver under the working directory.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "vorn-devserver";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".local" / "share" / "vorn-devserver";
}

// A stored value that is not an object yields all defaults. Otherwise each member present replaces
// its default: {"idleThresholdMinutes": 10} gives 10, with the other six at their defaults. Stored
// members outside the seven are dropped.
ordered_json policyWithDefaults(const json& stored) {
  const json& s = stored.is_object() ? stored : json::object();
  ordered_json p;
  p["trackingEnabled"] = s.value("trackingEnabled", true);
  p["idleThresholdMinutes"] = s.value("idleThresholdMinutes", 5u);
  p["idleHandling"] = s.value("idleHandling", std::string("prompt"));
  p["screenshotsPerBlock"] = s.value("screenshotsPerBlock", 0u);
  p["screenshotMemberSelfView"] = s.value("screenshotMemberSelfView", true);
  p["appTrackingEnabled"] = s.value("appTrackingEnabled", true);
  p["manualTimeAllowed"] = s.value("manualTimeAllowed", true);
  return p;
}

// The value is written only after it passes its check. A non-object stored value is replaced by an
// empty object before any check, so that replacement stays even when the call fails.
Status setPolicyField(json& stored, std::string_view field, std::string_view value) {
  const auto bad = [&](std::string_view expected) {
    return fail(AppError::other(fmt::format("{} takes {}, not \"{}\"", field, expected, value)));
  };
  if (!stored.is_object()) stored = json::object();
  const std::string key(field);
  if (field == "trackingEnabled" || field == "screenshotMemberSelfView" || field == "appTrackingEnabled" ||
      field == "manualTimeAllowed") {
    if (value != "true" && value != "false") return bad("true or false");
    stored[key] = value == "true";
  } else if (field == "idleThresholdMinutes" || field == "screenshotsPerBlock") {
    std::uint32_t n = 0;
    // from_chars accepts no sign or spaces and reports out of range above 4294967295. The end
    // check rejects trailing text, so "5" passes while "5x", "-1" and "4294967296" fail.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size()) return bad("a whole number from 0 to 4294967295");
    stored[key] = n;
  } else if (field == "idleHandling") {
    if (value != "prompt" && value != "keep" && value != "discard") return bad("prompt, keep or discard");
    stored[key] = std::string(value);
  } else {
    return fail(AppError::other(fmt::format("unknown policy field \"{}\"", field)));
  }
  return ok();
}

}  // namespace vorn::devserver
