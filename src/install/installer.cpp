#include "install/installer.h"

#include <array>

#include <fmt/format.h>

#include "install/file_names.h"
#include "install/folder_walk.h"
#include "install/powershell.h"
#include "platform/process.h"
#include "support/text.h"

namespace quillfen::install {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kStoreExtensions = {"msix", "appx", "appxbundle"};
constexpr std::array<std::string_view, 7> kInstallerExtensions = {"cmd",  "bat",  "exe",       "msi",
                                                                  "msix", "appx", "appxbundle"};
constexpr std::size_t kListedEntries = 40;

template <std::size_t N>
bool has_extension_in(const fs::path& path, const std::array<std::string_view, N>& list) {
  const auto ext = path_extension(path);
  if (!ext) return false;
  for (const auto candidate : list) {
    if (*ext == candidate) return true;
  }
  return false;
}

AppError start_failure(const fs::path& installer, std::string_view reason) {
  return AppError::message(fmt::format("启动安装程序失败（{}）：{}", text::path_text(installer), reason));
}
AppError start_failure(const fs::path& installer, const std::error_code& ec) {
  return start_failure(installer, os_error_text(ec));
}

// cmd reads its command line by rules of its own, under which a path says more than its name:
// outside double quotes "&" ends the command, and "%OS%" expands even inside them. So the script
// runs in its own folder and the command line names only its file, quoted, as ".\name": the
// folders above it, the user's profile among them, never reach cmd. A file name holding "%"
// cannot be passed faithfully and is refused. cmd runs the script itself rather than through
// `start`, which would hand the name to a second cmd that parses it again.
Result<platform::ProcessSpec> batch_spec(const fs::path& installer) {
  std::error_code ec;
  const fs::path full = installer.is_absolute() ? installer : fs::absolute(installer, ec);
  // cmd would start and then fail on its own, unseen: a start that cannot happen is told now.
  if (ec || !fs::is_regular_file(full, ec)) {
    return std::unexpected(
        start_failure(installer, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  const auto name = text::exact_path_text(full.filename());
  if (!name || name->find('%') != std::string::npos) {
    return std::unexpected(
        start_failure(installer, "文件名含有“%”或无法表示为文本，cmd 无法照原样启动它；请打开所在文件夹手动运行它"));
  }
  platform::ProcessSpec spec{"cmd", {"/d", "/v:off", "/s", "/c", "\"\".\\" + *name + "\"\""}, full.parent_path()};
  spec.verbatim_args = true;
  return spec;
}

}  // namespace

std::optional<fs::path> find_msix_package(const fs::path& root) {
  std::optional<fs::path> found;
  static_cast<void>(walk_tree(root, UnreadableFolders::Skip, [&](const WalkEntry& e) {
    if (e.is_folder || !has_extension_in(e.path, kStoreExtensions)) return WalkStep::Continue;
    found = e.path;
    return WalkStep::Stop;
  }));
  return found;
}

Result<std::optional<fs::path>> find_installer(const fs::path& root) {
  std::vector<fs::path> collected;
  TRY(walk_tree(root, UnreadableFolders::Fail, [&](const WalkEntry& e) {
    if (!e.is_folder && has_extension_in(e.path, kInstallerExtensions)) collected.push_back(e.path);
    return WalkStep::Continue;
  }));
  for (const auto ext : kInstallerExtensions) {
    for (const auto& path : collected) {
      if (path_extension(path) == ext) return path;
    }
  }
  return std::nullopt;
}

Result<void> launch_installer(const fs::path& installer) {
  const std::string ext = path_extension(installer).value_or("");
  platform::ProcessSpec spec;
  bool second_way = false;
  if (ext == "msix" || ext == "appx" || ext == "appxbundle") {
    spec = {"powershell", start_process_arguments(installer)};
  } else if (ext == "cmd" || ext == "bat") {
    spec = TRY(batch_spec(installer));
  } else if (ext == "msi") {
    spec = {"msiexec", {"/i", text::path_text(installer)}};
  } else {
    // Always by its path, never looked up on Path under its bare name.
    std::error_code ec;
    spec = {installer.is_absolute() ? installer : fs::absolute(installer, ec), {}};
    second_way = true;
  }
  auto started = platform::start_detached(spec);
  if (!started && second_way) started = platform::start_detached({"powershell", start_process_arguments(installer)});
  if (!started) return std::unexpected(start_failure(installer, started.error()));
  return {};
}

std::vector<std::string> list_extracted_entries(const fs::path& root) {
  std::vector<std::string> lines;
  static_cast<void>(walk_tree(root, UnreadableFolders::Skip, [&](const WalkEntry& e) {
    const fs::path relative = e.path.lexically_relative(root);
    std::string line;
    if (relative.empty() || *relative.begin() == "..") {
      line = text::path_text(e.path);
    } else {
      for (const auto& part : relative) {
        if (!line.empty()) line += '\\';
        line += text::path_text(part);
      }
    }
    if (e.is_folder) line += '/';
    lines.push_back(std::move(line));
    if (lines.size() < kListedEntries) return WalkStep::Continue;
    lines.emplace_back("…（更多略）");
    return WalkStep::Stop;
  }));
  return lines;
}

}  // namespace quillfen::install
