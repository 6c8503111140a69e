// An in-memory credential store with the Credential Manager's answers, for tests that need to see
// exactly what was written or to make the store refuse.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/credentials.h"

namespace quillfen::testing {

class FakeCredentialStore final : public platform::CredentialStore {
 public:
  std::expected<void, platform::CredentialError> write(const platform::Credential& c, std::uint32_t) override {
    std::lock_guard g(m);
    ++writes;
    if (refuse_with) return std::unexpected(platform::CredentialError{*refuse_with, "refused"});
    items[c.target_name] = c;
    return {};
  }
  std::expected<platform::Credential, platform::CredentialError> read(std::u16string_view target, std::uint32_t,
                                                                      std::uint32_t) override {
    std::lock_guard g(m);
    ++reads;
    const auto it = items.find(std::u16string(target));
    if (it == items.end()) return std::unexpected(platform::CredentialError{platform::kErrorNotFound, "not found"});
    return it->second;
  }
  std::expected<void, platform::CredentialError> remove(std::u16string_view target, std::uint32_t,
                                                        std::uint32_t) override {
    std::lock_guard g(m);
    if (items.erase(std::u16string(target)) == 0) {
      return std::unexpected(platform::CredentialError{platform::kErrorNotFound, "not found"});
    }
    return {};
  }

  std::mutex m;
  std::map<std::u16string, platform::Credential> items;
  std::optional<std::uint32_t> refuse_with;  // every write fails with this code
  int writes = 0;
  int reads = 0;
};

// Puts a fake store in place of the system's for the life of the guard.
struct FakeCredentials {
  FakeCredentials() : store(std::make_shared<FakeCredentialStore>()) { platform::set_credential_store(store); }
  ~FakeCredentials() { platform::set_credential_store(nullptr); }
  FakeCredentials(const FakeCredentials&) = delete;
  FakeCredentials& operator=(const FakeCredentials&) = delete;
  std::shared_ptr<FakeCredentialStore> store;
};

}  // namespace quillfen::testing
