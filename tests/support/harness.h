// Test scaffolding: a private home for the known folders, and calls through the dispatcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "core/state.h"
#include "support/platform_harness.h"

namespace quillfen::testing {

// Sets an environment variable for the life of the guard (nullopt: unset it).
class EnvVar {
 public:
  EnvVar(std::string name, std::optional<std::string> value);
  ~EnvVar();
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Moves the known folders (profile, roaming and local application data, temp) into a temporary
// folder, so the data folder, the Codex home and the other known folders of the code under test
// are private to the test.
class PrivateHome {
 public:
  PrivateHome();
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path roaming() const { return root() / "config"; }
  std::filesystem::path local() const { return root() / "local"; }
  std::filesystem::path data_dir() const { return roaming() / "quillfen"; }

  // Points one of the folders elsewhere for the rest of this home's life.
  void move(platform::KnownFolder folder, const std::filesystem::path& to) { folders_.move(folder, to); }

 private:
  TempDir dir_;
  KnownFolders folders_;
  // Where the user environment is kept apart from the known folders (the registry on Windows),
  // a private one; elsewhere it moved with them.
  std::unique_ptr<PrivateUserEnvironment> environment_;
};

// A state with the given settings and no HTTP client.
std::shared_ptr<AppState> make_state(Settings settings = default_settings());
// A state with the given settings and a real shared HTTP client (cookie jar, User-Agent).
std::shared_ptr<AppState> make_state_with_client(Settings settings = default_settings());

struct Outcome {
  bool ok = false;
  std::string json;              // the reply text
  quillfen::json value() const;  // parsed
};

// Dispatches and waits for the one reply; nullopt when the name is not in the table.
std::optional<Outcome> call(const std::shared_ptr<AppState>& state, const std::string& name,
                            const json& args = json::object(),
                            std::chrono::milliseconds wait = std::chrono::seconds(60));

}  // namespace quillfen::testing
