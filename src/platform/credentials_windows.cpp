// The credential store as Windows has it: the Credential Manager.
#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

#include <memory>

#include "platform/credentials.h"
#include "platform/user_env.h"
#include "platform/win32_util.h"

namespace quillfen::platform {
namespace {

std::unexpected<CredentialError> last_failure() {
  const DWORD code = ::GetLastError();
  return std::unexpected(CredentialError{code, windows_error_text(code)});
}

// An empty text is passed as no text at all, as the store hands it back.
LPWSTR text_or_null(std::wstring& s) { return s.empty() ? nullptr : s.data(); }

std::u16string text_of(const wchar_t* s) { return s != nullptr ? std::u16string(win32::utf16(s)) : std::u16string(); }

// What CredReadW returned: its secret bytes are zeroed before the store's buffer is freed.
struct StoreCopy {
  void operator()(CREDENTIALW* c) const {
    if (c->CredentialBlob != nullptr) ::SecureZeroMemory(c->CredentialBlob, c->CredentialBlobSize);
    ::CredFree(c);
  }
};

class CredentialManagerStore final : public CredentialStore {
 public:
  std::expected<void, CredentialError> write(const Credential& c, std::uint32_t flags) override {
    std::wstring target(win32::wide(c.target_name));
    std::wstring comment(win32::wide(c.comment));
    std::wstring alias(win32::wide(c.target_alias));
    std::wstring user(win32::wide(c.user_name));
    CREDENTIALW w{};
    w.Flags = c.flags;
    w.Type = c.type;
    w.TargetName = target.data();
    w.Comment = text_or_null(comment);
    // The store reads the caller's bytes in place; no copy of the secret is made here.
    w.CredentialBlobSize = static_cast<DWORD>(c.blob.size());
    w.CredentialBlob = const_cast<LPBYTE>(c.blob.data());
    w.Persist = c.persist;
    w.TargetAlias = text_or_null(alias);
    w.UserName = text_or_null(user);
    if (!::CredWriteW(&w, flags)) return last_failure();
    return {};
  }

  std::expected<Credential, CredentialError> read(std::u16string_view target_name, std::uint32_t type,
                                                  std::uint32_t flags) override {
    const std::wstring target(win32::wide(target_name));
    CREDENTIALW* raw = nullptr;
    if (!::CredReadW(target.c_str(), type, flags, &raw)) return last_failure();
    const std::unique_ptr<CREDENTIALW, StoreCopy> found(raw);
    Credential c;
    c.flags = found->Flags;
    c.type = found->Type;
    c.target_name = text_of(found->TargetName);
    c.comment = text_of(found->Comment);
    c.last_written = static_cast<std::int64_t>((static_cast<std::uint64_t>(found->LastWritten.dwHighDateTime) << 32) |
                                               found->LastWritten.dwLowDateTime);
    if (found->CredentialBlob != nullptr) c.blob = SecretBytes(found->CredentialBlob, found->CredentialBlobSize);
    c.persist = found->Persist;
    c.target_alias = text_of(found->TargetAlias);
    c.user_name = text_of(found->UserName);
    return c;
  }

  std::expected<void, CredentialError> remove(std::u16string_view target_name, std::uint32_t type,
                                              std::uint32_t flags) override {
    const std::wstring target(win32::wide(target_name));
    if (!::CredDeleteW(target.c_str(), type, flags)) return last_failure();
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() {
  static const auto store = std::make_shared<CredentialManagerStore>();
  return store;
}

}  // namespace quillfen::platform
