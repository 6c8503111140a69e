// The Linux credential store beyond the shared contract: UTF-8 attributes and an unreachable service.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/credentials.h"
#include "support/credential_helpers.h"
#include "support/secret_service.h"

namespace quillfen::platform {
namespace {

using quillfen::testing::error_code;
using quillfen::testing::generic_credential;

// Its attributes are UTF-8: a text that has no UTF-8 form is refused.
TEST(SecretServiceStore, RefusesTextWithAnUnpairedSurrogate) {
  std::string why;
  ASSERT_TRUE(quillfen::testing::use_test_secret_service(&why)) << why;
  EXPECT_EQ(error_code(system_credential_store()->write(
                generic_credential(u"surrogate.quillfen", std::u16string(1, char16_t{0xD800}), "pw"), 0)),
            kErrorInvalidParameter);
}

// An unreachable store is not the same as a missing credential. Run in a fresh process, since a
// process keeps the bus connection it once made.
TEST(CredentialStoreUnreachable, IsNoSuchLogonSession) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillfen-no-bus", 1);
        auto store = system_credential_store();
        const auto r = store->read(u"alice.quillfen", kCredTypeGeneric, 0);
        const auto w = store->write(generic_credential(u"alice.quillfen", u"alice", "pw"), 0);
        const auto d = store->remove(u"alice.quillfen", kCredTypeGeneric, 0);
        const bool ok = error_code(r) == kErrorNoSuchLogonSession && error_code(w) == kErrorNoSuchLogonSession &&
                        error_code(d) == kErrorNoSuchLogonSession;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillfen::platform
