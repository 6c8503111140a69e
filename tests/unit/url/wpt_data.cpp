#include "unit/url/wpt_data.h"

#include <fstream>

#include "support/test_paths.h"

namespace quillfen::url::testing {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The value of a "\uXXXX" escape starting at text[i], or -1.
long escape_at(const std::string& text, std::size_t i) {
  // Needs all six characters of backslash, 'u' and four hex digits, so the result is always within
  // 0..0xFFFF.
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
    // A backslash that is the last character is copied as it is.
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

std::string wpt_path(const std::string& name) { return ::quillfen::testing::testdata_dir() + "/wpt-url/" + name; }

std::string local_path(const std::string& name) {
  return ::quillfen::testing::source_dir() + "/tests/unit/url/" + name;
}

std::string read_file(const std::string& path) {
  // Opening at the end makes tellg() the file size; a missing file gives "", the same as an empty
  // file.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

nlohmann::json load_json(const std::string& path) {
  std::ifstream probe(path);
  // The probe tells a missing file apart from an empty one; parse() with exceptions off gives
  // discarded on bad JSON.
  if (!probe) return nlohmann::json::value_t::discarded;
  return nlohmann::json::parse(replace_lone_surrogates(read_file(path)), nullptr, false);
}

const std::string& cached_file(const char* path) {
  static std::map<std::string, std::string> files;
  // Each path is read once per process; std::map nodes never move, so the returned reference stays
  // valid.
  auto [it, inserted] = files.try_emplace(path);
  if (inserted) it->second = read_file(path);
  return it->second;
}

nlohmann::json JsonCase::data() const {
  const std::string& text = cached_file(path);
  // A file that shrank or is missing yields an empty cached text, and the slice check then returns
  // discarded.
  if (offset + length > text.size()) return nlohmann::json::value_t::discarded;
  return nlohmann::json::parse(replace_lone_surrogates(text.substr(offset, length)), nullptr, false);
}

const char* data_path(const std::string& path) {
  static std::map<std::string, std::string> paths;
  // Interned in a static map, so equal paths share one pointer that lives as long as the process.
  return paths.try_emplace(path, path).first->second.c_str();
}

std::vector<JsonCase> load_cases(const char* path, const char* file_label) {
  // Finds the top-level elements of the array by bracket depth, outside strings.
  const std::string& text = cached_file(path);
  std::vector<JsonCase> cases;
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  std::size_t element = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (ch == '\\') {
        escaped = true;
      } else if (ch == '"') {
        in_string = false;
      }
      continue;
    }
    if (ch == '"') {
      in_string = true;
      // A top-level string (a comment) still takes an index, so index matches the case's position
      // in the array.
      if (depth == 1) ++element;
    } else if (ch == '{' || ch == '[') {
      if (depth == 1) {
        ++element;
        start = i;
      }
      ++depth;
    } else if (ch == '}' || ch == ']') {
      --depth;
      // Only objects become cases; a nested array at depth 1 gets an index but is not pushed.
      if (depth == 1 && ch == '}') cases.push_back({file_label, path, element - 1, start, i + 1 - start});
    }
  }
  return cases;
}

std::string case_name(const JsonCase& c) { return "case_" + std::to_string(c.index); }

const std::map<std::size_t, AllowEntry>& allow_list(const std::string& file_label) {
  // Loaded once; if the file is missing or malformed it is not an object, and every label gets an
  // empty map.
  static const nlohmann::json all = load_json(local_path("allowlist.json"));
  static std::map<std::string, std::map<std::size_t, AllowEntry>> cache;
  // An unknown label is cached as an empty map, so later calls skip the lookup.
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
