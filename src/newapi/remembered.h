// Remembered sign-in: the password in the credential store under "{user}.quillfen", the user name
// in last_user.txt in the data folder.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "newapi/secret_text.h"

namespace quillfen {

inline constexpr std::string_view kCredentialService = "quillfen";
inline constexpr std::string_view kLastUserFile = "last_user.txt";

// Why a credential could not be made, stored or read. Never shown to the user: every one of them
// is dropped, ignored or turned into NotLoggedIn.
struct CredentialFailure {
  enum class Kind { Limits, NotFound, Unreachable, Store, BadEncoding };
  Kind kind;
  std::string text;
};

// One generic credential per remembered user name.
struct CredentialEntry {
  std::u16string target_name;  // "{user}.{service}"
  std::u16string user_name;
};

// The limits of the stored format are checked here, before the store is called.
std::expected<CredentialEntry, CredentialFailure> credential_entry(std::string_view service, std::string_view user);
// The password goes in as UTF-16LE code units (at most 1280 of them).
std::expected<void, CredentialFailure> store_password(const CredentialEntry& entry, std::string_view password);
std::expected<SecretText, CredentialFailure> read_password(const CredentialEntry& entry);
std::expected<void, CredentialFailure> delete_password(const CredentialEntry& entry);

// After a sign-in with remember: the password first, then last_user.txt. Failures are dropped.
void remember_credentials(std::string_view username, std::string_view password);
// At sign-out with forget: the entry of the session's user name (failures ignored), then
// last_user.txt (failures ignored). Only a data folder that cannot be located is an error.
Result<void> forget_credentials(const std::optional<std::string>& username);
// last_user.txt, trimmed; NotLoggedIn when there is no usable name.
Result<std::string> read_remembered_user();

}  // namespace quillfen
