/*
 * Builds Windows command lines from UTF-16 arguments and keeps two process-wide settings under one
 * mutex. The settings are a list of system program folders and an observer that
 * notify_process_observer calls with each ProcessSpec. Both live in function-local statics, made
 * on first use.
 */
#include "platform/process.h"

#include <memory>
#include <mutex>

namespace quillfen::platform {
namespace {

std::mutex& observer_mutex() {
  static std::mutex m;
  return m;
}

std::vector<std::filesystem::path>& program_folders_slot() {
  static std::vector<std::filesystem::path> folders;
  return folders;
}

// Held in a shared_ptr so a caller copies it under the lock and calls it outside.
std::shared_ptr<const std::function<void(const ProcessSpec&)>>& observer_slot() {
  static std::shared_ptr<const std::function<void(const ProcessSpec&)>> slot;
  return slot;
}

// One argument as the Microsoft C runtime splits it again: backslashes count only before a quote.
void append_argument(std::u16string& line, std::u16string_view arg, bool force_quotes) {
  const bool quote = force_quotes || arg.empty() || arg.find_first_of(u" \t") != std::u16string_view::npos;
  if (quote) line.push_back(u'"');
  std::size_t backslashes = 0;
  for (const char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
    } else {
      // Backslashes before a quote are doubled and one more escapes the quote: a\"b becomes
      // a\\\"b.
      if (c == u'"') line.append(backslashes + 1, u'\\');
      backslashes = 0;
    }
    line.push_back(c);
  }
  if (quote) {
    line.append(backslashes, u'\\');
    line.push_back(u'"');
  }
}

}  // namespace

std::u16string join_command_line(std::u16string_view program, const std::vector<std::u16string>& args) {
  std::u16string line;
  // The program is always quoted, so a folder with blanks in its name cannot split it.
  append_argument(line, program, true);
  for (const auto& arg : args) {
    line.push_back(u' ');
    append_argument(line, arg, false);
  }
  return line;
}

void set_system_program_folders(std::vector<std::filesystem::path> folders) {
  const std::lock_guard guard(observer_mutex());
  program_folders_slot() = std::move(folders);
}

void set_process_observer(std::function<void(const ProcessSpec&)> observer) {
  // An empty function is stored as null, so nothing is called.
  auto next = observer ? std::make_shared<const std::function<void(const ProcessSpec&)>>(std::move(observer)) : nullptr;
  const std::lock_guard guard(observer_mutex());
  observer_slot() = std::move(next);
}

namespace detail {

std::vector<std::filesystem::path> system_program_folders() {
  const std::lock_guard guard(observer_mutex());
  return program_folders_slot();
}

void notify_process_observer(const ProcessSpec& spec) {
  std::shared_ptr<const std::function<void(const ProcessSpec&)>> observer;
  {
    const std::lock_guard guard(observer_mutex());
    observer = observer_slot();
  }
  // Called outside the lock, so the observer may itself change the settings; a call under way
  // keeps the observer it copied.
  if (observer) (*observer)(spec);
}

}  // namespace detail
}  // namespace quillfen::platform
