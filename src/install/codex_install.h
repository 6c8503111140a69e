// install_codex: the package chosen from the gateway's manifest, downloaded
// with progress, unpacked when it is a ZIP archive, and then the Store package
// it holds installed or the installer it holds (or the package itself) started.
// Holds account_lock and setup.lock throughout.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/error.h"
#include "core/state.h"
#include "install/manifest.h"

namespace quillfen::install {

// The reply of install_codex; to_json writes the keys in this order.
struct InstallResult {
  std::string file_name;
  std::string version;
  std::string installer_path;  // the Store package or installer that was used
  bool completed = false;      // true: the Store package was installed and Codex launched

  ojson to_json() const;
};

inline constexpr const char* kInstallBusyText = "正在配置或安装 Codex，请完成后重试";

// The entry to install: the one named exactly `name`, or without a name the
// first that suits Windows (by its platform when it states one, else by its
// name and description).
Result<const ResourceFile*> choose_package(const std::vector<ResourceFile>& files,
                                           const std::optional<std::string>& name);

Result<InstallResult> install_codex(AppState& state, const std::optional<std::string>& name);

Result<ojson> cmd_install_codex(AppState& state, const Args& args);

}  // namespace quillfen::install
