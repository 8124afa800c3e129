#include "platform/windows/credential_manager.h"

#include <windows.h>

#include <wincred.h>

#include <memory>

#include <fmt/format.h>

#include "platform/windows/wide.h"

namespace vorn::win {

namespace {

// Windows' own limit on a generic credential's secret (5 × 512 bytes); mingw's header has an
// older, smaller value.
constexpr std::size_t kMaxSecretBytes = 5 * 512;

AppError platformError(DWORD code) {
  if (code == ERROR_NO_SUCH_LOGON_SESSION) {
    return AppError::keychain(fmt::format("Couldn't access platform secure storage: {}", errorText(code)));
  }
  if (code == ERROR_INVALID_PARAMETER || code == ERROR_BAD_USERNAME) {
    return AppError::keychain(fmt::format("Attribute {} is invalid: {}", "target", errorText(code)));
  }
  return AppError::keychain(fmt::format("Platform secure storage failure: {}", errorText(code)));
}

bool isUtf8(const BYTE* bytes, DWORD size) {
  return size == 0 || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(bytes),
                                          static_cast<int>(size), nullptr, 0) > 0;
}

}  // namespace

std::wstring targetName(std::string_view service, std::string_view user) {
  return toWide(user) + L"." + toWide(service);
}

Result<std::optional<std::string>> CredentialManagerStore::get(std::string_view service, std::string_view user) {
  const std::wstring target = targetName(service, user);
  PCREDENTIALW raw = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return std::optional<std::string>{};
    return fail(platformError(code));
  }
  std::unique_ptr<CREDENTIALW, decltype(&CredFree)> credential(raw, &CredFree);
  if (!isUtf8(credential->CredentialBlob, credential->CredentialBlobSize)) {
    return fail(AppError::keychain("Data is not UTF-8 encoded"));
  }
  return std::optional<std::string>(
      std::string(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize));
}

Status CredentialManagerStore::set(std::string_view service, std::string_view user, std::string_view secret) {
  if (secret.size() > kMaxSecretBytes) {
    return fail(AppError::keychain(
        fmt::format("Attribute '{}' is longer than platform limit of {} chars", "password", kMaxSecretBytes)));
  }
  std::wstring target = targetName(service, user);
  std::wstring userName = toWide(user);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = userName.data();
  credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
  // Stays on this computer: the device key belongs to this device only.
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&credential, 0)) return fail(platformError(GetLastError()));
  return ok();
}

Result<bool> CredentialManagerStore::remove(std::string_view service, std::string_view user) {
  const std::wstring target = targetName(service, user);
  if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return false;
    return fail(platformError(code));
  }
  return true;
}

}  // namespace vorn::win
