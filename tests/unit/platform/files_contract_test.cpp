// Contract of the whole-file replace, the same for every system: the file holds its old content
// or its new one, never a mix, and nothing else is left in its folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "support/platform_harness.h"

namespace quillfen::platform {
namespace {

std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceFileTest, WritesTheNewContentWhole) {
  const struct {
    const char* what;
    std::optional<std::string> before;  // nullopt: no file yet
    std::string bytes;
    Durability durability;
  } cases[] = {
      {"new file", std::nullopt, "{\"a\": 1}\n", Durability::OnDisk},
      {"longer content", "short", std::string(100000, 'x'), Durability::Cached},
      {"shorter content", std::string(100000, 'x'), "y", Durability::OnDisk},
      {"empty content", "something", "", Durability::Cached},
      {"bytes, not text", std::nullopt, std::string("\0\r\n\xff\x00", 5), Durability::OnDisk},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const auto path = dir.path() / "settings.json";
    if (c.before) testing::write_file(path, *c.before);
    ASSERT_FALSE(replace_file(path, c.bytes, c.durability)) << c.what;
    EXPECT_EQ(testing::read_file(path), c.bytes) << c.what;
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.json"}) << c.what << ": nothing left";
  }
}

TEST(ReplaceFileTest, FailedReplaceLeavesWhatWasThere) {
  testing::TempDir dir;
  // A folder in the file's place cannot be replaced by a file.
  const auto occupied = dir.path() / "settings.json";
  std::filesystem::create_directory(occupied);
  testing::write_file(occupied / "inside.txt", "kept");
  EXPECT_TRUE(replace_file(occupied, "new", Durability::OnDisk));
  EXPECT_EQ(testing::read_file(occupied / "inside.txt"), "kept");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.json"}) << "no temporary file left";

  // No folder to write into.
  EXPECT_TRUE(replace_file(dir.path() / "missing" / "settings.json", "new", Durability::Cached));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

// Readers racing the writer see one version or the other. Where the system refuses to replace a
// file that a reader holds open, that replace fails and leaves the file as it was, which is
// within the contract too.
TEST(ReplaceFileTest, ReadersNeverSeeAMix) {
  testing::TempDir dir;
  const auto path = dir.path() / "applied.json";
  const std::string versions[] = {std::string(300000, 'a'), std::string(200000, 'b') + std::string(50000, 'c')};
  ASSERT_FALSE(replace_file(path, versions[0], Durability::Cached));

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done) {
      std::ifstream in(path, std::ios::binary);
      if (!in) continue;  // between the old file and the new one some systems refuse an open
      std::ostringstream buf;
      buf << in.rdbuf();
      const std::string seen = buf.str();
      if (seen != versions[0] && seen != versions[1]) ++torn;
      ++reads;
    }
  });
  std::string last = versions[0];
  for (int i = 0; i < 200; ++i) {
    const std::string& next = versions[(i + 1) % 2];
    if (!replace_file(path, next, i % 2 == 0 ? Durability::OnDisk : Durability::Cached)) last = next;
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(testing::read_file(path), last);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"applied.json"});
}

}  // namespace
}  // namespace quillfen::platform
