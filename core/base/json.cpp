/*
 * Wraps nlohmann::json parsing and dumping so that library exceptions become Other errors, and
 * supplies the strict member readers used to decode records. Every reader starts with find, which
 * treats a non-object container, an absent key and a null value alike as missing. The optional
 * readers return an empty optional in that case, while the req forms pass the optional result
 * through required, which turns absence into a missing-member error. Type mismatches are reported
 * by wrongType.
 */
#include "core/base/json.h"

#include <limits>

#include <fmt/format.h>

namespace vorn {

Result<json> parseJson(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return fail(AppError::fromJson(e));
  }
}

Result<std::string> dumpCompact(const ordered_json& value) {
  try {
    // With its default error handler, dump throws a type_error for a string that is not valid
    // UTF-8, and this catch turns that into the returned error.
    return value.dump();
  } catch (const json::exception& e) {
    return fail(AppError::fromJson(e));
  }
}

Result<std::string> dumpCompact(const json& value) {
  try {
    return value.dump();
  } catch (const json::exception& e) {
    return fail(AppError::fromJson(e));
  }
}

namespace member {

namespace {

const json* find(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

AppError wrongType(std::string_view key, std::string_view expected, const json& v) {
  // Numbers and booleans show their value, so a -1 given for an unsigned member reads "found -1";
  // strings, arrays and objects show only their type name.
  return AppError::other(fmt::format("invalid type for member \"{}\": expected {}, found {}", key, expected,
                                     v.is_number() || v.is_boolean() ? v.dump() : std::string(v.type_name())));
}

AppError missing(std::string_view key) { return AppError::other(fmt::format("missing member \"{}\"", key)); }

template <typename T>
Result<std::optional<T>> intIn(const json& obj, std::string_view key, std::string_view expected) {
  const json* v = find(obj, key);
  if (!v) return std::optional<T>{};
  // nlohmann stores non-negative integers parsed from text as unsigned, so this branch handles
  // them and checks only the upper bound; floating-point values match neither branch and fail.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::optional<T>(static_cast<T>(u));
  } else if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    // A negative value fits only a signed target, and only at or above its minimum. Non-negative
    // values are compared as unsigned, so the check also works for unsigned T: with uint32_t, -1
    // fails and 4294967295 passes.
    const bool inRange =
        i < 0 ? (std::numeric_limits<T>::is_signed && i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()))
              : static_cast<std::uint64_t>(i) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    if (inRange) {
      return std::optional<T>(static_cast<T>(i));
    }
  }
  return fail(wrongType(key, expected, *v));
}

template <typename T>
Result<T> required(Result<std::optional<T>> r, std::string_view key) {
  // A type error from the optional reader passes through unchanged; only a clean absence becomes a
  // missing-member error.
  if (!r) return fail(r.error());
  if (!r->has_value()) return fail(missing(key));
  return **r;
}

}  // namespace

Result<std::optional<bool>> optBool(const json& obj, std::string_view key) {
  const json* v = find(obj, key);
  if (!v) return std::optional<bool>{};
  if (!v->is_boolean()) return fail(wrongType(key, "a boolean", *v));
  return std::optional<bool>(v->get<bool>());
}

Result<std::optional<std::string>> optString(const json& obj, std::string_view key) {
  const json* v = find(obj, key);
  if (!v) return std::optional<std::string>{};
  if (!v->is_string()) return fail(wrongType(key, "a string", *v));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<std::uint32_t>> optU32(const json& obj, std::string_view key) {
  return intIn<std::uint32_t>(obj, key, "an unsigned 32-bit integer");
}

Result<std::optional<std::int64_t>> optI64(const json& obj, std::string_view key) {
  return intIn<std::int64_t>(obj, key, "a signed 64-bit integer");
}

Result<std::optional<double>> optNumber(const json& obj, std::string_view key) {
  const json* v = find(obj, key);
  if (!v) return std::optional<double>{};
  if (!v->is_number()) return fail(wrongType(key, "a number", *v));
  return std::optional<double>(v->get<double>());
}

Result<bool> reqBool(const json& obj, std::string_view key) { return required(optBool(obj, key), key); }
Result<std::string> reqString(const json& obj, std::string_view key) { return required(optString(obj, key), key); }
Result<std::uint32_t> reqU32(const json& obj, std::string_view key) { return required(optU32(obj, key), key); }
Result<std::int64_t> reqI64(const json& obj, std::string_view key) { return required(optI64(obj, key), key); }

Result<const json*> reqObject(const json& obj, std::string_view key) {
  const json* v = find(obj, key);
  if (!v) return fail(missing(key));
  if (!v->is_object()) return fail(wrongType(key, "an object", *v));
  // The pointer points into obj, so it stays valid only while obj lives and is not modified.
  return v;
}

Result<const json*> reqArray(const json& obj, std::string_view key) {
  const json* v = find(obj, key);
  if (!v) return fail(missing(key));
  if (!v->is_array()) return fail(wrongType(key, "an array", *v));
  return v;
}

Status expectObject(const json& value, std::string_view what) {
  if (value.is_object()) return ok();
  return fail(AppError::other(fmt::format("invalid type: expected {} object, found {}", what, value.type_name())));
}

}  // namespace member

}  // namespace vorn
