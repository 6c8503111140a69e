// The Linux credential store's own knobs, beyond the contract of credentials.h.
#pragma once

#include <memory>
#include <string>

#include "platform/credentials.h"

namespace quillfen::platform {

// A Secret Service store that writes into `collection` (an alias such as "default", or a
// collection's object path); reads and removals search every collection. The system's store is
// the one of the default collection; a collection that does not exist gives a store whose every
// write fails.
std::shared_ptr<CredentialStore> secret_service_store(std::string collection);

}  // namespace quillfen::platform
