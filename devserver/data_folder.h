#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"
#include "devserver/crypto.h"
#include "devserver/db.h"

namespace vorn::devserver {

// The server's secrets, all derived from the one master key kept in the data folder.
struct Secrets {
  Key jwt;     // signs access tokens (HS256)
  Key upload;  // signs pre-signed upload URLs
  Key hash;    // keys the hashes of device keys and refresh tokens
};

// The data folder: "server.key" (master key, mode 0600), "devserver.db", "screenshots/" with
// the uploaded images and "downloads/" served as public file storage. Opening it creates
// whatever is missing, including the demo data on first use, so the server and the admin
// subcommands can each be the first to touch a folder.
class DataFolder {
 public:
  static Result<DataFolder> open(const std::filesystem::path& dir);

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path screenshotsDir() const { return dir_ / "screenshots"; }
  std::filesystem::path downloadsDir() const { return dir_ / "downloads"; }
  Db& db() { return db_; }
  const Secrets& secrets() const { return secrets_; }

 private:
  std::filesystem::path dir_;
  Db db_;
  Secrets secrets_;
};

// $XDG_DATA_HOME/vorn-devserver, else ~/.local/share/vorn-devserver.
std::filesystem::path defaultDataDir();

// Fills the database with the demo companies, users, projects and tasks unless it has users.
Status seedDemoData(Db& db);

inline constexpr const char kDemoEmail[] = "demo@vorn.local";
inline constexpr const char kSoloEmail[] = "solo@vorn.local";
inline constexpr const char kDemoPassword[] = "vorn-demo";

// A member's policy with all seven members, in their fixed order, defaults filled in.
ordered_json policyWithDefaults(const json& stored);
// Sets one policy member from its text form ("true", "5", "discard"); fails for an unknown
// member or a value of the wrong type.
Status setPolicyField(json& stored, std::string_view field, std::string_view value);

}  // namespace vorn::devserver
