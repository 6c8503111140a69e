// Contract of the known folders, the same for every system.
#include <gtest/gtest.h>

#include "platform/folders.h"
#include "support/platform_harness.h"

namespace quillfen::platform {
namespace {

// Each of the four folders must resolve to an existing absolute directory with no trailing
// separator, and a second call must give an equal result.
TEST(KnownFolderTest, EveryFolderIsAnExistingFullPath) {
  const struct {
    const char* name;
    KnownFolder folder;
  } cases[] = {
      {"roaming app data", KnownFolder::RoamingAppData},
      {"profile", KnownFolder::Profile},
      {"local app data", KnownFolder::LocalAppData},
      {"temp", KnownFolder::Temp},
  };
  for (const auto& c : cases) {
    const auto path = known_folder(c.folder);
    // ASSERT rather than EXPECT, because the checks below dereference the path.
    ASSERT_TRUE(path) << c.name;
    EXPECT_TRUE(path->is_absolute()) << c.name << ": " << path->string();
    EXPECT_TRUE(std::filesystem::is_directory(*path)) << c.name << ": " << path->string();
    // An empty filename() means the path ends in a separator; for example, "/tmp/" has an empty
    // filename.
    EXPECT_FALSE(path->filename().empty()) << c.name << " ends in a separator: " << path->string();
    // Compares the whole optional from a second call, so an empty second result fails as well.
    EXPECT_EQ(known_folder(c.folder), path) << c.name << " is the same on the next call";
  }
}

TEST(KnownFolderTest, TempTakesNewFiles) {
  const auto temp = known_folder(KnownFolder::Temp);
  ASSERT_TRUE(temp);
  // The unique tag keeps runs that share the temp folder from touching each other's file.
  const auto file = *temp / ("quillfen-" + testing::unique_tag() + ".txt");
  testing::write_file(file, "x");
  EXPECT_EQ(testing::read_file(file), "x");
  // Still reached when an EXPECT above fails, because EXPECT does not return; only the ASSERT on
  // the folder ends the test early.
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace quillfen::platform
