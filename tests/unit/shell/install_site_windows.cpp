// The release's package is a small program that, started, leaves "<its path>.ran" beside itself.
#include <chrono>
#include <thread>
#include <vector>

#include "support/harness.h"
#include "support/test_paths.h"
#include "support/text.h"
#include "unit/shell/install_site.h"

namespace quillfen::shell::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRunning = "running program";

}  // namespace

struct InstallSite::State {
  fs::path exe;
  quillfen::testing::TempDir temp;
  quillfen::testing::KnownFolders folders;
  std::string package =
      quillfen::testing::read_file(fs::path(quillfen::testing::binary_dir()) / "quillfen_fake_installer.exe");

  // The packages the updater put into the temporary folder.
  std::vector<fs::path> packages() const {
    const std::string prefix = text::path_text(exe.stem()) + "-update-";
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(temp.path())) {
      const std::string name = text::path_text(e.path().filename());
      if (name.starts_with(prefix) && name.ends_with(".exe")) found.push_back(e.path());
    }
    return found;
  }
};

InstallSite::InstallSite(const fs::path& exe) : state_(std::make_unique<State>()) {
  state_->exe = exe;
  state_->folders.move(platform::KnownFolder::Temp, state_->temp.path());
  fs::create_directories(exe.parent_path());
  quillfen::testing::write_file(exe, kRunning);
}

InstallSite::~InstallSite() = default;

const std::string& InstallSite::package() const { return state_->package; }

std::optional<std::string> InstallSite::installed() const {
  for (const auto& p : state_->packages()) {
    const fs::path ran = fs::path(p.native() + L".ran");
    // The installer was started and nobody waits for it: give it a moment to leave its mark.
    for (int i = 0; i < 200 && !fs::exists(ran); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (fs::exists(ran)) return quillfen::testing::read_file(p);
  }
  return std::nullopt;
}

std::size_t InstallSite::leftovers() const {
  std::size_t n = 0;
  for (const auto& p : state_->packages()) n += !fs::exists(fs::path(p.native() + L".ran"));
  return n;
}

std::uintmax_t InstallSite::downloading() const {
  const auto found = state_->packages();
  return found.empty() ? 0 : fs::file_size(found.front());
}

void InstallSite::reset() {
  for (const auto& e : fs::directory_iterator(state_->temp.path())) {
    std::error_code ignored;
    fs::remove(e.path(), ignored);  // a started installer may still hold its file for a moment
  }
}

}  // namespace quillfen::shell::testing
