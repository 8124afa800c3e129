#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace vorn {

// JSON types a command argument may take.
enum class ArgType {
  String,
  Bool,
  Object,
  // A text, null, or left out.
  OptionalString,
  // A boolean, null, or left out (used for members of an Object argument).
  OptionalBool,
};

struct ArgSpec {
  std::string name;
  ArgType type = ArgType::String;
  // For Object arguments: the members that are checked too; other members are ignored.
  std::vector<ArgSpec> members;
};

// Where a handler runs: on the shell's event loop (one command at a time, in arrival order)
// or on the background task pool.
enum class RunsOn { EventLoop, Background };

// The arguments of one call, already checked against the command's ArgSpecs, so the readers
// below cannot meet a missing or mistyped member.
class Args {
 public:
  explicit Args(const json& object) : object_(object) {}
  std::string string(std::string_view name) const;
  bool boolean(std::string_view name) const;
  const json& object(std::string_view name) const;
  std::optional<std::string> optString(std::string_view name) const;
  // The member of an Object argument, or `fallback` when it is null or left out.
  static bool optBool(const json& object, std::string_view name, bool fallback);
  const json& raw() const { return object_; }

 private:
  const json& object_;
};

using Handler = std::function<Result<ordered_json>(const Args&)>;

struct CommandSpec {
  std::string name;
  std::vector<ArgSpec> args;
  RunsOn runsOn = RunsOn::EventLoop;
  Handler handler;
};

// What a call gives the page: the handler's value, its AppError as the error object, or the
// bridge's own plain-text refusal (unknown command, bad arguments).
struct Reply {
  enum class Kind { Ok, Error, Refused };
  Kind kind = Kind::Ok;
  ordered_json value;   // Ok: the answer; Error: {"code", "message"}
  std::string refusal;  // Refused: the text

  static Reply ok(ordered_json value) { return {Kind::Ok, std::move(value), {}}; }
  static Reply error(const AppError& e) { return {Kind::Error, e.toJson(), {}}; }
  static Reply refused(std::string text) { return {Kind::Refused, nullptr, std::move(text)}; }

  // The one JSON shape the bridge carries back to the page, which unwraps it:
  // {"ok": value} | {"error": {"code","message"}} | {"refused": "text"}.
  ordered_json envelope() const;
};

// Maps command names to their specs. Built once at start-up on the main thread, read-only
// afterwards, so lookups and runs need no lock.
class Dispatcher {
 public:
  // Adds or replaces the command with this name.
  void add(CommandSpec spec);
  // Replaces the handler of a registered command; false when the name is unknown.
  bool setHandler(std::string_view name, Handler handler);
  const CommandSpec* find(std::string_view name) const;
  std::vector<std::string> names() const;

  // The refusal text for a call, or nothing when the name is known and the arguments fit.
  // `args` may be null (a call without arguments).
  std::optional<std::string> check(std::string_view name, const json& args) const;

  // Runs the handler after check() passed. Exceptions from a handler become Other errors,
  // so none escapes into a C callback.
  Reply run(const CommandSpec& spec, const json& args) const;

  // check() then run(), on the calling thread.
  Reply call(std::string_view name, const json& args) const;

 private:
  std::map<std::string, CommandSpec, std::less<>> commands_;
};

// A call as the page sends it, {"command": name, "args": value}: the name and the arguments (null
// when left out), or nothing when the message names no command.
struct CommandCall {
  std::string name;
  json args;
};
std::optional<CommandCall> commandCall(const json& message);
inline constexpr const char* kNoCommandName = "invalid call: expected a command name";

// The refusal for an argument check alone (exposed for tests and the bridge).
std::optional<std::string> checkArgs(const CommandSpec& spec, const json& args);

}  // namespace vorn
