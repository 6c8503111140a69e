/*
 * Gives Windows error codes a std::error_category whose messages come from error_text and whose
 * conditions are those of std::system_category, so comparisons with std::errc behave as for system
 * errors. error_text asks FormatMessageW for the system's text, strips its trailing line break and
 * spaces, and converts it to UTF-8.
 */
#include "platform/win32_util.h"

#include "support/text.h"

namespace quillfen::platform::win32 {
namespace {

class WindowsCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int code) const override { return error_text(static_cast<std::uint32_t>(code)); }
  std::error_condition default_error_condition(int code) const noexcept override {
    return std::system_category().default_error_condition(code);
  }
};

}  // namespace

const std::error_category& error_category() {
  static const WindowsCategory category;
  return category;
}

std::error_code error(std::uint32_t code) { return {static_cast<int>(code), error_category()}; }

std::error_code last_error() { return error(::GetLastError()); }

std::string error_text(std::uint32_t code) {
  wchar_t* message = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
  // FormatMessageW allocates the buffer itself, freed by LocalFree below; n counts its characters
  // without the NUL, and zero means the system has no message.
  std::wstring text = n > 0 && message != nullptr ? std::wstring(message, n) : std::wstring();
  ::LocalFree(message);
  // The system's messages end with a line break.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return "Unknown error";
  return text::utf16_to_utf8_lossy(utf16(text));
}

}  // namespace quillfen::platform::win32
