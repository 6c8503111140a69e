#include <windows.h>

#include <atomic>
#include <string>

#include "platform/files.h"
#include "platform/win32_util.h"

namespace quillfen::platform {
namespace {

std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

std::atomic<unsigned> g_counter{0};

// A new file of its own in `folder`, named after the file it will replace.
win32::UniqueHandle create_temp(const std::filesystem::path& folder, const std::filesystem::path& name,
                                std::filesystem::path* temp, std::error_code* ec) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto tag = std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++g_counter) + L"-" +
                     std::to_wstring(::GetTickCount64());
    *temp = folder / (L"." + name.wstring() + L"." + tag + L".tmp");
    HANDLE h = ::CreateFileW(temp->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return win32::UniqueHandle(h);
    if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  *ec = last_error();
  return {};
}

std::error_code write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) return last_error();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace

// The system has no permission bits to set: the new file takes the folder's inherited access rules.
std::error_code replace_file(const std::filesystem::path& path, std::string_view bytes, bool durable,
                             std::filesystem::perms /*perms*/) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::filesystem::path temp;
  std::error_code ec;
  win32::UniqueHandle file = create_temp(folder, path.filename(), &temp, &ec);
  if (!file.valid()) return ec;
  auto fail = [&](std::error_code failure) {
    file.reset();
    ::DeleteFileW(temp.c_str());
    return failure;
  };
  if (auto write_failure = write_all(file.get(), bytes)) return fail(write_failure);
  if (durable && !::FlushFileBuffers(file.get())) return fail(last_error());
  if (!::CloseHandle(file.release())) return fail(last_error());
  if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(last_error());
  }
  return {};
}

}  // namespace quillfen::platform
