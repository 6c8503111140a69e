// The user's credential store with the contract of the Windows Credential Manager
// (CredWriteW / CredReadW / CredDeleteW on generic credentials, failures as Windows error codes).
// Linux: items of the Secret Service's default collection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::platform {

inline constexpr std::uint32_t kCredTypeGeneric = 1;          // CRED_TYPE_GENERIC
inline constexpr std::uint32_t kCredPersistSession = 1;       // CRED_PERSIST_SESSION
inline constexpr std::uint32_t kCredPersistLocalMachine = 2;  // CRED_PERSIST_LOCAL_MACHINE
inline constexpr std::uint32_t kCredPersistEnterprise = 3;    // CRED_PERSIST_ENTERPRISE

// The limits CredWriteW enforces, in UTF-16 code units (texts) and bytes (blob).
inline constexpr std::size_t kCredMaxUserNameLength = 513;
inline constexpr std::size_t kCredMaxGenericTargetNameLength = 32767;
inline constexpr std::size_t kCredMaxStringLength = 256;  // comment, target alias
inline constexpr std::size_t kCredMaxCredentialBlobSize = std::size_t{5} * 512;

inline constexpr std::uint32_t kErrorInvalidParameter = 87;      // ERROR_INVALID_PARAMETER
inline constexpr std::uint32_t kErrorInvalidFlags = 1004;        // ERROR_INVALID_FLAGS
inline constexpr std::uint32_t kErrorNotFound = 1168;            // ERROR_NOT_FOUND
inline constexpr std::uint32_t kErrorNoSuchLogonSession = 1312;  // ERROR_NO_SUCH_LOGON_SESSION: store unreachable

// Bytes that held a secret; overwritten with zeros before their memory is released.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  SecretBytes(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { wipe(); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  bool operator==(const SecretBytes& other) const { return bytes_ == other.bytes_; }

  void wipe();  // zeros and empties

 private:
  std::vector<std::uint8_t> bytes_;
};

// CREDENTIALW without attributes (AttributeCount 0).
struct Credential {
  std::uint32_t flags = 0;
  std::uint32_t type = kCredTypeGeneric;
  std::u16string target_name;
  std::u16string comment;
  std::int64_t last_written = 0;  // FILETIME as 100 ns since 1601; set by the store on write
  SecretBytes blob;
  std::uint32_t persist = kCredPersistLocalMachine;
  std::u16string target_alias;
  std::u16string user_name;
};

// A failed call: the Windows error code (GetLastError) and a description for diagnostics.
struct CredentialError {
  std::uint32_t code = 0;
  std::string text;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // CredWriteW: creates the credential or replaces the one with the same target name and type.
  virtual std::expected<void, CredentialError> write(const Credential& credential, std::uint32_t flags) = 0;
  // CredReadW
  virtual std::expected<Credential, CredentialError> read(std::u16string_view target_name, std::uint32_t type,
                                                          std::uint32_t flags) = 0;
  // CredDeleteW
  virtual std::expected<void, CredentialError> remove(std::u16string_view target_name, std::uint32_t type,
                                                      std::uint32_t flags) = 0;
};

// The current user's store, as the operating system provides it.
std::shared_ptr<CredentialStore> system_credential_store();

// The store the program uses: the system's, unless a test put another in its place (nullptr
// restores the system's).
std::shared_ptr<CredentialStore> credential_store();
void set_credential_store(std::shared_ptr<CredentialStore> store);

}  // namespace quillfen::platform
