/*
 * Derives a skill's folder id from its catalogue name, checks that an id can name only one folder
 * of the skills folder, and words the refusal of one that cannot.
 */
#include "install/skill_names.h"

#include <optional>

#include <fmt/format.h>

#include "install/file_names.h"
#include "platform/files.h"

namespace quillfen::install {

namespace {
bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

std::string skill_id_from_name(std::string_view name) {
  std::string_view rest = name;
  // A leading drive such as "C:" is dropped before splitting, so "C:tool.zip" leaves "tool.zip",
  // whose last component gives "tool".
  if (rest.size() >= 2 && is_ascii_alpha(rest[0]) && rest[1] == ':') rest.remove_prefix(2);
  std::optional<std::string_view> last;
  while (!rest.empty()) {
    const auto sep = rest.find_first_of("/\\");
    const std::string_view part = rest.substr(0, sep);
    if (!part.empty() && part != ".") last = part;
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  if (!last || *last == "..") return std::string(name);
  const auto dot = last->rfind('.');
  // A dot only at the start, as in ".hidden", is kept as part of the id rather than read as an
  // extension.
  if (dot == std::string_view::npos || dot == 0) return std::string(*last);
  return std::string(last->substr(0, dot));
}

bool is_plain_folder_name(std::string_view id) {
  return install::is_plain_file_name(id) && !platform::replaced_file_name(id);
}

std::string bad_id_text(std::string_view id) {
  return fmt::format(
      "skill 文件夹名 “{}” 无效：它不能为空，不能是 . 或 ..，不能以点或空格结尾，不能是 CON、NUL、COM1 "
      "这类设备名，不能包含 / \\ : * ? \" < > | 或控制字符，也不能是本程序临时文件夹的名字；未下载或删除任何内容",
      id);
}

}  // namespace quillfen::install
