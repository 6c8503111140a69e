#include "app/startup.h"

#include <gtest/gtest.h>

#include "support/harness.h"

namespace quillfen {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// What a crash leaves behind in each folder the program writes to; old ones go at the next start,
// and nothing of anyone else's.
TEST(StartupTest, StaleTemporariesOfInterruptedWritesAreRemoved) {
  testing::PrivateHome home;
  const fs::path codex = home.home() / ".codex";
  const fs::path bin = home.root() / "bin";
  for (const fs::path& dir : {home.data_dir(), codex, home.roaming(), bin}) fs::create_directories(dir);
  struct Entry {
    fs::path path;
    bool removed;
  };
  const std::vector<Entry> files = {
      {home.data_dir() / ".settings.json.quillfen-Ab12Cd", true},
      {home.data_dir() / ".setup-0123abcd.json.quillfen-Ab12Cd", true},
      {home.data_dir() / "settings.json", false},
      {codex / ".config.toml.quillfen-Ab12Cd", true},
      {codex / ".auth.json.quillfen-Ab12Cd", false},  // Codex's folder: only our config.toml's
      {home.roaming() / ".quillfen-user-environment.json.quillfen-Ab12Cd", true},
      {home.roaming() / ".other-app.json.quillfen-Ab12Cd", false},
      {bin / ".larchmere.update-Ab12Cd", true},  // a whole copy of the program
      {bin / ".larchmere.update-partial", false},
      {bin / "larchmere", false},
  };
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const Entry& e : files) {
    write_file(e.path, "x");
    fs::last_write_time(e.path, old);
  }
  const fs::path young = bin / ".larchmere.update-Zz99Yy";
  write_file(young, "an update another running copy is downloading");

  remove_stale_temporaries(bin / "larchmere");
  for (const Entry& e : files) EXPECT_EQ(fs::exists(e.path), !e.removed) << e.path;
  EXPECT_TRUE(fs::exists(young));
}

}  // namespace
}  // namespace quillfen
