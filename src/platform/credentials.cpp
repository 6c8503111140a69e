/*
 * Zeros secret bytes before they are replaced or released, and picks the credential store the
 * program uses: a replacement set under one mutex, or else the system's store.
 */
#include "platform/credentials.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <openssl/crypto.h>
#endif

#include <mutex>

namespace quillfen::platform {
namespace {

std::mutex g_store_mutex;
std::shared_ptr<CredentialStore> g_store;  // a test's replacement, or null

}  // namespace

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    // Zeroing the old bytes first keeps the replaced secret out of released memory.
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

void SecretBytes::wipe() {
  if (!bytes_.empty()) {
#if defined(_WIN32)
    ::SecureZeroMemory(bytes_.data(), bytes_.size());
#else
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
#endif
  }
  bytes_.clear();
}

std::shared_ptr<CredentialStore> credential_store() {
  {
    std::lock_guard guard(g_store_mutex);
    // The lock is dropped before the system store is fetched; callers share ownership, so a later
    // replacement leaves their stores alive.
    if (g_store) return g_store;
  }
  return system_credential_store();
}

void set_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard guard(g_store_mutex);
  g_store = std::move(store);
}

}  // namespace quillfen::platform
