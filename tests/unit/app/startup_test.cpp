#include "app/startup.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "shell/updater.h"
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
  const fs::path program = bin / "larchmere";
  // An interrupted update's download, named as this system's updater names it, where it puts it.
  const fs::path downloads = shell::package_folder(program);
  const auto package = [&](const std::string& random) {
    for (const std::string& name : {".larchmere.update-" + random, "larchmere-update-" + random + ".exe"}) {
      if (shell::is_package_file_name(program, name)) return downloads / name;
    }
    return downloads / ("larchmere-update-" + random);
  };
  // Linux keeps the user environment in a file of its own; Windows, in the registry.
  constexpr bool kEnvironmentInAFile = std::is_same_v<fs::path::value_type, char>;
  for (const fs::path& dir : {home.data_dir(), codex, home.roaming(), bin, downloads}) fs::create_directories(dir);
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
      {home.roaming() / ".quillfen-user-environment.json.quillfen-Ab12Cd", kEnvironmentInAFile},
      {home.roaming() / ".other-app.json.quillfen-Ab12Cd", false},
      {package("Ab12Cd"), true},  // a whole package
      {package("partial"), false},
      {program, false},
  };
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const Entry& e : files) {
    write_file(e.path, "x");
    fs::last_write_time(e.path, old);
  }
  const fs::path young = package("Zz99Yy");
  write_file(young, "an update another running copy is downloading");

  remove_stale_temporaries(program);
  for (const Entry& e : files) EXPECT_EQ(fs::exists(e.path), !e.removed) << e.path;
  EXPECT_TRUE(fs::exists(young));
}

}  // namespace
}  // namespace quillfen
