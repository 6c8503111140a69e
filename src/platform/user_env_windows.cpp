// The user environment in the registry, HKEY_CURRENT_USER\Environment, and the WM_SETTINGCHANGE
// broadcast to the top-level windows of the desktop.
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/user_env.h"
#include "platform/win32_util.h"
#include "support/text.h"

namespace quillfen::platform {
namespace {

constexpr std::uint32_t kErrorInvalidHandle = 6;  // ERROR_INVALID_HANDLE

// The registry wants NUL-terminated names.
std::wstring value_name(std::u16string_view name) { return std::wstring(win32::wide(name)); }

// Like UTF-8, except that an unpaired surrogate is encoded as if it were a code point: the bytes
// are then not valid UTF-8, and callers that check can tell such a value from a good one.
std::string generalized_utf8(std::wstring_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Example: the pair 0xD83D 0xDE00 combines to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 and
    // both units are consumed; a high surrogate at the end, or followed by anything but a low one,
    // is passed on alone.
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(s[i + 1]) - 0xDC00);
      ++i;
    }
    text::append_utf8(out, cp);
  }
  return out;
}

}  // namespace

struct EnvironmentKey::Impl {
  HKEY key = nullptr;
  bool open = true;
};

EnvironmentKey::EnvironmentKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EnvironmentKey::EnvironmentKey(EnvironmentKey&&) noexcept = default;
// Releases this object's own key before taking the other's; the moved-from object keeps a null
// impl_, so its later close or destructor returns kErrorInvalidHandle without touching the
// registry.
EnvironmentKey& EnvironmentKey::operator=(EnvironmentKey&& other) noexcept {
  if (this != &other) {
    static_cast<void>(close());
    impl_ = std::move(other.impl_);
  }
  return *this;
}
EnvironmentKey::~EnvironmentKey() { static_cast<void>(close()); }

// The size pointer works as for RegQueryValueExW: on entry the capacity of data, after
// ERROR_SUCCESS the bytes written, after ERROR_MORE_DATA the bytes needed; on any other status
// type and size are left as they were.
std::uint32_t EnvironmentKey::query_value(std::u16string_view name, std::uint32_t* type, std::uint8_t* data,
                                          std::uint32_t* size) const {
  if (!impl_ || !impl_->open) return kErrorInvalidHandle;
  DWORD value_type = 0;
  DWORD value_size = size != nullptr ? *size : 0;
  const LSTATUS status = ::RegQueryValueExW(impl_->key, value_name(name).c_str(), nullptr, &value_type, data,
                                            size != nullptr ? &value_size : nullptr);
  if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    if (type != nullptr) *type = value_type;
    if (size != nullptr) *size = value_size;
  }
  return static_cast<std::uint32_t>(status);
}

std::uint32_t EnvironmentKey::set_value(std::u16string_view name, std::uint32_t type,
                                        std::span<const std::uint8_t> data) const {
  if (!impl_ || !impl_->open) return kErrorInvalidHandle;
  return static_cast<std::uint32_t>(
      ::RegSetValueExW(impl_->key, value_name(name).c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())));
}

// open is cleared before RegCloseKey, so it stays cleared even if that call fails, and a second
// close, such as the destructor's after an explicit one, returns kErrorInvalidHandle instead of
// closing the handle again.
std::uint32_t EnvironmentKey::close() {
  if (!impl_ || !impl_->open) return kErrorInvalidHandle;
  impl_->open = false;
  return static_cast<std::uint32_t>(::RegCloseKey(impl_->key));
}

std::expected<EnvironmentKey, std::uint32_t> open_environment_key_for_reading() {
  HKEY key = nullptr;
  const LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(status));
  return EnvironmentKey(std::make_unique<EnvironmentKey::Impl>(EnvironmentKey::Impl{key, true}));
}

// Creates HKEY_CURRENT_USER\Environment when missing and opens it with full access for writing,
// whereas the reading variant fails on a missing key.
std::expected<EnvironmentKey, std::uint32_t> create_environment_key() {
  HKEY key = nullptr;
  const LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(status));
  return EnvironmentKey(std::make_unique<EnvironmentKey::Impl>(EnvironmentKey::Impl{key, true}));
}

std::string windows_error_text(std::uint32_t code) { return win32::error_text(code); }

// The registry keeps the environment: no file of ours to leave behind.
void remove_stale_environment_files(std::chrono::minutes /*min_age*/) {}

// lparam points into text, which stays alive until the call returns; SMTO_ABORTIFHUNG skips
// windows that do not respond, timeout bounds the wait, and the outcome is ignored.
void broadcast_setting_change(std::u16string_view area, std::chrono::milliseconds timeout) {
  const std::wstring text(win32::wide(area));
  DWORD_PTR answer = 0;
  static_cast<void>(::SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(text.c_str()),
                                          SMTO_ABORTIFHUNG, static_cast<UINT>(timeout.count()), &answer));
}

// A hidden top-level window on a thread of its own, which is what the broadcast reaches.
namespace {

constexpr wchar_t kListenerClass[] = L"QuillfenSettingChangeListener";

// Reached from the window through GWLP_USERDATA; started, guarded by mutex and signalled through
// ready, tells the constructor that the thread has set window, which stays null when creation
// failed.
struct ListenerWindow {
  std::function<void(std::u16string_view)> on_change;
  std::thread thread;
  HWND window = nullptr;
  std::mutex mutex;
  std::condition_variable ready;
  bool started = false;
};

LRESULT CALLBACK listener_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE is where the creation parameter, the ListenerWindow, first arrives; messages
  // before it find no user data, hence the null check below, and on_change then runs on the
  // listener thread with a null lparam passed as an empty area.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<ListenerWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_SETTINGCHANGE && self != nullptr) {
    const auto* area = reinterpret_cast<const wchar_t*>(lparam);
    self->on_change(area != nullptr ? win32::utf16(area) : std::u16string_view());
    return 0;
  }
  if (message == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

void register_listener_class() {
  // The function-local static registers the class once per process; if registration fails,
  // CreateWindowExW fails later and that listener simply has no window.
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = listener_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kListenerClass;
    return ::RegisterClassW(&wc) != 0;
  }();
  static_cast<void>(registered);
}

std::mutex g_listeners_mutex;
std::uint64_t g_next_listener = 1;
// Ids start at 1 and only grow, so each SettingChangeListener finds its own entry; the unique_ptr
// keeps each ListenerWindow at a fixed address while the vector reallocates, which the thread's
// raw pointer relies on.
std::vector<std::pair<std::uint64_t, std::unique_ptr<ListenerWindow>>> g_listeners;

}  // namespace

SettingChangeListener::SettingChangeListener(std::function<void(std::u16string_view area)> on_change) {
  auto listener = std::make_unique<ListenerWindow>();
  listener->on_change = std::move(on_change);
  ListenerWindow* raw = listener.get();
  register_listener_class();
  raw->thread = std::thread([raw] {
    HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kListenerClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), raw);
    {
      std::lock_guard guard(raw->mutex);
      raw->window = window;
      raw->started = true;
    }
    raw->ready.notify_all();
    if (window == nullptr) return;
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  });
  {
    std::unique_lock lock(raw->mutex);
    // Blocks until the thread has tried to create the window, so window is final before the
    // listener is registered and before a destructor could read it.
    raw->ready.wait(lock, [raw] { return raw->started; });
  }
  std::lock_guard guard(g_listeners_mutex);
  id_ = g_next_listener++;
  g_listeners.emplace_back(id_, std::move(listener));
}

SettingChangeListener::~SettingChangeListener() {
  std::unique_ptr<ListenerWindow> listener;
  {
    std::lock_guard guard(g_listeners_mutex);
    for (auto it = g_listeners.begin(); it != g_listeners.end(); ++it) {
      if (it->first == id_) {
        listener = std::move(it->second);
        g_listeners.erase(it);
        break;
      }
    }
  }
  if (!listener) return;
  // Closed by its own thread, which then leaves its message loop.
  if (listener->window != nullptr) ::PostMessageW(listener->window, WM_CLOSE, 0, 0);
  // Joined after the entry left g_listeners and outside its lock; the thread ends once the posted
  // WM_CLOSE has destroyed the window, or at once when creation failed, and only then is the
  // ListenerWindow freed.
  if (listener->thread.joinable()) listener->thread.join();
}

std::optional<std::string> process_environment_variable(std::string_view name) {
  const auto wide_name = text::utf8_to_utf16(name);
  if (!wide_name) return std::nullopt;
  const std::wstring key(win32::wide(*wide_name));
  // GetEnvironmentVariableW returns the length without NUL when the value fits, else the size
  // needed with NUL. Example: a 300-character value first returns 301, the buffer grows to 301,
  // and the second call returns 300.
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // A zero return with any other error, or with none, is taken as a variable that exists with
      // an empty value.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return generalized_utf8(value);
    }
    value.resize(n);  // the size needed, NUL included
  }
}

}  // namespace quillfen::platform
