/*
 * Tests the provisioning record kept per gateway and account: provision_path names the file from a
 * digest of the base URL and account id, parse_provision reads a name plus attempted and confirmed
 * flags, and read_provision and write_provision move that record to and from disk. Reading tells
 * apart a missing file (success holding nullopt), a damaged one (config error) and an unreadable
 * one (I/O error). The write tests expect the file to be replaced whole: the exact compact bytes,
 * no leftover temporary file, and a failed write leaving the old record.
 */
#include <gtest/gtest.h>

#include "setup/provision.h"
#include "support/harness.h"

namespace quillfen::setup {
namespace {

TEST(ProvisionTest, PathIsTheDigestOfBaseAndAccount) {
  const std::filesystem::path dir = "/d";
  // printf 'http://gw.example\n42' | sha256sum
  EXPECT_EQ(provision_path(dir, "http://gw.example", 42),
            dir / "setup-53b87ddb8da8198895a774d9754e37e4f5694b7499df35ceb11db91eeca4114d.json");
  // Trailing slashes are dropped before hashing, so both spellings share one record.
  EXPECT_EQ(provision_path(dir, "http://gw.example///", 42), provision_path(dir, "http://gw.example", 42));
  // Both the account id and the URL path go into the digest.
  EXPECT_NE(provision_path(dir, "http://gw.example", 43), provision_path(dir, "http://gw.example", 42));
  EXPECT_NE(provision_path(dir, "http://gw.example/x", 42), provision_path(dir, "http://gw.example", 42));
}

TEST(ProvisionTest, ReadingTable) {
  const struct {
    const char* bytes;
    std::optional<Provision> out;  // nullopt: damaged
  } cases[] = {
      {R"({"name":"n","attempted":true,"confirmed":false})", Provision{"n", true, false}},
      {" \n{\"confirmed\":true,\"name\":\"n\",\"attempted\":false}\t ", Provision{"n", false, true}},
      {R"({"name":"n","attempted":true,"confirmed":false,"extra":{"x":1,"x":2}})", Provision{"n", true, false}},
      {"", std::nullopt},
      {"{}", std::nullopt},
      {R"({"name":"n","attempted":true})", std::nullopt},
      {R"({"name":"n","attempted":"true","confirmed":false})", std::nullopt},
      {R"({"name":null,"attempted":true,"confirmed":false})", std::nullopt},
      {R"({"name":"n","attempted":true,"confirmed":false,"name":"m"})", std::nullopt},
      {R"({"name":"n","attempted":true,"confirmed":false} x)", std::nullopt},
      {R"({"name":"n","attempted":true,"confirmed":false)", std::nullopt},
      {R"(["n",true,false])", std::nullopt},
  };
  // Surrounding whitespace, key order and unknown members (even with repeated keys inside them)
  // are allowed; a missing field, wrong type, null, repeated known key, trailing text, truncation
  // or top-level array count as damaged.
  for (const auto& c : cases) EXPECT_EQ(parse_provision(c.bytes), c.out) << c.bytes;
}

TEST(ProvisionTest, FileRoundTrip) {
  testing::TempDir dir;
  const auto path = provision_path(dir.path(), "http://gw", 7);
  // No file yet is a success holding nullopt, not an error.
  EXPECT_EQ(read_provision(path).value(), std::nullopt);

  ASSERT_TRUE(write_provision(path, {"quillfen-a", true, false}));
  // Output is compact and always in the order name, attempted, confirmed.
  EXPECT_EQ(testing::read_file(path), R"({"name":"quillfen-a","attempted":true,"confirmed":false})");
  EXPECT_EQ(read_provision(path).value(), (Provision{"quillfen-a", true, false}));

  // An extra member is read, and dropped by the next write.
  testing::write_file(path, R"({"name":"quillfen-a","attempted":true,"confirmed":false,"note":1})");
  // Reading then writing back keeps only the three known fields.
  ASSERT_TRUE(write_provision(path, *read_provision(path).value()));
  EXPECT_EQ(testing::read_file(path), R"({"name":"quillfen-a","attempted":true,"confirmed":false})");
  // Only the record itself is left in the folder: no temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ProvisionTest, DamagedRecordIsAConfigError) {
  testing::TempDir dir;
  const auto path = dir.path() / "setup-x.json";
  // An empty file counts as damaged, not as absent.
  testing::write_file(path, "");
  auto r = read_provision(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(error_message(r.error()), "配置错误: 自动配置恢复记录损坏，无法安全判断是否已经创建令牌");
}

TEST(ProvisionTest, UnreadableRecordIsAnIoError) {
  testing::TempDir dir;
  // A directory in the record's place makes the read fail as I/O, not as damage.
  std::filesystem::create_directory(dir.path() / "setup-x.json");
  auto r = read_provision(dir.path() / "setup-x.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppError::Kind::Io);
}

// A write that fails half-way (here: the file size limit, which binds root too) leaves the
// previous record as it was, never an empty or partial file.
TEST(ProvisionTest, FailedWriteKeepsThePreviousRecord) {
  testing::TempDir dir;
  const auto path = dir.path() / "setup-x.json";
  ASSERT_TRUE(write_provision(path, {"old", false, true}));
  const std::string before = testing::read_file(path);

  // The limit of 20 bytes is smaller than the new record; failed is empty when the system has no
  // such limit, and 0 when the write failed with Io.
  const auto failed = testing::run_with_file_size_limit(20, [&] {
    auto r = write_provision(path, {"quillfen-0123456789abcdef", true, false});
    return !r && r.error().kind == AppError::Kind::Io ? 0 : 1;
  });
  if (!failed) GTEST_SKIP() << "this system has no file size limit for a process";
  EXPECT_EQ(*failed, 0) << "the write fails with Io";
  // Same bytes as before, and reading still gives the old record.
  EXPECT_EQ(testing::read_file(path), before);
  EXPECT_EQ(read_provision(path).value(), (Provision{"old", false, true}));
  // No temporary file is left next to the record.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace quillfen::setup
