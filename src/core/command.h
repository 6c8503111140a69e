// What a command sees of its call: typed arguments read by key, and the reply it sends once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/settings.h"
#include "support/json.h"

namespace quillfen {

struct AppState;

// A reply as it goes to the page: the JSON text of the value, or a JSON string with the error.
struct Reply {
  bool ok = false;
  std::string json;
};
using ReplyFn = std::function<void(Reply)>;

struct Call {
  std::string name;
  json args;  // an object of named arguments
  ReplyFn reply;
};

// Reads a call's arguments. A missing required key or a value of the wrong type is the shell's
// invalid-argument error, which names the command and the key.
class Args {
 public:
  Args(std::string_view command, const json& args) : command_(command), args_(args) {}

  Result<std::string> text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::int64_t> i64(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<Settings> settings(std::string_view key) const;

 private:
  const json* find(std::string_view key) const;
  AppError invalid(std::string_view key, std::string_view reason) const;
  AppError missing(std::string_view key) const;

  std::string_view command_;
  const json& args_;
};

using StateHandler = Result<ojson> (*)(AppState& state, const Args& args);
using PlainHandler = Result<ojson> (*)(const Args& args);

struct CommandEntry {
  std::string_view name;
  StateHandler with_state = nullptr;     // commands that take `state`
  PlainHandler without_state = nullptr;  // the two that do not
};

}  // namespace quillfen
