// Credentials as the credential store tests write them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/credentials.h"

namespace quillfen::testing {

inline platform::SecretBytes secret_bytes(std::string_view s) {
  return platform::SecretBytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// A generic credential of the kind the program keeps.
inline platform::Credential generic_credential(std::u16string target, std::u16string user, std::string_view blob) {
  platform::Credential c;
  c.type = platform::kCredTypeGeneric;
  c.target_name = std::move(target);
  c.user_name = std::move(user);
  c.blob = secret_bytes(blob);
  c.persist = platform::kCredPersistEnterprise;
  c.comment = u"quillfen test";
  return c;
}

// The error code of a store call, 0 when it succeeded.
template <class R>
std::uint32_t error_code(const R& r) {
  return r ? 0 : r.error().code;
}

}  // namespace quillfen::testing
