#include "install/archive.h"

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/output_file.h"
#include "support/text.h"
#include "support/zip/zip.h"

namespace quillfen::install {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBuffer = 256 * 1024;  // one per call, shared by its entries

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool has_drive_prefix(std::string_view part) {
  return part.size() >= 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

// Parts between separators of either kind; empty parts included.
std::vector<std::string_view> split_parts(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || is_separator(name[i])) {
      parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// The depth rule: "." stays, ".." goes up, anything else goes down; never above the start.
bool stays_inside(const std::vector<std::string_view>& parts) {
  long depth = 0;
  for (const auto part : parts) {
    if (part.empty() || part == ".") continue;
    depth += part == ".." ? -1 : 1;
    if (depth < 0) return false;
  }
  return true;
}

bool is_folder_entry(std::string_view stored_name) { return !stored_name.empty() && is_separator(stored_name.back()); }

// Joins contained parts under the target, resolving "." and ".." by name as Windows does, so a
// ".." never depends on what the file system holds. Callers pass parts that pass stays_inside.
fs::path output_path(const fs::path& target, const std::vector<std::string_view>& parts) {
  std::vector<std::string_view> kept;
  for (const auto part : parts) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  fs::path out = target;
  for (const auto part : kept) out /= text::to_path(part);
  return out;
}

// What is left of an archive's allowance of uncompressed bytes while its entries are written.
struct Budget {
  std::uint64_t left = 0;
  bool exceeded = false;
};

AppError too_many_entries(std::uint64_t count, const UnpackLimits& limits) {
  return AppError::message(
      fmt::format("压缩包含有 {} 个条目，超过了 {} 个的上限，未解压任何内容。请联系网关管理员检查或精简该压缩包。",
                  count, limits.max_entries));
}

AppError too_large(const UnpackLimits& limits, bool stated) {
  if (stated) {
    return AppError::message(
        fmt::format("压缩包解压后的内容超过 {} 的上限，未解压任何内容。请联系网关管理员检查或精简该压缩包。",
                    text::byte_size_text(limits.max_bytes)));
  }
  return AppError::message(
      fmt::format("压缩包解压出的数据超过 {} "
                  "的上限（比它自己声明的大小更大），已停止解压并删除解压出的内容。请联系网关管理员检查该压缩包。",
                  text::byte_size_text(limits.max_bytes)));
}

// Refuses, before anything is written, an archive whose directory states more entries or bytes
// than allowed.
Result<void> check_stated(const zip::Archive& archive, const UnpackLimits& limits) {
  if (archive.size() > limits.max_entries) return std::unexpected(too_many_entries(archive.size(), limits));
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < archive.size(); ++i) {
    const std::uint64_t size = archive.stated_size(i).value_or(0);
    if (size > limits.max_bytes - total) return std::unexpected(too_large(limits, true));
    total += size;
  }
  return {};
}

// A refusal for the data itself leaves nothing of the archive behind.
AppError refused_while_writing(const fs::path& target, const UnpackLimits& limits) {
  std::error_code ignored;
  fs::remove_all(target, ignored);
  return too_large(limits, false);
}

Result<void> write_entry(zip::Entry& entry, const fs::path& out, bool folder, std::span<std::uint8_t> buffer,
                         Budget& budget) {
  // The system would cut the path at a NUL and write somewhere else; no path may hold one.
  if (out.native().find('\0') != std::string::npos) return std::unexpected(io_from_errno(EINVAL));
  std::error_code ec;
  if (folder) {
    fs::create_directories(out, ec);
    if (ec) return std::unexpected(AppError::io(ec));
    return {};
  }
  if (out.has_parent_path()) {
    fs::create_directories(out.parent_path(), ec);
    if (ec) return std::unexpected(AppError::io(ec));
  }
  auto file = platform::OutputFile::create(out);
  if (!file) return std::unexpected(AppError::io(file.error()));
  for (;;) {
    auto n = entry.read(buffer);
    if (!n) return std::unexpected(AppError::io(n.error().text));
    if (*n == 0) break;
    if (*n > budget.left) {
      budget.exceeded = true;
      static_cast<void>(file->close());
      return std::unexpected(AppError::message(""));
    }
    budget.left -= *n;
    ec = file->write(std::string_view(reinterpret_cast<const char*>(buffer.data()), *n));
    if (ec) return std::unexpected(AppError::io(ec));
  }
  ec = file->close();
  if (ec) return std::unexpected(AppError::io(ec));
  return {};
}

AppError open_failed(const zip::Error& e) { return AppError::message("zip 打开失败: " + e.text); }
AppError entry_failed(const zip::Error& e) { return AppError::message("zip 读取失败: " + e.text); }

// The single first part shared by every nested entry, or nothing.
std::optional<std::string> top_folder(zip::Archive& archive) {
  std::optional<std::string> candidate;
  for (std::uint64_t i = 0; i < archive.size(); ++i) {
    auto entry = archive.open(i);
    if (!entry) return std::nullopt;
    const auto parts = split_parts(entry->name());
    if (parts.front().empty()) return std::nullopt;
    if (parts.size() == 1) continue;
    if (!candidate) {
      candidate = std::string(parts.front());
    } else if (*candidate != parts.front()) {
      return std::nullopt;
    }
  }
  return candidate;
}

}  // namespace

bool entry_name_contained(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  if (!name.empty() && is_separator(name.front())) return false;
  if (has_drive_prefix(name)) return false;
  return stays_inside(split_parts(name));
}

Result<void> extract_zip_file(const fs::path& archive_path, const fs::path& target, const UnpackLimits& limits) {
  auto archive = zip::Archive::open_file(archive_path);
  if (!archive) {
    if (archive.error().file) return std::unexpected(AppError::io(archive.error().file));
    return std::unexpected(open_failed(archive.error()));
  }
  TRY(check_stated(*archive, limits));
  Budget budget{limits.max_bytes};
  std::vector<std::uint8_t> buffer(kCopyBuffer);
  for (std::uint64_t i = 0; i < archive->size(); ++i) {
    // In index order, while the reader inflates the entries after this one on another core.
    auto entry = archive->next();
    if (!entry) return std::unexpected(entry_failed(entry.error()));
    const std::string& name = entry->name();
    std::vector<std::string_view> parts = split_parts(name);
    if (!entry_name_contained(name)) {
      std::erase_if(parts,
                    [](std::string_view p) { return p.empty() || p == "." || p == ".." || has_drive_prefix(p); });
      if (parts.empty()) continue;
    }
    auto written = write_entry(*entry, output_path(target, parts), is_folder_entry(name), buffer, budget);
    if (budget.exceeded) return std::unexpected(refused_while_writing(target, limits));
    TRY(std::move(written));
  }
  return {};
}

Result<void> extract_zip_bytes(std::span<const std::uint8_t> bytes, const fs::path& target,
                               const UnpackLimits& limits) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  auto archive = zip::Archive::open_bytes(bytes);
  if (!archive) return std::unexpected(open_failed(archive.error()));
  if (auto fits = check_stated(*archive, limits); !fits) {
    fs::remove_all(target, ec);
    return std::unexpected(fits.error());
  }
  Budget budget{limits.max_bytes};
  const std::optional<std::string> top = top_folder(*archive);
  std::vector<std::uint8_t> buffer(kCopyBuffer);
  for (std::uint64_t i = 0; i < archive->size(); ++i) {
    auto entry = archive->open(i);
    if (!entry) return std::unexpected(entry_failed(entry.error()));
    const std::string& name = entry->name();
    if (!entry_name_contained(name)) continue;
    std::vector<std::string_view> parts = split_parts(name);
    if (top && parts.front() == *top) parts.erase(parts.begin());
    // "skill/../x" stays inside as a whole but leaves once "skill" is gone.
    if (!stays_inside(parts)) continue;
    auto written = write_entry(*entry, output_path(target, parts), is_folder_entry(name), buffer, budget);
    if (budget.exceeded) return std::unexpected(refused_while_writing(target, limits));
    TRY(std::move(written));
  }
  return {};
}

}  // namespace quillfen::install
