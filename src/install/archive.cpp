#include "install/archive.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "install/file_names.h"
#include "platform/output_file.h"
#include "support/text.h"
#include "support/zip/zip.h"

namespace quillfen::install {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBuffer = std::size_t{256} * 1024;  // one per call, shared by its entries

bool is_separator(char c) { return c == '/' || c == '\\'; }

// On Windows a part holding ':' names a drive ("D:" makes the join leave the target) or an
// alternate data stream ("a.txt:s"); no plain name holds one.
bool holds_colon(std::string_view part) { return part.find(':') != std::string_view::npos; }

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

using Parts = std::vector<std::string_view>;

// "." and ".." resolved by name as Windows does, so a ".." never depends on what the file system
// holds. Callers pass parts that pass stays_inside.
Parts resolved(const Parts& parts) {
  Parts kept;
  for (const auto part : parts) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  return kept;
}

// Where an entry of extract_zip_file goes, as resolved parts; nullopt when nothing is left of it.
std::optional<Parts> file_entry_parts(std::string_view name) {
  Parts parts = split_parts(name);
  if (!entry_name_contained(name)) {
    std::erase_if(parts, [](std::string_view p) { return p.empty() || p == "." || p == ".." || holds_colon(p); });
    if (parts.empty()) return std::nullopt;
  }
  return resolved(parts);
}

// Where an entry of extract_zip_bytes goes; nullopt when it is skipped. Empty: the target itself.
std::optional<Parts> bytes_entry_parts(std::string_view name, const std::optional<std::string>& top) {
  if (!entry_name_contained(name)) return std::nullopt;
  Parts parts = split_parts(name);
  if (top && parts.front() == *top) parts.erase(parts.begin());
  // "skill/../x" stays inside as a whole but leaves once "skill" is gone.
  if (!stays_inside(parts)) return std::nullopt;
  return resolved(parts);
}

std::string joined(const Parts& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

// Every part of a path under the target must be a name Windows keeps as it stands: it drops a
// trailing dot or blank ("a./x" and "a/x" would be one file there) and takes CON, NUL.txt and the
// like for devices. Such a part refuses the archive on every system, before anything is written.
Result<void> refuse_unusable_part(std::string_view name, const Parts& parts) {
  // A name holding a NUL is refused where its entry is written, as an error of the path itself.
  if (name.find('\0') != std::string_view::npos) return {};
  const auto bad = std::ranges::find_if(parts, [](std::string_view part) { return !is_plain_file_name(part); });
  if (bad == parts.end()) return {};
  return std::unexpected(AppError::message(fmt::format(
      "压缩包里的“{}”含有 Windows 不能用作文件或文件夹名的部分“{}”（以点或空格结尾、是 CON、NUL 这类设备名，"
      "或含有 Windows 不允许的字符），因此没有解压；请换用名称合规的压缩包",
      name, *bad)));
}

// Windows takes names that differ only in letter case for one file or folder, so such entries
// would land on each other there. Whatever system this runs on, two entries whose paths under the
// target have, at the same depth, parts equal after Unicode lower-casing but not byte for byte
// refuse the archive before anything is written.
Result<void> refuse_case_clash(std::map<std::string, std::string>& spelled, const Parts& parts) {
  for (std::size_t n = 1; n <= parts.size(); ++n) {
    std::string spelling = joined(parts, n);
    auto [it, fresh] = spelled.try_emplace(text::to_lower_unicode(spelling), spelling);
    if (!fresh && it->second != spelling) {
      return std::unexpected(
          AppError::message(fmt::format("压缩包里的“{}”和“{}”只有字母大小写不同，在 Windows 上是同一个文件或文件夹，"
                                        "因此没有解压；请换用名称不冲突的压缩包",
                                        it->second, spelling)));
    }
  }
  return {};
}

// The names of every entry that will be written, checked before the first is.
Result<void> refuse_bad_names(zip::Archive& archive,
                              const std::function<std::optional<Parts>(std::string_view)>& place) {
  std::map<std::string, std::string> spelled;  // lower-cased leading parts -> as first met
  for (std::uint64_t i = 0; i < archive.size(); ++i) {
    // A name that cannot be read fails later, when its entry is opened.
    auto name = archive.name(i);
    if (!name) continue;
    const auto parts = place(*name);
    if (!parts) continue;
    TRY(refuse_unusable_part(*name, *parts));
    TRY(refuse_case_clash(spelled, *parts));
  }
  return {};
}

fs::path output_path(const fs::path& target, const Parts& parts) {
  fs::path out = target;
  for (const auto part : parts) out /= text::to_path(part);
  return out;
}

// What is left of an archive's allowance of uncompressed bytes while its entries are written.
struct Budget {
  const UnpackLimits& limits;
  std::uint64_t left = limits.max_bytes;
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

Result<void> write_entry(zip::Entry& entry, const fs::path& target, const Parts& parts, bool folder,
                         std::span<std::uint8_t> buffer, Budget& budget) {
  const fs::path out = output_path(target, parts);
  // The system would cut the path at a NUL and write somewhere else; no path may hold one.
  if (out.native().find('\0') != std::string::npos) return std::unexpected(io_from_errno(EINVAL));
  // The names were checked part by part; the joined path is checked too, as the system will read it.
  if (!path_lies_inside(target, out)) {
    return std::unexpected(AppError::message(
        fmt::format("压缩包里的“{}”会写到目标文件夹之外，因此停止了解压；请换用可信的压缩包", entry.name())));
  }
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
      static_cast<void>(file->close());
      return std::unexpected(refused_while_writing(target, budget.limits));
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
  const Parts parts = split_parts(name);
  if (std::ranges::any_of(parts, holds_colon)) return false;
  return stays_inside(parts);
}

Result<void> extract_zip_file(const fs::path& archive_path, const fs::path& target, const UnpackLimits& limits) {
  auto archive = zip::Archive::open_file(archive_path);
  if (!archive) {
    if (archive.error().file) return std::unexpected(AppError::io(archive.error().file));
    return std::unexpected(open_failed(archive.error()));
  }
  TRY(check_stated(*archive, limits));
  Budget budget{limits};
  TRY(refuse_bad_names(*archive, file_entry_parts));
  std::vector<std::uint8_t> buffer(kCopyBuffer);
  for (std::uint64_t i = 0; i < archive->size(); ++i) {
    // In index order, while the reader inflates the entries after this one on another core.
    auto entry = archive->next();
    if (!entry) return std::unexpected(entry_failed(entry.error()));
    const std::string& name = entry->name();
    const auto parts = file_entry_parts(name);
    if (!parts) continue;
    TRY(write_entry(*entry, target, *parts, is_folder_entry(name), buffer, budget));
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
  Budget budget{limits};
  const std::optional<std::string> top = top_folder(*archive);
  const auto place = [&top](std::string_view name) { return bytes_entry_parts(name, top); };
  TRY(refuse_bad_names(*archive, place));
  std::vector<std::uint8_t> buffer(kCopyBuffer);
  for (std::uint64_t i = 0; i < archive->size(); ++i) {
    auto entry = archive->open(i);
    if (!entry) return std::unexpected(entry_failed(entry.error()));
    const std::string& name = entry->name();
    const auto parts = place(name);
    if (!parts) continue;
    TRY(write_entry(*entry, target, *parts, is_folder_entry(name), buffer, budget));
  }
  return {};
}

bool path_lies_inside(const fs::path& folder, const fs::path& path) {
  const auto components = [](const fs::path& p) {
    std::vector<fs::path> out(p.begin(), p.end());
    while (!out.empty() && out.back().empty()) out.pop_back();  // a trailing separator
    return out;
  };
  const auto base = components(folder.lexically_normal());
  const auto full = components(path.lexically_normal());
  if (full.size() < base.size() || std::ranges::find(full, fs::path("..")) != full.end()) return false;
  for (std::size_t i = 0; i < base.size(); ++i) {
#ifdef _WIN32
    // Windows' own names ignore letter case: C:\Users\Me and c:\users\me are one folder.
    if (text::to_lower_unicode(text::path_text(base[i])) != text::to_lower_unicode(text::path_text(full[i])))
      return false;
#else
    if (base[i] != full[i]) return false;
#endif
  }
  return true;
}

}  // namespace quillfen::install
