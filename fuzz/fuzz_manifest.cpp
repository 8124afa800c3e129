// The update manifest comes from the network: any JSON must answer an update, none, or an
// error value. The signed comment and the package's first bytes come from there too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/json.h"
#include "core/update/package_format.h"
#include "core/update/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vorn::update::checkPackageFormat("linux-x86_64", text);
  (void)vorn::update::checkPackageFormat("windows-x86_64", text);
  static const vorn::UpdaterConfig config = vorn::builtInUpdaterConfig();
  (void)vorn::checkSignedRelease(text, vorn::UpdateInfo{"0.6.0", std::nullopt, "", ""}, config);
  auto parsed = vorn::parseJson(text);
  if (!parsed) return 0;
  auto info = vorn::readManifest(*parsed, "0.5.0", "linux-x86_64");
  if (info && *info) (void)(*info)->toJson(false).dump();
  return 0;
}
