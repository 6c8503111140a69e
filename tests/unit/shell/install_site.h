// Where an update lands in the updater's tests, and what it did there, for each system: on Linux
// the package replaces the program file; on Windows it is an installer, downloaded into the
// temporary folder (here a folder of the test's own) and started from there.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quillfen::shell::testing {

class InstallSite {
 public:
  // `exe` is the running program's file, which the site creates.
  explicit InstallSite(const std::filesystem::path& exe);
  ~InstallSite();
  InstallSite(const InstallSite&) = delete;
  InstallSite& operator=(const InstallSite&) = delete;

  // The bytes a test release carries (on Windows a program that can be started).
  const std::string& package() const;
  // The package the last update installed; nullopt when none was.
  std::optional<std::string> installed() const;
  // Download files left behind that were not installed.
  std::size_t leftovers() const;
  // The size of the download in progress (0 when there is none).
  std::uintmax_t downloading() const;
  // Back to the program before any update.
  void reset();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quillfen::shell::testing
