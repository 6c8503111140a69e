/*
 * Linux side of InstallSite: the program file holds a marker text until an update overwrites it.
 * installed() returns the new contents, leftovers() counts every other entry beside the program,
 * and downloading() finds a partial download by its name prefix. reset() writes the marker again,
 * as the constructor does.
 */
#include "support/harness.h"
#include "unit/shell/install_site.h"

namespace quillfen::shell::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRunning = "running program";

}  // namespace

struct InstallSite::State {
  fs::path exe;
  std::string package = std::string(300000, 'p') + "new program";
};

InstallSite::InstallSite(const fs::path& exe) : state_(std::make_unique<State>()) {
  state_->exe = exe;
  fs::create_directories(exe.parent_path());
  reset();
}

InstallSite::~InstallSite() = default;

const std::string& InstallSite::package() const { return state_->package; }

std::optional<std::string> InstallSite::installed() const {
  std::string now = quillfen::testing::read_file(state_->exe);
  if (now == kRunning) return std::nullopt;
  return now;
}

std::size_t InstallSite::leftovers() const {
  std::size_t n = 0;
  // Counts every entry other than the program file, partial downloads and directories included.
  for (const auto& e : fs::directory_iterator(state_->exe.parent_path())) n += e.path() != state_->exe;
  return n;
}

std::uintmax_t InstallSite::downloading() const {
  // A partial download is a hidden file named after the program, e.g. ".prog.update-" and more for
  // a program named prog; the first match's size is returned.
  const std::string prefix = "." + state_->exe.filename().string() + ".update-";
  for (const auto& e : fs::directory_iterator(state_->exe.parent_path())) {
    if (e.path().filename().string().starts_with(prefix)) return fs::file_size(e.path());
  }
  return 0;
}

void InstallSite::reset() { quillfen::testing::write_file(state_->exe, kRunning); }

}  // namespace quillfen::shell::testing
