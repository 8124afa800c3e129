#include "commands/dispatcher.h"

#include <exception>

#include <fmt/format.h>

namespace vorn {
namespace {

const json& emptyObject() {
  static const json empty = json::object();
  return empty;
}

const char* expectation(ArgType type) {
  switch (type) {
    case ArgType::String: return "expected a string";
    case ArgType::Bool: return "expected a boolean";
    case ArgType::Object: return "expected an object";
    case ArgType::OptionalString: return "expected a string or null";
    case ArgType::OptionalBool: return "expected a boolean or null";
  }
  return "unexpected type";
}

// Nothing when `value` (nullptr: left out) fits `type`, else what was expected.
std::optional<std::string> mismatch(const ArgSpec& spec, const json* value) {
  const bool absent = value == nullptr;
  switch (spec.type) {
    case ArgType::String:
      if (absent) return fmt::format("missing required key `{}`", spec.name);
      if (!value->is_string()) return std::string(expectation(spec.type));
      return std::nullopt;
    case ArgType::Bool:
      if (absent) return fmt::format("missing required key `{}`", spec.name);
      if (!value->is_boolean()) return std::string(expectation(spec.type));
      return std::nullopt;
    case ArgType::OptionalString:
      if (absent || value->is_null() || value->is_string()) return std::nullopt;
      return std::string(expectation(spec.type));
    case ArgType::OptionalBool:
      if (absent || value->is_null() || value->is_boolean()) return std::nullopt;
      return std::string(expectation(spec.type));
    case ArgType::Object:
      if (absent) return fmt::format("missing required key `{}`", spec.name);
      if (!value->is_object()) return std::string(expectation(spec.type));
      for (const ArgSpec& member : spec.members) {
        auto it = value->find(member.name);
        if (auto why = mismatch(member, it == value->end() ? nullptr : &*it)) {
          return fmt::format("member `{}`: {}", member.name, *why);
        }
      }
      return std::nullopt;
  }
  return std::string("unexpected type");
}

}  // namespace

std::string Args::string(std::string_view name) const { return object_.at(std::string(name)).get<std::string>(); }

bool Args::boolean(std::string_view name) const { return object_.at(std::string(name)).get<bool>(); }

const json& Args::object(std::string_view name) const { return object_.at(std::string(name)); }

std::optional<std::string> Args::optString(std::string_view name) const {
  auto it = object_.find(std::string(name));
  if (it == object_.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

bool Args::optBool(const json& object, std::string_view name, bool fallback) {
  auto it = object.find(std::string(name));
  if (it == object.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

ordered_json Reply::envelope() const {
  ordered_json out = ordered_json::object();
  switch (kind) {
    case Kind::Ok: out["ok"] = value; break;
    case Kind::Error: out["error"] = value; break;
    case Kind::Refused: out["refused"] = refusal; break;
  }
  return out;
}

std::optional<std::string> checkArgs(const CommandSpec& spec, const json& args) {
  if (!args.is_null() && !args.is_object()) {
    return fmt::format("invalid args for command `{}`: expected an object of named arguments", spec.name);
  }
  const json& object = args.is_null() ? emptyObject() : args;
  for (const ArgSpec& arg : spec.args) {
    auto it = object.find(arg.name);
    if (auto why = mismatch(arg, it == object.end() ? nullptr : &*it)) {
      return fmt::format("invalid args `{}` for command `{}`: {}", arg.name, spec.name, *why);
    }
  }
  return std::nullopt;
}

void Dispatcher::add(CommandSpec spec) {
  std::string name = spec.name;
  commands_.insert_or_assign(std::move(name), std::move(spec));
}

bool Dispatcher::setHandler(std::string_view name, Handler handler) {
  auto it = commands_.find(name);
  if (it == commands_.end()) return false;
  it->second.handler = std::move(handler);
  return true;
}

const CommandSpec* Dispatcher::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  for (const auto& [name, spec] : commands_) out.push_back(name);
  return out;
}

std::optional<std::string> Dispatcher::check(std::string_view name, const json& args) const {
  const CommandSpec* spec = find(name);
  if (spec == nullptr) return fmt::format("unknown command `{}`", name);
  return checkArgs(*spec, args);
}

Reply Dispatcher::run(const CommandSpec& spec, const json& args) const {
  if (!spec.handler) return Reply::error(AppError::other("not available yet"));
  try {
    Result<ordered_json> result = spec.handler(Args(args.is_null() ? emptyObject() : args));
    if (!result) return Reply::error(result.error());
    return Reply::ok(std::move(*result));
  } catch (const std::exception& e) {
    return Reply::error(AppError::other(e.what()));
  }
}

std::optional<CommandCall> commandCall(const json& message) {
  const auto command = message.is_object() ? message.find("command") : message.end();
  if (!message.is_object() || command == message.end() || !command->is_string()) return std::nullopt;
  const auto args = message.find("args");
  return CommandCall{command->get<std::string>(), args == message.end() ? json() : *args};
}

Reply Dispatcher::call(std::string_view name, const json& args) const {
  if (auto refusal = check(name, args)) return Reply::refused(std::move(*refusal));
  return run(*find(name), args);
}

}  // namespace vorn
