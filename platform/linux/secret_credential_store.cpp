#include "platform/linux/secret_credential_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace vorn {

namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema x{};
    x.name = "app.vorn.desktop.Credential";
    // Items written by other tools (secret-tool) carry another schema name; the attributes
    // alone identify the entry.
    x.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    x.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    x.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    x.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return x;
  }();
  return &s;
}

AppError toKeychain(const GError* e) {
  const std::string text = e && e->message ? e->message : "unknown error";
  // No bus, no Secret Service on it, or a keyring that stays locked: the store is out of reach.
  const bool unreachable = e && (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR ||
                                 (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED));
  return AppError::keychain(unreachable ? fmt::format("Couldn't access platform secure storage: {}", text)
                                        : fmt::format("Platform secure storage failure: {}", text));
}

}  // namespace

Result<std::optional<std::string>> SecretCredentialStore::get(std::string_view service, std::string_view user) {
  const std::string s(service);
  const std::string u(user);
  std::unique_ptr<GHashTable, HashTableUnref> attributes(
      secret_attributes_build(schema(), "service", s.c_str(), "username", u.c_str(), nullptr));
  GError* raw = nullptr;
  std::unique_ptr<GList, ItemListFree> items(secret_service_search_sync(
      nullptr, schema(), attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &raw));
  ErrorPtr error(raw);
  if (error) return fail(toKeychain(error.get()));

  const guint count = g_list_length(items.get());
  if (count == 0) return std::optional<std::string>{};
  if (count > 1) {
    std::vector<std::string> paths;
    for (GList* l = items.get(); l; l = l->next) {
      paths.emplace_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data)));
    }
    return fail(
        AppError::keychain(fmt::format("Entry is matched by {} credentials: {}", count, fmt::join(paths, ", "))));
  }

  std::unique_ptr<SecretValue, SecretValueUnref> value(secret_item_get_secret(SECRET_ITEM(items.get()->data)));
  if (!value) return fail(AppError::keychain("Platform secure storage failure: the secret could not be loaded"));
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
    return fail(AppError::keychain("Data is not UTF-8 encoded"));
  }
  return std::optional<std::string>(std::string(bytes, length));
}

Status SecretCredentialStore::set(std::string_view service, std::string_view user, std::string_view secret) {
  const std::string s(service);
  const std::string u(user);
  const std::string value(secret);
  const std::string label = fmt::format("{} ({})", s, u);
  GError* raw = nullptr;
  secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &raw,
                             "service", s.c_str(), "username", u.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return fail(toKeychain(error.get()));
  return ok();
}

Result<bool> SecretCredentialStore::remove(std::string_view service, std::string_view user) {
  const std::string s(service);
  const std::string u(user);
  GError* raw = nullptr;
  const gboolean removed =
      secret_password_clear_sync(schema(), nullptr, &raw, "service", s.c_str(), "username", u.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return fail(toKeychain(error.get()));
  return removed != FALSE;
}

}  // namespace vorn
