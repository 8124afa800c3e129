/*
 * Implements the devserver's admin subcommands on a DataFolder. runAdmin takes the first argument
 * as the command, parses the rest into Args, opens the folder and lets run() dispatch by name. The
 * list commands read tables with rows(), which shapes each column by a suffix on its name, and
 * print them as JSON or tab-separated text. policy, block and fault change tables. publish-update
 * copies a package into the downloads folder, signs it unless a signature file is given, and
 * writes latest.json in the shape readManifest parses.
 */
#include "devserver/admin.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "core/base/clock.h"
#include "devserver/data_folder.h"

#ifndef VORN_DEV_UPDATE_SECRET_KEY
#define VORN_DEV_UPDATE_SECRET_KEY ""
#endif

extern char** environ;

namespace vorn::devserver {

namespace {

const char kUsage[] = R"(admin subcommands (vorn-devserver admin [--data DIR] <command> ...):
  policy <email|memberId> [--company ID|NAME] [field=value ...]
      show or change a member's policy; fields: trackingEnabled, idleThresholdMinutes,
      idleHandling, screenshotsPerBlock, screenshotMemberSelfView, appTrackingEnabled,
      manualTimeAllowed (an e-mail changes every membership of the user unless --company)
  devices [--json]                 registered devices
  block <deviceId>                 every request of the device answers 403 DEVICE_BLOCKED
  unblock <deviceId>
  events [--json]                  received events in sequence order
  sessions [--json]                timer sessions as the server sees them
  screenshots [--json]             stored screenshots
  fault --next N (--status S [--code C] | --delay-ms MS | --drop) [--path PREFIX]
      the next N requests whose path starts with PREFIX (default /ingest/v1) answer status S
      (with an error object of code C, else a plain-text body), are delayed, or are dropped
  fault list | fault clear
  publish-update --version V --file PKG [--signature SIGFILE | --secret-key KEY] [--notes TEXT]
                 [--base-url URL]
      copy PKG to downloads/ and write downloads/latest/latest.json; without --signature, PKG
      is signed with the minisign tool and KEY (default: the key pair the build made for its
      own test updates), trusted comment "vorn V linux-x86_64"
)";

// Parsed command line: bare words in order, "--name value" pairs in order, and the two flags that
// take no value.
struct Args {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;  // --name value
  bool json = false;
  bool drop = false;

  // With a repeated option, the first occurrence wins.
  const std::string* option(std::string_view name) const {
    for (const auto& [k, v] : options) {
      if (k == name) return &v;
    }
    return nullptr;
  }
};

// "--json" and "--drop" are the only flags without a value; any other "--" word takes the next
// word as its value, even one starting with "--". Example: "--next 3 --drop" gives option
// ("next","3") and drop true.
Result<Args> parseArgs(const std::vector<std::string>& in, std::size_t from) {
  Args a;
  for (std::size_t i = from; i < in.size(); ++i) {
    const std::string& arg = in[i];
    if (arg == "--json") {
      a.json = true;
    } else if (arg == "--drop") {
      a.drop = true;
    } else if (arg.rfind("--", 0) == 0) {
      // A value-taking option as the last word is an error rather than an empty value.
      if (i + 1 >= in.size()) return fail(AppError::other(fmt::format("{} needs a value", arg)));
      a.options.emplace_back(arg.substr(2), in[++i]);
    } else {
      a.positional.push_back(arg);
    }
  }
  return a;
}

// from_chars accepts no sign or spaces, and the end check rejects trailing text: "12" gives 12,
// while "12x", "+5" and "-1" all fail.
Result<std::int64_t> number(const std::string& text, std::string_view what) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) {
    return fail(AppError::other(fmt::format("{} takes a whole number, not \"{}\"", what, text)));
  }
  return n;
}

// Text mode prints only the chosen columns, tab-separated; strings appear raw and everything else
// in its JSON form, so a null shows as "null".
void print(const ordered_json& rows, bool asJson, const std::vector<std::string>& columns) {
  if (asJson) {
    std::cout << rows.dump(2) << "\n";
    return;
  }
  for (const auto& row : rows) {
    std::string line;
    for (const auto& c : columns) {
      if (!line.empty()) line += "\t";
      const auto& v = row[c];
      line += v.is_string() ? v.get<std::string>() : v.dump();
    }
    std::cout << line << "\n";
  }
}

Status policyCommand(DataFolder& f, const Args& a) {
  if (a.positional.empty()) return fail(AppError::other("policy needs an e-mail or member id"));
  const std::string& who = a.positional[0];
  Db& db = f.db();
  // An immediate transaction covers the select and every update, so a failure on any member
  // returns before commit() and nothing is committed.
  ASSIGN_OR_RETURN(Tx tx, Tx::beginImmediate(db));
  ASSIGN_OR_RETURN(Stmt q,
                   Stmt::prepare(db,
                                 "SELECT m.id, u.email, c.name, m.policy FROM members m "
                                 "JOIN users u ON u.id = m.user_id JOIN companies c ON c.id = m.company_id "
                                 "WHERE (m.id = ?1 OR u.email = ?1) AND (?2 IS NULL OR c.id = ?2 OR c.name = ?2) "
                                 "ORDER BY m.position"));
  std::optional<std::string> company;
  if (const auto* c = a.option("company")) company = *c;
  q.bind(1, who).bind(2, company);
  ASSIGN_OR_RETURN(Stmt u, Stmt::prepare(db, "UPDATE members SET policy = ?2 WHERE id = ?1"));
  ordered_json out = ordered_json::array();
  while (true) {
    ASSIGN_OR_RETURN(bool row, q.step());
    if (!row) break;
    // A stored policy that does not parse as JSON starts from an empty object, so the assignments
    // rebuild it.
    json stored = parseJson(q.text(3)).value_or(json::object());
    // Assignments apply in order to each matched member; a later one for the same field overrides
    // an earlier one. With none, the policy is written back unchanged and just shown.
    for (std::size_t i = 1; i < a.positional.size(); ++i) {
      const std::string& assignment = a.positional[i];
      const auto eq = assignment.find('=');
      if (eq == std::string::npos)
        return fail(AppError::other(fmt::format("expected field=value, not \"{}\"", assignment)));
      RETURN_IF_ERROR(setPolicyField(stored, assignment.substr(0, eq), assignment.substr(eq + 1)));
    }
    // reset() clears the previous row's run before the statement is bound again.
    RETURN_IF_ERROR(u.reset().bind(1, q.text(0)).bind(2, stored.dump()).run());
    ordered_json item;
    item["memberId"] = q.text(0);
    item["email"] = q.text(1);
    item["company"] = q.text(2);
    // The output shows the policy as policyWithDefaults makes it, while the database receives only
    // `stored`.
    item["policy"] = policyWithDefaults(stored);
    out.push_back(std::move(item));
  }
  // No match fails before commit(), so nothing is written.
  if (out.empty()) return fail(AppError::other(fmt::format("no member matches \"{}\"", who)));
  RETURN_IF_ERROR(tx.commit());
  std::cout << out.dump(2) << "\n";
  return ok();
}

Status blockCommand(DataFolder& f, const Args& a, bool blocked) {
  if (a.positional.size() != 1) return fail(AppError::other("block and unblock take one device id"));
  ASSIGN_OR_RETURN(Stmt u, Stmt::prepare(f.db(), "UPDATE devices SET blocked = ?2 WHERE id = ?1"));
  RETURN_IF_ERROR(u.bind(1, a.positional[0]).bind(2, blocked ? 1 : 0).run());
  // No changed row means no device has that id.
  if (f.db().changes() == 0) return fail(AppError::other(fmt::format("no device \"{}\"", a.positional[0])));
  std::cout << (blocked ? "blocked " : "unblocked ") << a.positional[0] << "\n";
  return ok();
}

// Rows of a query as JSON objects named by `names`, one name per column; columns whose name
// ends in "#" are numbers, "?" booleans, "{}" parsed JSON.
Result<ordered_json> rows(Db& db, const char* sql, const std::vector<std::string>& names) {
  ASSIGN_OR_RETURN(Stmt q, Stmt::prepare(db, sql));
  ordered_json out = ordered_json::array();
  while (true) {
    ASSIGN_OR_RETURN(bool row, q.step());
    if (!row) break;
    ordered_json item;
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
      std::string name = names[i];
      const char mark = name.back();
      // The marker is checked on the last character, but the cut is made at the first '#', '?' or
      // '{', which strips the two-character "{}" whole.
      if (mark == '#' || mark == '?' || mark == '}') name.erase(name.find_first_of("#?{"));
      if (q.isNull(i)) {
        item[name] = nullptr;
      } else if (mark == '#') {
        item[name] = q.isReal(i) ? ordered_json(*q.optReal(i)) : ordered_json(q.int64(i));
      } else if (mark == '?') {
        item[name] = q.int64(i) != 0;
      } else if (mark == '}') {
        item[name] = parseJson(q.text(i)).value_or(json());
      } else {
        item[name] = q.text(i);
      }
    }
    out.push_back(std::move(item));
  }
  return out;
}

Status faultCommand(DataFolder& f, const Args& a) {
  Db& db = f.db();
  // "clear" and "list" are checked before any option, so their options are not required.
  if (!a.positional.empty() && a.positional[0] == "clear") {
    RETURN_IF_ERROR(db.exec("DELETE FROM faults"));
    std::cout << "faults cleared\n";
    return ok();
  }
  if (!a.positional.empty() && a.positional[0] == "list") {
    ASSIGN_OR_RETURN(ordered_json list, rows(db,
                                             "SELECT id, path_prefix, remaining, kind, status, code, delay_ms "
                                             "FROM faults ORDER BY id",
                                             {"id#", "path", "remaining#", "kind", "status#", "code", "delayMs#"}));
    print(list, a.json, {"id", "path", "remaining", "kind", "status", "code", "delayMs"});
    return ok();
  }
  const auto* next = a.option("next");
  if (!next) return fail(AppError::other("fault needs --next N (or list, clear)"));
  ASSIGN_OR_RETURN(std::int64_t n, number(*next, "--next"));
  if (n < 1) return fail(AppError::other("--next must be at least 1"));
  const auto* status = a.option("status");
  const auto* delay = a.option("delay-ms");
  // Each given choice adds one; the sum must be exactly one, so none and two or more are both
  // refused.
  if ((status != nullptr) + (delay != nullptr) + (a.drop ? 1 : 0) != 1) {
    return fail(AppError::other("fault takes exactly one of --status, --delay-ms, --drop"));
  }
  ASSIGN_OR_RETURN(Stmt ins, Stmt::prepare(db,
                                           "INSERT INTO faults(path_prefix, remaining, kind, status, code, delay_ms) "
                                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  const auto* path = a.option("path");
  // Without --path the fault applies to requests under /ingest/v1.
  ins.bind(1, path ? *path : std::string("/ingest/v1")).bind(2, n);
  if (status) {
    ASSIGN_OR_RETURN(std::int64_t s, number(*status, "--status"));
    if (s < 100 || s > 599) return fail(AppError::other("--status must be an HTTP status from 100 to 599"));
    ins.bind(3, "status").bind(4, s);
    // --code is read only with --status and ignored for the other kinds.
    if (const auto* code = a.option("code")) ins.bind(5, *code);
  } else if (delay) {
    ASSIGN_OR_RETURN(std::int64_t ms, number(*delay, "--delay-ms"));
    // The delay has a lower bound of 0 from number() and no upper bound here.
    ins.bind(3, "delay").bind(6, ms);
  } else {
    // A drop binds only the kind; the status, code and delay parameters are left unbound.
    ins.bind(3, "drop");
  }
  RETURN_IF_ERROR(ins.run());
  std::cout << "fault queued\n";
  return ok();
}

// The whole file is read in binary, so signature text comes back byte for byte.
Result<std::string> readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(AppError::other(fmt::format("cannot read {}", file.string())));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Signs `file` with the real minisign tool (the key has no password) and returns the
// signature file's text. `comment` is the trusted comment the app checks.
Result<std::string> signWithMinisign(const std::string& secretKey, const std::filesystem::path& file,
                                     const std::string& comment) {
  if (secretKey.empty()) {
    return fail(AppError::other("this build has no test signing key: pass --signature or --secret-key"));
  }
  const std::string sig = file.string() + ".minisig";
  // -S signs, -s names the secret key file, -m the file to sign, -x where the signature goes, and
  // -t the trusted comment.
  std::vector<std::string> args = {"minisign", "-S", "-s", secretKey, "-m", file.string(), "-x", sig, "-t", comment};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin comes from /dev/null so the tool never waits on the terminal for input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  // posix_spawnp searches PATH for the tool; like posix_spawn it returns the error number.
  const int rc = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(AppError::other(fmt::format("cannot run minisign: {}", std::strerror(rc))));
  int status = 0;
  // The wait is retried on EINTR; any exit other than a normal one with status 0 counts as a
  // failed signature.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail(AppError::other(fmt::format("minisign could not sign {} with {}", file.string(), secretKey)));
  }
  return readFile(sig);
}

Status publishUpdate(DataFolder& f, const Args& a) {
  const auto* version = a.option("version");
  const auto* file = a.option("file");
  const auto* sigFile = a.option("signature");
  if (!version || !file) return fail(AppError::other("publish-update needs --version and --file"));
  // The version becomes a folder name: keep it to plain version characters.
  if (version->empty() ||
      version->find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-+") !=
          std::string::npos ||
      version->find("..") != std::string::npos) {
    return fail(AppError::other("--version may hold only letters, digits, '.', '-' and '+'"));
  }
  const std::filesystem::path source(*file);
  const auto folder = f.downloadsDir() / *version;
  std::error_code ec;
  // Both directory results land in `ec`, which copy_file resets, so a failed create shows up only
  // as the copy's error.
  std::filesystem::create_directories(folder, ec);
  std::filesystem::create_directories(f.downloadsDir() / "latest", ec);
  std::filesystem::copy_file(source, folder / source.filename(), std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return fail(AppError::other(fmt::format("cannot copy {}: {}", source.string(), ec.message())));
  std::string signature;
  if (sigFile) {
    // A given signature file is published as is; it must already carry the trusted comment "vorn V
    // linux-x86_64" for the app to accept it.
    ASSIGN_OR_RETURN(signature, readFile(*sigFile));
  } else {
    const auto* key = a.option("secret-key");
    // The copied file in the downloads folder is what gets signed, so the published bytes are the
    // signed bytes.
    ASSIGN_OR_RETURN(signature,
                     signWithMinisign(key ? *key : std::string(VORN_DEV_UPDATE_SECRET_KEY), folder / source.filename(),
                                      fmt::format("vorn {} linux-x86_64", *version)));
  }

  std::string base = a.option("base-url") ? *a.option("base-url") : std::string("http://127.0.0.1:5000");
  while (!base.empty() && base.back() == '/') base.pop_back();
  ordered_json manifest;
  manifest["version"] = *version;
  manifest["notes"] = a.option("notes") ? ordered_json(*a.option("notes")) : ordered_json(nullptr);
  // The publish time is cut to whole seconds before formatting.
  manifest["pub_date"] = formatZ(std::chrono::time_point_cast<std::chrono::seconds>(SystemClock::instance().now()));
  manifest["platforms"]["linux-x86_64"] = {
      {"url", fmt::format("{}/storage/v1/object/public/downloads/{}/{}", base, *version, source.filename().string())},
      {"signature", base64Standard(signature)}};
  // The manifest is overwritten in place on every publish, so the latest publish wins.
  std::ofstream out(f.downloadsDir() / "latest" / "latest.json", std::ios::trunc);
  out << manifest.dump(2) << "\n";
  // Only a write failure caught by the flush is reported; the manifest is printed only after that
  // succeeds.
  if (!out.flush()) return fail(AppError::other("cannot write latest.json"));
  std::cout << manifest.dump(2) << "\n";
  return ok();
}

// Commands that write go to their own functions; the list commands are built inline from a query,
// its column names and the columns shown in text mode.
Status run(DataFolder& f, const std::string& command, const Args& a) {
  Db& db = f.db();
  if (command == "policy") return policyCommand(f, a);
  if (command == "block") return blockCommand(f, a, true);
  if (command == "unblock") return blockCommand(f, a, false);
  if (command == "fault") return faultCommand(f, a);
  if (command == "publish-update") return publishUpdate(f, a);
  if (command == "devices") {
    ASSIGN_OR_RETURN(
        ordered_json list,
        rows(db,
             "SELECT d.id, u.email, c.name, d.member_id, d.display_name, d.blocked, d.registered_at, "
             "d.last_seen_at FROM devices d JOIN members m ON m.id = d.member_id "
             "JOIN users u ON u.id = m.user_id JOIN companies c ON c.id = d.company_id "
             "ORDER BY d.registered_at",
             {"deviceId", "email", "company", "memberId", "displayName", "blocked?", "registeredAt", "lastSeenAt"}));
    print(list, a.json, {"deviceId", "email", "company", "displayName", "blocked"});
    return ok();
  }
  if (command == "events") {
    // Events are ordered by sequence number, with arrival order deciding ties.
    ASSIGN_OR_RETURN(ordered_json list, rows(db,
                                             "SELECT received_no, event_id, sequence_no, type, created_at, payload, "
                                             "status, code, device_id, member_id, received_at FROM events "
                                             "ORDER BY sequence_no, received_no",
                                             {"receivedNo#", "eventId", "sequenceNo#", "type", "createdAt", "payload{}",
                                              "status", "code", "deviceId", "memberId", "receivedAt"}));
    print(list, a.json, {"sequenceNo", "eventId", "type", "status", "code", "payload"});
    return ok();
  }
  if (command == "sessions") {
    ASSIGN_OR_RETURN(ordered_json list, rows(db,
                                             "SELECT id, member_id, device_id, project_id, task_id, status, "
                                             "started_at, ended_at FROM tracking_sessions ORDER BY started_at",
                                             {"trackingSessionId", "memberId", "deviceId", "projectId", "taskId",
                                              "status", "startedAt", "endedAt"}));
    print(list, a.json, {"trackingSessionId", "status", "projectId", "startedAt", "endedAt"});
    return ok();
  }
  if (command == "screenshots") {
    ASSIGN_OR_RETURN(
        ordered_json list,
        rows(db,
             "SELECT id, event_id, device_id, member_id, session_id, captured_at, monitor_index, "
             "width, height, activity_percent, image_bytes, thumb_bytes, completed "
             "FROM screenshots ORDER BY captured_at, created_at",
             {"screenshotId", "eventId", "deviceId", "memberId", "trackingSessionId", "capturedAt", "monitorIndex#",
              "width#", "height#", "activityPercent#", "imageBytes#", "thumbBytes#", "completed?"}));
    // File paths are derived from the screenshot id and are null when the matching byte count is
    // null.
    for (auto& item : list) {
      const std::string id = item["screenshotId"];
      item["imagePath"] = item["imageBytes"].is_null() ? ordered_json(nullptr)
                                                       : ordered_json((f.screenshotsDir() / (id + ".jpg")).string());
      item["thumbPath"] = item["thumbBytes"].is_null()
                              ? ordered_json(nullptr)
                              : ordered_json((f.screenshotsDir() / (id + ".thumb.jpg")).string());
    }
    print(list, a.json, {"screenshotId", "capturedAt", "imageBytes", "thumbBytes", "completed"});
    return ok();
  }
  return fail(AppError::other(fmt::format("unknown admin command \"{}\"", command)));
}

}  // namespace

const char* adminUsage() { return kUsage; }

int runAdmin(const std::filesystem::path& dataDir, const std::vector<std::string>& args) {
  // No command at all prints the usage and exits with 2.
  if (args.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  // Parsing starts after the command, so args[0] is never taken as an option.
  auto parsed = parseArgs(args, 1);
  if (!parsed) {
    std::cerr << "vorn-devserver admin: " << parsed.error().message() << "\n";
    return 2;
  }
  // The folder opens only after the arguments parse, so a usage error touches no data; folder and
  // command failures exit with 1.
  auto folder = DataFolder::open(dataDir);
  if (!folder) {
    std::cerr << "vorn-devserver admin: " << folder.error().message() << "\n";
    return 1;
  }
  const Status s = run(*folder, args[0], *parsed);
  if (!s) {
    std::cerr << "vorn-devserver admin: " << s.error().message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace vorn::devserver
