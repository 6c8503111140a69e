/*
 * Implements the file operations on Windows. replace_file resolves links with link_target and has
 * create_temp make a new file beside the target under the shared temporary name pattern. It writes
 * that file, optionally flushes it, closes it and moves it over the target;
 * detail::replace_failure is asked just before that move and in rename_entry. Entry names compare
 * without regard to case.
 */
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/files.h"
#include "platform/win32_util.h"
#include "support/text.h"

namespace quillfen::platform {
namespace {

using win32::last_error;

// A new file of its own in `folder`, named as the shared pattern says (".NAME.quillfen-XXXXXX"),
// so that the start-up clean-up recognises what a crash left behind.
win32::UniqueHandle create_temp(const std::filesystem::path& folder, const std::filesystem::path& name,
                                std::filesystem::path* temp, std::error_code* ec) {
  // The 62 characters replaced_file_name accepts in the random part.
  static constexpr wchar_t kAlphabet[] = L"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Shared by all calls in the process, so two calls within the same tick still get different
  // seeds.
  static std::atomic<std::uint64_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t seed = (::GetTickCount64() << 20) ^ (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 8) ^
                         (++counter * 0x9E3779B97F4A7C15ull);
    std::wstring random;
    // Six base-62 digits taken from the low end of the seed, giving 62^6, about 57 billion, names.
    for (std::size_t i = 0; i < kTemporaryRandom; ++i) {
      random.push_back(kAlphabet[seed % 62]);
      seed /= 62;
    }
    const std::wstring mark(kTemporaryMark.begin(), kTemporaryMark.end());
    *temp = folder / (L"." + name.wstring() + mark + random);
    // CREATE_NEW fails on an existing name instead of opening it; share mode 0 keeps others out.
    HANDLE h = ::CreateFileW(temp->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return win32::UniqueHandle(h);
    // Only a name collision is tried again; any other error, or 100 collisions, ends with the last
    // error in ec.
    if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  *ec = last_error();
  return {};
}

std::error_code write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile counts in a DWORD, so at most 1 GiB goes per call, and 3 GiB takes three calls; a
    // call that writes nothing is an error.
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) return last_error();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(written);
  }
  return {};
}
}  // namespace

std::filesystem::path link_target(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return path;
  // No access rights and backup semantics let files and folders alike open; the open follows the
  // reparse chain.
  win32::UniqueHandle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return path;
  std::wstring final_path(32768, L'\0');
  const DWORD n = ::GetFinalPathNameByHandleW(file.get(), final_path.data(), static_cast<DWORD>(final_path.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // Zero means failure and a result as large as the buffer means the path did not fit; either way
  // the path itself stands.
  if (n == 0 || n >= final_path.size()) return path;
  final_path.resize(n);
  return final_path;
}

// The system has no permission bits to set: the new file takes the folder's inherited access rules.
// MoveFileExW would put a plain file in a link's place, so a link's target is what gets replaced.
std::error_code replace_file(const std::filesystem::path& link_or_file, std::string_view bytes, Durability durability,
                             std::filesystem::perms /*perms*/) {
  const std::filesystem::path path = link_target(link_or_file);
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::filesystem::path temp;
  std::error_code ec;
  win32::UniqueHandle file = create_temp(folder, path.filename(), &temp, &ec);
  if (!file.valid()) return ec;
  auto fail = [&](std::error_code failure) {
    // Closing first lets DeleteFileW remove a file opened without FILE_SHARE_DELETE.
    file.reset();
    ::DeleteFileW(temp.c_str());
    return failure;
  };
  if (auto write_failure = write_all(file.get(), bytes)) return fail(write_failure);
  if (durability == Durability::OnDisk && !::FlushFileBuffers(file.get())) return fail(last_error());
  // release hands the handle to CloseHandle so UniqueHandle does not close it again; fail then
  // finds an empty handle and only deletes.
  if (!::CloseHandle(file.release())) return fail(last_error());
  if (const auto injected = detail::replace_failure(path)) return fail(injected);
  if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(last_error());
  }
  return {};
}

std::error_code rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (const auto injected = detail::replace_failure(to)) return injected;
  if (!::MoveFileExW(from.c_str(), to.c_str(), 0)) return last_error();
  return {};
}

bool same_entry_name(std::string_view a, std::string_view b) {
  const auto wide_a = text::utf8_to_utf16(a);
  const auto wide_b = text::utf8_to_utf16(b);
  // A name that is not UTF-8 was never made from text; only the same bytes name the same entry.
  if (!wide_a || !wide_b) return a == b;
  // Lengths are passed, so no terminator is needed; TRUE ignores case, so Notes.TXT and notes.txt
  // match.
  return ::CompareStringOrdinal(reinterpret_cast<const wchar_t*>(wide_a->data()), static_cast<int>(wide_a->size()),
                                reinterpret_cast<const wchar_t*>(wide_b->data()), static_cast<int>(wide_b->size()),
                                TRUE) == CSTR_EQUAL;
}

std::FILE* open_for_reading(const std::filesystem::path& path) { return ::_wfopen(path.c_str(), L"rb"); }

// CopyFileExW without COPY_FILE_FAIL_IF_EXISTS: a file at `to` is replaced.
std::error_code copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  BOOL cancel = FALSE;
  if (!::CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, &cancel, 0)) return last_error();
  return {};
}

}  // namespace quillfen::platform
