// The Secret Service store beyond the shared contract: how its items look to the service.
#include "platform/credentials_linux.h"

#include <libsecret/secret.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/credential_helpers.h"
#include "support/secret_service.h"
#include "support/text.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace quillfen::platform {
namespace {

// libsecret loses a few bytes inside GIO on every call (the store itself does the same).
template <class F>
auto library_call(F&& f) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();
  struct Enable {
    ~Enable() { __lsan_enable(); }
  } enable;
#endif
  return f();
}

using quillfen::testing::generic_credential;
using quillfen::testing::secret_bytes;

// The store's schema as another program would use it to reach the same items.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema x{};
    x.name = "io.quillfen.Credential";
    x.attributes[0] = SecretSchemaAttribute{"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    x.attributes[1] = SecretSchemaAttribute{"type", SECRET_SCHEMA_ATTRIBUTE_INTEGER};
    return x;
  }();
  return &s;
}

class SecretServiceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(quillfen::testing::use_test_secret_service(&why)) << why;
    const std::string name = "t" + std::to_string(::getpid()) + "." +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".quillfen";
    target8 = name;
    target = *text::utf8_to_utf16(name);
    static_cast<void>(store->remove(target, kCredTypeGeneric, 0));
  }
  void TearDown() override { static_cast<void>(store->remove(target, kCredTypeGeneric, 0)); }

  int items() const {
    GError* error = nullptr;
    GList* found = library_call([&] {
      return secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "target", target8.c_str(),
                                         "type", 1, nullptr);
    });
    EXPECT_EQ(error, nullptr);
    const int n = static_cast<int>(g_list_length(found));
    g_list_free_full(found, g_object_unref);
    return n;
  }

  std::shared_ptr<CredentialStore> store = system_credential_store();
  std::string target8;
  std::u16string target;
};

TEST_F(SecretServiceStoreTest, AWriteReplacesTheItemInOneStep) {
  ASSERT_TRUE(store->write(generic_credential(target, u"alice", "first"), 0));
  ASSERT_TRUE(store->write(generic_credential(target, u"Alice", "second"), 0));
  EXPECT_EQ(items(), 1) << "replaced, not added beside the old one";
  auto back = store->read(target, kCredTypeGeneric, 0);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->user_name, u"Alice");
  EXPECT_EQ(back->blob, secret_bytes("second"));
}

// Between deleting the old item and storing the new one, a failure would lose the password that
// last_user.txt still points at.
TEST_F(SecretServiceStoreTest, AFailedWriteKeepsTheCredentialItWasToReplace) {
  ASSERT_TRUE(store->write(generic_credential(target, u"alice", "remembered"), 0));
  const auto failing = secret_service_store("/org/freedesktop/secrets/collection/quillfen_no_such_collection");
  ASSERT_FALSE(failing->write(generic_credential(target, u"alice", "new"), 0));
  auto back = store->read(target, kCredTypeGeneric, 0);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(back->blob, secret_bytes("remembered"));
}

TEST_F(SecretServiceStoreTest, AnItemWithoutACredentialIsNotFound) {
  // Items of the same schema but with another secret: empty, or a plain text.
  for (const char* secret : {"", "a password"}) {
    GError* error = nullptr;
    library_call([&] {
      return secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "foreign", secret, nullptr, &error,
                                        "target", target8.c_str(), "type", 1, nullptr);
    });
    ASSERT_EQ(error, nullptr) << error->message;
    auto back = store->read(target, kCredTypeGeneric, 0);
    ASSERT_FALSE(back) << secret;
    EXPECT_EQ(back.error().code, kErrorNotFound) << secret;
  }
  // Writing over it gives a credential again.
  ASSERT_TRUE(store->write(generic_credential(target, u"alice", "pw"), 0));
  auto back = store->read(target, kCredTypeGeneric, 0);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->blob, secret_bytes("pw"));
}

}  // namespace
}  // namespace quillfen::platform
