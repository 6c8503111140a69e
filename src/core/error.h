// The one error type of every command, and how it reaches the page.
#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <utility>

#include "support/json.h"
#include "support/result.h"

namespace quillfen {

struct AppError {
  // Message: a plain text, shown as it is.
  enum class Kind { Network, Api, Rejected, Message, NotLoggedIn, Io, Json, Crypto, Config };

  Kind kind = Kind::Message;
  std::string detail;  // the carried text; empty for NotLoggedIn

  static AppError network(std::string t) { return {Kind::Network, std::move(t)}; }
  static AppError api(std::string t) { return {Kind::Api, std::move(t)}; }
  static AppError rejected(std::string t) { return {Kind::Rejected, std::move(t)}; }
  static AppError message(std::string t) { return {Kind::Message, std::move(t)}; }
  static AppError not_logged_in() { return {Kind::NotLoggedIn, {}}; }
  static AppError io(std::string t) { return {Kind::Io, std::move(t)}; }
  static AppError io(const std::error_code& ec);
  static AppError json(std::string t) { return {Kind::Json, std::move(t)}; }
  static AppError crypto(std::string t) { return {Kind::Crypto, std::move(t)}; }
  static AppError config(std::string t) { return {Kind::Config, std::move(t)}; }
};

template <class T>
using Result = std::expected<T, AppError>;

// An Io error from an errno value, for the C library's calls.
inline AppError io_from_errno(int code) { return AppError::io(std::error_code(code, std::generic_category())); }

// A platform call's outcome, its system error as an Io error.
template <class T>
Result<T> io_result(std::expected<T, std::error_code> outcome) {
  if (!outcome) return std::unexpected(AppError::io(outcome.error()));
  return std::move(*outcome);
}

// The operating system's message with its code, e.g. "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& ec);

std::string error_message(const AppError& error);
// What a failed command sends to the page: a JSON string holding error_message.
std::string error_to_ipc(const AppError& error);
// Whether a failed gateway request is worth one automatic re-login.
bool is_auth_failure(const AppError& error);

}  // namespace quillfen
