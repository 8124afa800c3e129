#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace vorn {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Parses JSON text; failures become Other errors with the reader's description.
Result<json> parseJson(std::string_view text);

// Compact JSON text (no whitespace). Fails as Other for text that is not valid UTF-8.
Result<std::string> dumpCompact(const ordered_json& value);
Result<std::string> dumpCompact(const json& value);

// Strict member readers for decoding records. A missing member (or null) is absent for the
// optional forms and an error for the required forms; a member of the wrong JSON type is always
// an error. Integers must be integral JSON numbers inside the target's range: an unsigned
// 32-bit member rejects -1 and 2.5.
namespace member {

Result<std::optional<bool>> optBool(const json& obj, std::string_view key);
Result<std::optional<std::string>> optString(const json& obj, std::string_view key);
Result<std::optional<std::uint32_t>> optU32(const json& obj, std::string_view key);
Result<std::optional<std::int64_t>> optI64(const json& obj, std::string_view key);
Result<std::optional<double>> optNumber(const json& obj, std::string_view key);

Result<bool> reqBool(const json& obj, std::string_view key);
Result<std::string> reqString(const json& obj, std::string_view key);
Result<std::uint32_t> reqU32(const json& obj, std::string_view key);
Result<std::int64_t> reqI64(const json& obj, std::string_view key);
Result<const json*> reqObject(const json& obj, std::string_view key);
Result<const json*> reqArray(const json& obj, std::string_view key);

// Fails unless `value` is a JSON object; `what` names the record in the message.
Status expectObject(const json& value, std::string_view what);

}  // namespace member

}  // namespace vorn
