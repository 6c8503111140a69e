// The stored format of a remembered password, and the file that names the remembered user.
#include <gtest/gtest.h>

#include "newapi/remembered.h"
#include "support/fake_credentials.h"
#include "support/harness.h"

namespace quillfen {
namespace {

using testing::FakeCredentials;

// Widens byte by byte, so the result is right only for ASCII, which is all the tests pass it.
std::u16string u16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// The target name is the user name plus a fixed suffix. The credential is generic, with enterprise
// persistence, no flags or alias, and a non-empty comment of at most 256 characters. The password
// reads back as the same UTF-8 it was stored from.
TEST(CredentialEntry, WrittenAsAGenericCredentialWithTheUtf16Password) {
  FakeCredentials fake;
  const auto entry = credential_entry(kCredentialService, "alice");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(store_password(*entry, "pä😀"));
  ASSERT_EQ(fake.store->items.size(), 1u);
  const platform::Credential& c = fake.store->items.begin()->second;
  EXPECT_EQ(c.type, platform::kCredTypeGeneric);
  EXPECT_EQ(c.target_name, u"alice.quillfen");
  EXPECT_EQ(c.user_name, u"alice");
  EXPECT_EQ(c.persist, platform::kCredPersistEnterprise);
  EXPECT_EQ(c.flags, 0u);
  EXPECT_TRUE(c.target_alias.empty());
  EXPECT_FALSE(c.comment.empty());
  EXPECT_LE(c.comment.size(), 256u);
  // "p", "ä", then U+1F600 as a surrogate pair, little-endian, no terminating zero.
  const std::uint8_t expected[] = {0x70, 0x00, 0xE4, 0x00, 0x3D, 0xD8, 0x00, 0xDE};
  EXPECT_EQ(c.blob, platform::SecretBytes(expected, sizeof expected));

  const auto back = read_password(*entry);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->view(), "pä😀");
}

// A user name may have up to 513 bytes, counted as UTF-8 bytes rather than characters. A password
// may have up to 1280 UTF-16 code units, so 1280 ASCII characters or 640 surrogate pairs pass and
// one unit more fails. An unchanged write count shows that rejected calls never reach the store,
// and an empty password is stored as an empty blob.
TEST(CredentialEntry, LimitsAreCheckedBeforeTheStoreIsCalled) {
  FakeCredentials fake;
  EXPECT_TRUE(credential_entry(kCredentialService, std::string(513, 'u')));
  EXPECT_EQ(credential_entry(kCredentialService, std::string(514, 'u')).error().kind, CredentialFailure::Kind::Limits);
  // 171 three-byte characters are 513 bytes; one more is over, though only 172 code units.
  std::string wide;
  for (int i = 0; i < 171; ++i) wide += "名";
  EXPECT_TRUE(credential_entry(kCredentialService, wide));
  EXPECT_FALSE(credential_entry(kCredentialService, wide + "名"));

  const auto entry = *credential_entry(kCredentialService, "bob");
  EXPECT_TRUE(store_password(entry, std::string(1280, 'p')));
  EXPECT_TRUE(store_password(entry, ""));
  EXPECT_EQ(fake.store->items.at(u"bob.quillfen").blob.size(), 0u);
  std::string pairs;  // 640 characters outside the BMP: 1280 code units
  for (int i = 0; i < 640; ++i) pairs += "😀";
  EXPECT_TRUE(store_password(entry, pairs));
  const int writes = fake.store->writes;
  EXPECT_EQ(store_password(entry, std::string(1281, 'p')).error().kind, CredentialFailure::Kind::Limits);
  EXPECT_EQ(store_password(entry, pairs + "p").error().kind, CredentialFailure::Kind::Limits);
  EXPECT_EQ(fake.store->writes, writes);
}

// Blobs that are not well-formed UTF-16 give BadEncoding. A missing entry gives NotFound, and a
// store refusing with the no-logon-session error makes store_password report Unreachable.
TEST(CredentialEntry, BlobsThatAreNotUtf16AreBadEncoding) {
  FakeCredentials fake;
  const auto entry = *credential_entry(kCredentialService, "carol");
  const std::vector<std::vector<std::uint8_t>> bad = {
      {0x70, 0x00, 0x71},        // odd length
      {0x3D, 0xD8},              // high surrogate at the end
      {0x3D, 0xD8, 0x70, 0x00},  // high surrogate before a plain unit
      {0x00, 0xDE, 0x3D, 0xD8},  // low surrogate first
  };
  for (const auto& blob : bad) {
    platform::Credential c;
    c.target_name = entry.target_name;
    c.blob = platform::SecretBytes(blob.data(), blob.size());
    fake.store->items[entry.target_name] = c;
    const auto r = read_password(entry);
    ASSERT_FALSE(r) << blob.size();
    EXPECT_EQ(r.error().kind, CredentialFailure::Kind::BadEncoding);
  }
  fake.store->items.clear();
  EXPECT_EQ(read_password(entry).error().kind, CredentialFailure::Kind::NotFound);
  fake.store->refuse_with = platform::kErrorNoSuchLogonSession;
  EXPECT_EQ(store_password(entry, "pw").error().kind, CredentialFailure::Kind::Unreachable);
}

// Leading and trailing white space, U+3000 included, is trimmed from the file's text. Empty, blank
// or non-UTF-8 content and a missing file all give NotLoggedIn. Each case removes the file first,
// so no case sees an earlier one's file.
TEST(RememberedUser, TrimmedNameOrNotLoggedIn) {
  testing::PrivateHome home;
  const struct {
    std::optional<std::string> file;
    std::optional<std::string> name;
  } cases[] = {
      {"alice", "alice"},
      {"  alice\r\n", "alice"},
      {"\u3000alice bob\t", "alice bob"},  // Unicode white space, inner space kept
      {"", std::nullopt},
      {" \r\n", std::nullopt},
      {std::string("\xff\xfe", 2), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(home.data_dir() / kLastUserFile);
    if (c.file) testing::write_file(home.data_dir() / kLastUserFile, *c.file);
    const auto r = read_remembered_user();
    ASSERT_EQ(r.has_value(), c.name.has_value()) << c.file.value_or("<none>");
    if (c.name) {
      EXPECT_EQ(*r, *c.name);
    } else {
      EXPECT_EQ(r.error().kind, AppError::Kind::NotLoggedIn);
    }
  }
}

// The last-user file is written only after the store accepts the password, so a refused store or a
// 514-byte name leaves no file. The name is written as typed, with its spaces kept.
TEST(RememberCredentials, FileOnlyAfterThePasswordWasStored) {
  testing::PrivateHome home;
  FakeCredentials fake;
  const auto file = home.data_dir() / kLastUserFile;

  fake.store->refuse_with = 5;  // ERROR_ACCESS_DENIED
  remember_credentials("alice", "pw");
  EXPECT_FALSE(std::filesystem::exists(file));
  remember_credentials(std::string(514, 'u'), "pw");
  EXPECT_FALSE(std::filesystem::exists(file));

  fake.store->refuse_with.reset();
  remember_credentials(" alice ", "pw");
  EXPECT_EQ(testing::read_file(file), " alice ");  // as typed, no line end
  EXPECT_TRUE(fake.store->items.contains(u16(" alice .quillfen")));

  // Forgetting removes the entry of the given name and the file; a missing entry is no failure.
  ASSERT_TRUE(forget_credentials(std::string("nobody")));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(fake.store->items.contains(u16(" alice .quillfen")));
  ASSERT_TRUE(forget_credentials(std::string(" alice ")));
  EXPECT_TRUE(fake.store->items.empty());
  // With no file and no entry left, forgetting without a name still succeeds.
  ASSERT_TRUE(forget_credentials(std::nullopt));
}

}  // namespace
}  // namespace quillfen
