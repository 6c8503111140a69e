/*
 * Implements the Args accessors, each of which reads one member of a command's JSON arguments and
 * turns a missing or mistyped member into an AppError naming the key and the command.
 */
#include "core/command.h"

#include <fmt/format.h>

namespace quillfen {

const json* Args::find(std::string_view key) const { return jsonx::member(args_, key); }

AppError Args::invalid(std::string_view key, std::string_view reason) const {
  return AppError::message(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

AppError Args::missing(std::string_view key) const {
  // The text names the command twice, since invalid adds it too: "invalid args `k` for command
  // `c`: command c missing required key k".
  return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

Result<std::string> Args::text(std::string_view key) const {
  const json* v = find(key);
  if (v == nullptr) return std::unexpected(missing(key));
  if (!v->is_string())
    return std::unexpected(invalid(key, fmt::format("invalid type: {}, expected a string", jsonx::describe(*v))));
  return v->get<std::string>();
}

Result<bool> Args::boolean(std::string_view key) const {
  const json* v = find(key);
  if (v == nullptr) return std::unexpected(missing(key));
  if (!v->is_boolean())
    return std::unexpected(invalid(key, fmt::format("invalid type: {}, expected a boolean", jsonx::describe(*v))));
  return v->get<bool>();
}

Result<std::int64_t> Args::i64(std::string_view key) const {
  const json* v = find(key);
  if (v == nullptr) return std::unexpected(missing(key));
  if (auto n = jsonx::as_i64(*v)) return *n;
  // An unsigned number that as_i64 does not accept is reported as a bad value, not a bad type;
  // strings and other kinds get the type message.
  if (v->is_number_unsigned()) {
    return std::unexpected(invalid(key, fmt::format("invalid value: {}, expected i64", jsonx::describe(*v))));
  }
  return std::unexpected(invalid(key, fmt::format("invalid type: {}, expected i64", jsonx::describe(*v))));
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  const json* v = find(key);
  // Absent and null both mean no value; only a present member of another kind is an error.
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string())
    return std::unexpected(invalid(key, fmt::format("invalid type: {}, expected a string", jsonx::describe(*v))));
  return std::optional<std::string>(v->get<std::string>());
}

Result<Settings> Args::settings(std::string_view key) const {
  const json* v = find(key);
  if (v == nullptr) return std::unexpected(missing(key));
  auto s = settings_from_json(*v);
  // The reason is settings_from_json's own error text.
  if (!s) return std::unexpected(invalid(key, s.error()));
  return std::move(*s);
}

}  // namespace quillfen
