#include "install/file_names.h"

#include <array>
#include <filesystem>
#include <string>

#include "support/text.h"

namespace quillfen::install {
namespace {

bool is_device_name(std::string_view name) {
  // Windows takes these as devices whatever the extension ("CON.zip" is the console).
  // ... and ignores blanks after the stem ("CON .txt" is the console too).
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string stem = text::to_lower_ascii(base);
  static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
  for (const auto device : kPlain) {
    if (stem == device) return true;
  }
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || std::string_view("/\\:<>\"|?*").find(ch) != std::string_view::npos) return false;
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  return !is_device_name(name);
}

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  const std::filesystem::path::string_type name = path.filename().native();
  if (name == std::filesystem::path(".").native() || name == std::filesystem::path("..").native()) return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::filesystem::path::string_type::npos || dot == 0) return std::nullopt;
  // Read from the name as the system holds it: an extension that cannot be shown as text is none.
  const auto ext = text::exact_path_text(std::filesystem::path(name.substr(dot + 1)));
  if (!ext) return std::nullopt;
  return text::to_lower_ascii(*ext);
}

}  // namespace quillfen::install
