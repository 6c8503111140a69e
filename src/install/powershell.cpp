#include "install/powershell.h"

#include <array>

#include "support/text.h"

namespace quillfen::install {

std::string powershell_quoted(std::string_view text) {
  // PowerShell ends a single-quoted literal at any of its four typographic single quotes as well
  // as at "'"; each is doubled the same way, so no file name can step out of the literal.
  static constexpr std::array<std::string_view, 5> kQuotes = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  std::string out = "'";
  for (std::size_t i = 0; i < text.size();) {
    bool quote = false;
    for (const auto q : kQuotes) {
      if (text.substr(i, q.size()) == q) {
        out.append(q).append(q);
        i += q.size();
        quote = true;
        break;
      }
    }
    if (!quote) out.push_back(text[i++]);
  }
  out.push_back('\'');
  return out;
}

std::vector<std::string> start_process_arguments(const std::filesystem::path& target) {
  return {"-NoProfile", "-WindowStyle", "Hidden", "-Command",
          "Start-Process -FilePath " + powershell_quoted(text::path_text(target))};
}

}  // namespace quillfen::install
