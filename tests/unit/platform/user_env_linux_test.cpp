// The Linux store behind the user-environment facade: where it lives and how it guards the
// user's values.
#include <gtest/gtest.h>

#include "platform/user_env.h"
#include "support/harness.h"

namespace quillfen::platform {
namespace {

const std::vector<std::uint8_t> kText = {'a', 0, 0, 0};

// The first write creates quillfen-user-environment.json in the roaming folder. Its permission
// bits must be exactly owner read and write, with nothing for group or others.
TEST(UserEnvironmentStoreTest, LivesInTheConfigFolderReadableByTheUserAlone) {
  testing::PrivateHome home;
  auto key = create_environment_key();
  ASSERT_TRUE(key);
  ASSERT_EQ(key->set_value(u"NEWAI_API_KEY", reg::kSz, kText), winerr::kSuccess);
  const auto file = home.roaming() / "quillfen-user-environment.json";
  ASSERT_TRUE(std::filesystem::exists(file));
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(file).permissions() & perms::all, perms::owner_read | perms::owner_write);
}

TEST(UserEnvironmentStoreTest, DamagedStoreIsReportedAndNeverOverwritten) {
  // The four damaged stores are: broken JSON, a value whose data field is rejected, an unexpected
  // format number, and a negative type.
  const char* damaged[] = {
      "{not json",
      R"({"format":1,"values":[{"name":"A","type":1,"data":"zz"}]})",
      R"({"format":2,"values":[]})",
      R"({"format":1,"values":[{"name":"A","type":-1,"data":""}]})",
  };
  for (const char* content : damaged) {
    testing::PrivateHome home;
    const auto file = home.roaming() / "quillfen-user-environment.json";
    testing::write_file(file, content);
    auto key = create_environment_key();
    ASSERT_TRUE(key) << content;
    std::uint32_t size = 0;
    // Both the query and the write report kBadDb, and the file below keeps its bytes exactly.
    EXPECT_EQ(key->query_value(u"A", nullptr, nullptr, &size), winerr::kBadDb) << content;
    EXPECT_EQ(key->set_value(u"B", reg::kSz, kText), winerr::kBadDb) << content;
    EXPECT_EQ(testing::read_file(file), content);
  }
}

}  // namespace
}  // namespace quillfen::platform
