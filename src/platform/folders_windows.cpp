#include <windows.h>
// After windows.h, whose types it uses.
#include <shlobj.h>

#include <string>

#include "platform/folders.h"

namespace quillfen::platform {
namespace {

std::optional<std::filesystem::path> shell_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
  std::optional<std::filesystem::path> path;
  if (SUCCEEDED(hr) && raw != nullptr) path = std::filesystem::path(std::wstring(raw));
  ::CoTaskMemFree(raw);  // also on failure: the call may have allocated
  return path;
}

using GetTempPath2WFn = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W (Windows 11 and the later Windows 10 builds) gives SYSTEM processes a folder of
// their own; where the system lacks it, GetTempPathW is the same for everybody else.
GetTempPath2WFn temp_path_function() {
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<GetTempPath2WFn>(reinterpret_cast<void*>(::GetProcAddress(kernel, "GetTempPath2W")));
}

std::optional<std::filesystem::path> temp_folder() {
  static const GetTempPath2WFn temp_path2 = temp_path_function();
  std::wstring buffer(MAX_PATH + 1, L'\0');
  const DWORD n = temp_path2 != nullptr ? temp_path2(static_cast<DWORD>(buffer.size()), buffer.data())
                                        : ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  buffer.resize(n);
  // The system ends the path with a separator; the other known folders come without one.
  while (buffer.size() > 3 && (buffer.back() == L'\\' || buffer.back() == L'/')) buffer.pop_back();
  return std::filesystem::path(buffer);
}

}  // namespace

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
  if (auto moved = detail::known_folder_override(folder)) return moved;
  switch (folder) {
    case KnownFolder::RoamingAppData: return shell_folder(FOLDERID_RoamingAppData);
    case KnownFolder::Profile: return shell_folder(FOLDERID_Profile);
    case KnownFolder::LocalAppData: return shell_folder(FOLDERID_LocalAppData);
    case KnownFolder::Temp: return temp_folder();
  }
  return std::nullopt;
}

}  // namespace quillfen::platform
