/*
 * Remembers a password in the platform credential store and the user name in last_user.txt in the
 * data folder. credential_entry checks limits and encoding and builds the UTF-16 names.
 * store_password and read_password convert the password between UTF-8 and UTF-16LE around the
 * store's write and read. fail turns platform errors into CredentialFailure values. The remember,
 * forget and read-user functions drop these failures or turn them into NotLoggedIn; the one
 * exception is a data folder that cannot be located when forgetting.
 */
#include "newapi/remembered.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/folders.h"
#include "platform/credentials.h"
#include "platform/files.h"
#include "support/text.h"

namespace quillfen {
namespace {

// These limits are checked before the store is called: the name lengths in credential_entry, the
// comment by static_assert and the blob size in utf16le.
constexpr std::size_t kMaxUserNameBytes = 513;
constexpr std::size_t kMaxTargetNameBytes = 32767;
constexpr std::size_t kMaxStringBytes = 256;  // comment, target alias
constexpr std::size_t kMaxBlobBytes = 2560;
constexpr std::string_view kComment = "Quillfen " QUILLFEN_VERSION;

std::unexpected<CredentialFailure> fail(CredentialFailure::Kind kind, std::string text) {
  return std::unexpected(CredentialFailure{kind, std::move(text)});
}

std::unexpected<CredentialFailure> fail(const platform::CredentialError& e) {
  using K = CredentialFailure::Kind;
  // The not-found and no-logon-session codes get their own kinds. Every other code is a Store
  // failure, and its text keeps the code number.
  const K kind = e.code == platform::kErrorNotFound             ? K::NotFound
                 : e.code == platform::kErrorNoSuchLogonSession ? K::Unreachable
                                                                : K::Store;
  return fail(kind, fmt::format("{} (code {})", e.text, e.code));
}

// Decodes one code point of valid UTF-8 at `i`, advancing it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // Expects valid UTF-8, which the caller checks, so no bounds or continuation checks are made
  // here. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9 and advances i by 2.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  if (c < 0xE0) {
    const char32_t cp = (char32_t{c} & 0x1F) << 6 | (b(i + 1) & 0x3F);
    i += 2;
    return cp;
  }
  if (c < 0xF0) {
    const char32_t cp = (char32_t{c} & 0x0F) << 12 | char32_t{b(i + 1) & 0x3Fu} << 6 | (b(i + 2) & 0x3F);
    i += 3;
    return cp;
  }
  const char32_t cp = (char32_t{c} & 0x07) << 18 | char32_t{b(i + 1) & 0x3Fu} << 12 | char32_t{b(i + 2) & 0x3Fu} << 6 |
                      (b(i + 3) & 0x3F);
  i += 4;
  return cp;
}

// UTF-8 to UTF-16LE bytes, written straight into the wiped buffer with no intermediate copy.
std::expected<platform::SecretBytes, CredentialFailure> utf16le(std::string_view password) {
  if (!text::is_valid_utf8(password)) return fail(CredentialFailure::Kind::BadEncoding, "password is not UTF-8");
  std::size_t units = 0;
  // The first pass only counts code units, so the blob is allocated once at its exact size. A code
  // point above 0xFFFF counts as 2 units; 1280 units (2560 bytes) pass the check below, 1281 do
  // not.
  for (std::size_t i = 0; i < password.size();) units += next_code_point(password, i) > 0xFFFF ? 2 : 1;
  if (units * 2 > kMaxBlobBytes) {
    return fail(CredentialFailure::Kind::Limits, fmt::format("password of {} UTF-16 code units is too long", units));
  }
  platform::SecretBytes blob(units * 2);
  std::size_t out = 0;
  const auto put = [&](char32_t unit) {
    blob.data()[out++] = static_cast<std::uint8_t>(unit & 0xFF);
    blob.data()[out++] = static_cast<std::uint8_t>(unit >> 8);
  };
  for (std::size_t i = 0; i < password.size();) {
    const char32_t cp = next_code_point(password, i);
    if (cp > 0xFFFF) {
      // For example, U+1F600 minus 0x10000 is 0xF600. Its top ten bits, 0x3D, give 0xD83D, and its
      // low ten bits, 0x200, give 0xDE00.
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return blob;
}

// UTF-16LE bytes to UTF-8, into a buffer reserved up front so it never moves (and leaves no copy).
std::expected<SecretText, CredentialFailure> from_utf16le(const platform::SecretBytes& blob) {
  if (blob.size() % 2 != 0) return fail(CredentialFailure::Kind::BadEncoding, "blob of odd length");
  const std::size_t units = blob.size() / 2;
  SecretText out;
  // One unit yields at most three UTF-8 bytes, and a pair of units yields four, so this
  // reservation covers the worst case and the appends never reallocate.
  out.str().reserve(units * 3);
  const auto unit = [&](std::size_t k) {
    return static_cast<char32_t>(blob.data()[2 * k] | (blob.data()[2 * k + 1] << 8));
  };
  std::string& s = out.str();
  for (std::size_t k = 0; k < units; ++k) {
    char32_t cp = unit(k);
    // A high surrogate must be followed by a low one. A lone low surrogate, or a high surrogate in
    // the last unit, is refused.
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (k + 1 >= units || unit(k + 1) < 0xDC00 || unit(k + 1) > 0xDFFF) {
        return fail(CredentialFailure::Kind::BadEncoding, "unpaired surrogate");
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(++k) - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return fail(CredentialFailure::Kind::BadEncoding, "unpaired surrogate");
    }
    text::append_utf8(s, cp);
  }
  return out;
}

}  // namespace

std::expected<CredentialEntry, CredentialFailure> credential_entry(std::string_view service, std::string_view user) {
  using K = CredentialFailure::Kind;
  // For example, user1 gives the target user1.quillfen when the service is kCredentialService.
  const std::string target = fmt::format("{}.{}", user, service);
  if (user.size() > kMaxUserNameBytes) return fail(K::Limits, "user name too long");
  if (target.empty() || target.size() > kMaxTargetNameBytes) return fail(K::Limits, "target name empty or too long");
  static_assert(kComment.size() <= kMaxStringBytes);
  auto target16 = text::utf8_to_utf16(target);
  auto user16 = text::utf8_to_utf16(user);
  if (!target16 || !user16) return fail(K::BadEncoding, "user name is not UTF-8");
  return CredentialEntry{std::move(*target16), std::move(*user16)};
}

std::expected<void, CredentialFailure> store_password(const CredentialEntry& entry, std::string_view password) {
  auto blob = utf16le(password);
  if (!blob) return std::unexpected(blob.error());
  platform::Credential c;
  c.type = platform::kCredTypeGeneric;
  c.target_name = entry.target_name;
  c.user_name = entry.user_name;
  c.blob = std::move(*blob);
  // Each write uses the generic type, enterprise persistence, the version comment and an empty
  // alias. Read and remove find the credential by its target name and the same type.
  c.persist = platform::kCredPersistEnterprise;
  // An ASCII constant, which always converts.
  c.comment = *text::utf8_to_utf16(kComment);  // NOLINT(bugprone-unchecked-optional-access)
  c.target_alias.clear();
  auto written = platform::credential_store()->write(c, 0);
  if (!written) return fail(written.error());
  return {};
}

std::expected<SecretText, CredentialFailure> read_password(const CredentialEntry& entry) {
  auto c = platform::credential_store()->read(entry.target_name, platform::kCredTypeGeneric, 0);
  if (!c) return fail(c.error());
  // A blob of odd length or with a broken surrogate pair reads as BadEncoding.
  return from_utf16le(c->blob);
}

std::expected<void, CredentialFailure> delete_password(const CredentialEntry& entry) {
  auto removed = platform::credential_store()->remove(entry.target_name, platform::kCredTypeGeneric, 0);
  if (!removed) return fail(removed.error());
  return {};
}

void remember_credentials(std::string_view username, std::string_view password) {
  const auto entry = credential_entry(kCredentialService, username);
  // If the entry cannot be made or the password cannot be stored, the call ends before
  // last_user.txt is written.
  if (!entry || !store_password(*entry, password)) return;
  const auto dir = data_dir();
  if (!dir) return;
  // Best effort: a sign-in never fails because it could not be remembered.
  static_cast<void>(platform::replace_file(*dir / kLastUserFile, username, platform::Durability::Cached));
}

Result<void> forget_credentials(const std::optional<std::string>& username) {
  if (username) {
    if (const auto entry = credential_entry(kCredentialService, *username)) {
      // The delete is best effort: a missing entry or a store error does not stop the file
      // removal.
      static_cast<void>(delete_password(*entry));
    }
  }
  const auto dir = TRY(data_dir());
  std::error_code ignored;
  std::filesystem::remove(dir / kLastUserFile, ignored);
  return {};
}

Result<std::string> read_remembered_user() {
  const auto dir = data_dir();
  if (!dir) return std::unexpected(AppError::not_logged_in());
  std::ifstream in(*dir / kLastUserFile, std::ios::binary);
  if (!in) return std::unexpected(AppError::not_logged_in());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string content = std::move(buffer).str();
  // A read error, invalid UTF-8, or a name that trims to nothing each give NotLoggedIn, as a
  // missing folder or file does.
  if (in.bad() || !text::is_valid_utf8(content)) return std::unexpected(AppError::not_logged_in());
  const std::string_view name = text::trim(content);
  if (name.empty()) return std::unexpected(AppError::not_logged_in());
  return std::string(name);
}

}  // namespace quillfen
