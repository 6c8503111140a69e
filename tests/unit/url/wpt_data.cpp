#include "unit/url/wpt_data.h"

#include <fstream>
#include <sstream>

namespace quillfen::url::testing {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a "\uXXXX" escape starting at text[i], or -1.
long escape_at(const std::string& text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    if (!is_hex(text[k])) return -1;
  }
  return std::stol(text.substr(i + 2, 4), nullptr, 16);
}

std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const long value = escape_at(text, i);
    if (value < 0) {  // Any other escape: copy both characters.
      out.append(text, i, 2);
      ++i;
      continue;
    }
    const bool high = value >= 0xD800 && value <= 0xDBFF;
    const bool low = value >= 0xDC00 && value <= 0xDFFF;
    const long next = escape_at(text, i + 6);
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text, i, 12);
      i += 11;
    } else if (high || low) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text, i, 6);
      i += 5;
    }
  }
  return out;
}

}  // namespace

std::string wpt_path(const std::string& name) {
  return std::string(QUILLFEN_TESTDATA_DIR) + "/wpt-url/" + name;
}

std::string local_path(const std::string& name) {
  return std::string(QUILLFEN_SOURCE_DIR) + "/tests/unit/url/" + name;
}

nlohmann::json load_json(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nlohmann::json::value_t::discarded;
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()), nullptr, false);
}

std::vector<JsonCase> load_cases(const std::string& path, const std::string& file_label) {
  std::vector<JsonCase> cases;
  const nlohmann::json data = load_json(path);
  if (!data.is_array()) return cases;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i].is_object()) cases.push_back({file_label, i, data[i]});
  }
  return cases;
}

std::string case_name(const JsonCase& c) { return "case_" + std::to_string(c.index); }

const std::map<std::size_t, AllowEntry>& allow_list(const std::string& file_label) {
  static const nlohmann::json all = load_json(local_path("allowlist.json"));
  static std::map<std::string, std::map<std::size_t, AllowEntry>> cache;
  auto [it, inserted] = cache.try_emplace(file_label);
  if (inserted && all.is_object() && all.contains(file_label)) {
    for (const auto& entry : all[file_label]) {
      it->second[entry.at("index").get<std::size_t>()] = {entry.at("input").get<std::string>(),
                                                          entry.at("reason").get<std::string>()};
    }
  }
  return it->second;
}

}  // namespace quillfen::url::testing
