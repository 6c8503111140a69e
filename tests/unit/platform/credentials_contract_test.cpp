// The credential store's contract (CredWriteW / CredReadW / CredDeleteW), run against the real
// store of this system.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/credentials.h"
#include "support/credential_helpers.h"
#include "support/platform_harness.h"

namespace quillfen::platform {
namespace {

using quillfen::testing::error_code;
using quillfen::testing::generic_credential;
using quillfen::testing::secret_bytes;

// SetUp switches to a private store and builds the prefix "t<unique tag>.<test name>."; every
// target a test uses comes from target(), which also records it so TearDown can remove it.
class CredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // A failed ASSERT in SetUp ends the test before any store call.
    ASSERT_TRUE(quillfen::testing::use_private_credential_store(&why)) << why;
    store = credential_store();
    // Tests share the run's store, and so do the builds that one run tests: every test of every
    // process uses target names of its own.
    const std::string name =
        quillfen::testing::unique_tag() + "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    prefix = u"t";
    // Each byte becomes one UTF-16 unit, which gives the same text for ASCII names.
    for (const char ch : name) prefix += static_cast<char16_t>(ch);
    prefix += u'.';
  }
  void TearDown() override {
    // Results are ignored: a recorded target may never have been written, or the test may already
    // have removed it.
    for (const auto& t : used) static_cast<void>(store->remove(t, kCredTypeGeneric, 0));
  }
  // A target name of this test's own, free when handed out and removed at the end: the store may
  // be shared by the whole run, the sanitizer suite included.
  std::u16string target(std::u16string_view name) {
    std::u16string t = prefix + std::u16string(name);
    // Any credential already under this name is cleared so the test starts from nothing; not-found
    // is the usual result and is ignored.
    static_cast<void>(store->remove(t, kCredTypeGeneric, 0));
    // Recorded even if never written, so TearDown removes whatever the test does store under it.
    used.push_back(t);
    return t;
  }

  std::shared_ptr<CredentialStore> store;
  std::u16string prefix;
  std::vector<std::u16string> used;
};

// All three blobs are written to the same target in turn, each write replacing the last. Only
// target_alias is changed from what generic_credential builds, so the persist and comment values
// checked come from that helper.
TEST_F(CredentialStoreTest, WrittenCredentialReadsBackWithEveryField) {
  // Blobs are bytes, not text: zero bytes, odd lengths and an empty blob come back as written.
  const std::string blobs[] = {std::string("p\0a\0s\0s\0", 8), std::string("\x00\x01\xff", 3), std::string()};
  const auto t = target(u"alice.quillfen");
  for (const auto& blob : blobs) {
    Credential c = generic_credential(t, u"alice", blob);
    c.target_alias = u"";
    // The blob's size labels a failure, since the blobs themselves do not print as text.
    ASSERT_TRUE(store->write(c, 0)) << blob.size();
    auto back = store->read(c.target_name, kCredTypeGeneric, 0);
    ASSERT_TRUE(back) << error_code(back);
    EXPECT_EQ(back->type, kCredTypeGeneric);
    EXPECT_EQ(back->target_name, c.target_name);
    EXPECT_EQ(back->user_name, u"alice");
    EXPECT_EQ(back->persist, kCredPersistEnterprise);
    EXPECT_EQ(back->comment, u"quillfen test");
    EXPECT_EQ(back->blob, c.blob) << blob.size();
    EXPECT_GT(back->last_written, 116444736000000000);  // later than 1970
  }
}

// The second write changes both the user name's case and the blob; a single remove then leaves
// nothing, showing the second write did not add a credential beside the first.
TEST_F(CredentialStoreTest, WriteReplacesTheCredentialOfTheSameTarget) {
  const auto t = target(u"bob.quillfen");
  ASSERT_TRUE(store->write(generic_credential(t, u"bob", "old"), 0));
  ASSERT_TRUE(store->write(generic_credential(t, u"Bob", "new"), 0));
  auto back = store->read(t, kCredTypeGeneric, 0);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->user_name, u"Bob");
  EXPECT_EQ(back->blob, secret_bytes("new"));
  ASSERT_TRUE(store->remove(t, kCredTypeGeneric, 0));
  // Nothing of the first write is left behind.
  EXPECT_EQ(error_code(store->read(t, kCredTypeGeneric, 0)), kErrorNotFound);
}

// Both read and remove report not-found before any write and again after a removal, so removing
// twice gives not-found the second time.
TEST_F(CredentialStoreTest, MissingCredentialIsNotFound) {
  const auto t = target(u"nobody.quillfen");
  EXPECT_EQ(error_code(store->read(t, kCredTypeGeneric, 0)), kErrorNotFound);
  EXPECT_EQ(error_code(store->remove(t, kCredTypeGeneric, 0)), kErrorNotFound);

  ASSERT_TRUE(store->write(generic_credential(t, u"nobody", "x"), 0));
  ASSERT_TRUE(store->remove(t, kCredTypeGeneric, 0));
  EXPECT_EQ(error_code(store->read(t, kCredTypeGeneric, 0)), kErrorNotFound);
  EXPECT_EQ(error_code(store->remove(t, kCredTypeGeneric, 0)), kErrorNotFound);
  // Names are matched exactly.
  ASSERT_TRUE(store->write(generic_credential(t, u"nobody", "x"), 0));
  EXPECT_EQ(error_code(store->read(target(u"Nobody.quillfen"), kCredTypeGeneric, 0)), kErrorNotFound);
  EXPECT_EQ(error_code(store->read(target(u"nobody.quillfen "), kCredTypeGeneric, 0)), kErrorNotFound);
}

// Each case starts from a fresh valid credential on the same target: values exactly at a limit
// must be accepted and read back, one past it refused with invalid parameter; persist 4 and flag 8
// are refused with their own codes.
TEST_F(CredentialStoreTest, WriteRefusesWhatTheCredentialManagerRefuses) {
  const auto t = target(u"limits.quillfen");
  // A fresh credential per call keeps one case's change from carrying into the next.
  const auto ok = [&] { return generic_credential(t, u"u", "x"); };
  struct Case {
    const char* what;
    std::function<void(Credential&)> change;
    std::uint32_t flags;
    std::uint32_t code;  // 0: accepted
  };
  const Case cases[] = {
      {"as given", [](Credential&) {}, 0, 0},
      {"empty target", [](Credential& c) { c.target_name.clear(); }, 0, kErrorInvalidParameter},
      {"user name at the limit", [](Credential& c) { c.user_name.assign(kCredMaxUserNameLength, u'u'); }, 0, 0},
      {"user name too long", [](Credential& c) { c.user_name.assign(kCredMaxUserNameLength + 1, u'u'); }, 0,
       kErrorInvalidParameter},
      {"comment too long", [](Credential& c) { c.comment.assign(kCredMaxStringLength + 1, u'c'); }, 0,
       kErrorInvalidParameter},
      {"alias too long", [](Credential& c) { c.target_alias.assign(kCredMaxStringLength + 1, u'a'); }, 0,
       kErrorInvalidParameter},
      {"blob at the limit", [](Credential& c) { c.blob = SecretBytes(kCredMaxCredentialBlobSize); }, 0, 0},
      {"blob too large", [](Credential& c) { c.blob = SecretBytes(kCredMaxCredentialBlobSize + 1); }, 0,
       kErrorInvalidParameter},
      {"persist out of range", [](Credential& c) { c.persist = 4; }, 0, kErrorInvalidParameter},
      {"flags", [](Credential&) {}, 8, kErrorInvalidFlags},
  };
  // Wine's Credential Manager checks none of the limits; what it stores anyway is removed again.
  std::vector<std::string> wine_accepts;
  for (const auto& c : cases) {
    Credential cred = ok();
    c.change(cred);
    const std::uint32_t got = error_code(store->write(cred, c.flags));
    // Only an acceptance where a refusal was expected is excused under Wine; a wrong error code
    // still fails.
    if (got == 0 && c.code != 0 && testing::running_under_wine()) {
      wine_accepts.push_back(c.what);
      static_cast<void>(store->remove(cred.target_name, kCredTypeGeneric, 0));
      continue;
    }
    EXPECT_EQ(got, c.code) << c.what;
    // Read back only when the case and the store both accepted, to show the stored fields are
    // whole.
    if (c.code == 0 && got == 0) {
      auto back = store->read(cred.target_name, kCredTypeGeneric, 0);
      ASSERT_TRUE(back) << c.what;
      EXPECT_EQ(back->user_name, cred.user_name) << c.what;
      EXPECT_EQ(back->blob, cred.blob) << c.what;
    }
  }
  // Read has no table of cases, so its refusal of an empty target is checked here.
  const std::uint32_t empty_read = error_code(store->read(u"", kCredTypeGeneric, 0));
  if (empty_read != kErrorInvalidParameter && testing::running_under_wine()) {
    wine_accepts.push_back("reading an empty target");
  } else {
    EXPECT_EQ(empty_read, kErrorInvalidParameter);
  }
  if (!wine_accepts.empty()) {
    // The skip comes after every check, so failures already recorded still count.
    GTEST_SKIP() << "Wine's CredWriteW / CredReadW do not refuse: " << ::testing::PrintToString(wine_accepts);
  }
}

// The emoji lies outside the Basic Multilingual Plane and takes a surrogate pair in UTF-16, so the
// round trip covers paired units in both target and user name.
TEST_F(CredentialStoreTest, UnicodeNamesRoundTrip) {
  const auto t = target(u"用户😀.quillfen");
  ASSERT_TRUE(store->write(generic_credential(t, u"用户😀", "pw"), 0));
  auto back = store->read(t, kCredTypeGeneric, 0);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->user_name, u"用户😀");
}

}  // namespace
}  // namespace quillfen::platform
