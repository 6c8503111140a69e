#include <windows.h>
// After windows.h, whose types it uses.
#include <objbase.h>
#include <shellapi.h>

#include <fmt/format.h>

#include "platform/win32_util.h"
#include "shell/opener.h"
#include "support/text.h"

namespace quillfen::shell {

std::expected<void, std::string> launch_default_handler(const std::string& url) {
  const auto wide = text::utf8_to_utf16(url);
  if (!wide)
    return std::unexpected(fmt::format("无法打开浏览器：地址不是有效文本。请手动复制地址到浏览器中打开：{}", url));
  const std::wstring address(platform::win32::wide(*wide));
  // The shell may hand the address to a COM server, which wants COM on the calling thread.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // The address goes to its scheme's registered handler as it stands; nothing runs it through a
  // command line.
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = address.c_str();
  info.nShow = SW_SHOWNORMAL;
  const bool started = ::ShellExecuteExW(&info) != FALSE;
  const DWORD error = started ? 0 : ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (!started) {
    return std::unexpected(fmt::format("无法打开浏览器：{} (os error {})。请手动复制地址到浏览器中打开：{}",
                                       platform::win32::error_text(error), error, url));
  }
  return {};
}

}  // namespace quillfen::shell
