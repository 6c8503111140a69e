// The toml-test conformance cases for TOML 1.0: every valid document decodes
// to its tagged JSON and renders back byte for byte; every invalid one is
// refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_paths.h"
#include "support/toml/toml.h"

namespace {

namespace toml = quillfen::toml;
using nlohmann::json;

// Built once on the first call and reused; every case path is joined to it.
const std::filesystem::path& suite_dir() {
  static const std::filesystem::path dir =
      std::filesystem::path(quillfen::testing::testdata_dir()) / "toml-test" / "tests";
  return dir;
}

// Binary mode keeps CR bytes, so CRLF documents reach the parser and the byte-for-byte comparison
// unaltered.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Case {
  std::string file;  // relative to the suite folder, e.g. "valid/string/escapes.toml"
  std::string name;  // for the test's name
};

// Failure output names a case by its file path.
void PrintTo(const Case& c, std::ostream* os) { *os << c.file; }

// The suite's own list says which files belong to TOML 1.0.
std::vector<Case> listed_cases(std::string_view folder) {
  // Builds one case per listed .toml file under folder. For "valid/string/escapes.toml" the name
  // drops "valid/" and the five-character ".toml" to get "string/escapes", then every
  // non-alphanumeric character becomes '_', giving "string_escapes".
  std::vector<Case> cases;
  std::map<std::string, int> seen;
  std::ifstream list(suite_dir() / "files-toml-1.0.0");
  for (std::string line; std::getline(list, line);) {
    // Strips the CR that a CRLF list leaves on each line, so the suffix test still sees ".toml".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.starts_with(std::string(folder) + "/") || !line.ends_with(".toml")) continue;
    std::string name = line.substr(folder.size() + 1, line.size() - folder.size() - 1 - 5);
    std::ranges::replace_if(
        name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    // Different paths can sanitise to the same name. The map counts them, so the second gets "_1"
    // and the third "_2", which keeps test names unique.
    if (int n = seen[name]++; n > 0) name += "_" + std::to_string(n);
    cases.push_back(Case{line, name});
  }
  return cases;
}

// Pads to two digits: 7 gives "07".
std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Renders a date-time in the toml-test text form from whichever parts are present: a local date
// prints only the date and a local time only the time.
std::string datetime_text(const toml::Datetime& dt) {
  std::string out;
  if (dt.date) {
    char year[8];
    std::snprintf(year, sizeof year, "%04d", dt.date->year);
    out += std::string(year) + "-" + two(dt.date->month) + "-" + two(dt.date->day);
  }
  if (dt.date && dt.time) out += "T";
  if (dt.time) {
    char fraction[16];
    // The fraction is always written with nine digits, so 07:32:00.5 becomes 07:32:00.500000000;
    // normalised_datetime later cuts both sides to milliseconds.
    std::snprintf(fraction, sizeof fraction, ".%09u", dt.time->nanosecond);
    out += two(dt.time->hour) + ":" + two(dt.time->minute) + ":" + two(dt.time->second) + fraction;
  }
  // An offset of -480 prints as -08:00. A zero offset prints as +00:00, which the comparison
  // treats the same as Z.
  if (dt.offset_minutes) {
    int m = std::abs(*dt.offset_minutes);
    out += (*dt.offset_minutes < 0 ? "-" : "+") + two(m / 60) + ":" + two(m % 60);
  }
  return out;
}

// Declared ahead because an inline table inside a value recurses into the table overload.
json tagged(const toml::Table& table);

json tagged(const toml::Value& value) {
  auto leaf = [](std::string type, std::string text) { return json{{"type", type}, {"value", text}}; };
  switch (value.kind()) {
    case toml::ValueKind::String: return leaf("string", *value.as_string());
    case toml::ValueKind::Integer: return leaf("integer", std::to_string(*value.as_integer()));
    case toml::ValueKind::Float: {
      char text[64];
      // %.17g gives enough digits for the double to read back unchanged; infinities and NaNs come
      // out in spellings that float_of accepts.
      std::snprintf(text, sizeof text, "%.17g", *value.as_float());
      return leaf("float", text);
    }
    case toml::ValueKind::Boolean: return leaf("bool", *value.as_bool() ? "true" : "false");
    case toml::ValueKind::OffsetDateTime: return leaf("datetime", datetime_text(*value.as_datetime()));
    case toml::ValueKind::LocalDateTime: return leaf("datetime-local", datetime_text(*value.as_datetime()));
    case toml::ValueKind::LocalDate: return leaf("date-local", datetime_text(*value.as_datetime()));
    case toml::ValueKind::LocalTime: return leaf("time-local", datetime_text(*value.as_datetime()));
    case toml::ValueKind::Array: {
      json out = json::array();
      for (const toml::Value& v : value.as_array()->values()) out.push_back(tagged(v));
      return out;
    }
    case toml::ValueKind::InlineTable: return tagged(*value.as_inline_table());
  }
  // A kind that the switch does not list yields JSON null.
  return nullptr;
}

json tagged(const toml::Table& table) {
  json out = json::object();
  // Only values, tables and arrays of tables are emitted. Inline tables arrive as values, and
  // arrays nest through the value overload.
  for (const toml::Entry& e : table.entries()) {
    const toml::Item& item = e.item();
    if (const toml::Value* v = item.as_value()) {
      out[e.key().name()] = tagged(*v);
    } else if (const toml::Table* t = item.as_table()) {
      out[e.key().name()] = tagged(*t);
    } else if (const toml::ArrayOfTables* tables = item.as_array_of_tables()) {
      json array = json::array();
      for (const toml::Table& element : tables->tables()) array.push_back(tagged(element));
      out[e.key().name()] = array;
    }
  }
  return out;
}

// Date/time texts compared by meaning, to the millisecond: offset
// date-times by the instant they name, the local kinds by their fields.
std::string normalised_datetime(const std::string& type, const std::string& text) {
  static const std::regex pattern(
      R"(^(?:(\d{4})-(\d{2})-(\d{2}))?[Tt ]?(?:(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?)?([Zz]|[+-]\d{2}:\d{2})?$)");
  std::smatch m;
  // Text outside the pattern returns a marker carrying the text, so two different unreadable texts
  // still compare unequal.
  if (!std::regex_match(text, m, pattern)) return "unreadable " + text;
  auto num = [&](int i) { return m[i].matched ? std::stoll(m[i].str()) : 0LL; };
  // The fraction is cut or padded to three digits: ".5" gives 500 and ".123456" gives 123.
  long long ms = m[7].matched ? std::stoll((m[7].str() + "000").substr(0, 3)) : 0;
  if (type == "datetime") {
    // Days from the civil date (Howard Hinnant's algorithm).
    long long y = num(1) - (num(2) <= 2 ? 1 : 0);
    long long era = (y >= 0 ? y : y - 399) / 400;
    long long yoe = y - era * 400;
    long long mo = num(2);
    long long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + num(3) - 1;
    long long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    long long offset = 0;
    if (m[8].matched && m[8].str() != "Z" && m[8].str() != "z") {
      std::string o = m[8].str();
      offset = (std::stoll(o.substr(1, 2)) * 60 + std::stoll(o.substr(4, 2))) * (o[0] == '-' ? -1 : 1);
    }
    // Subtracting the offset maps the local clock to UTC: 07:32 at -08:00 counts as 15:32.
    long long seconds = days * 86400 + num(4) * 3600 + num(5) * 60 + num(6) - offset * 60;
    return std::to_string(seconds) + "." + std::to_string(ms);
  }
  std::string out;
  // Local kinds compare field by field, so a 'T' or a space as separator makes no difference.
  if (type != "time-local") out += m[1].str() + "-" + m[2].str() + "-" + m[3].str();
  if (type != "date-local") out += " " + m[4].str() + ":" + m[5].str() + ":" + m[6].str() + "." + std::to_string(ms);
  return out;
}

// A toml-test leaf is an object with exactly a string "type" and a string "value"; any other
// object is a table.
bool is_leaf(const json& j) {
  return j.is_object() && j.size() == 2 && j.contains("type") && j.contains("value") && j["type"].is_string() &&
         j["value"].is_string();
}

double float_of(const std::string& text) {
  // The leading '+' is dropped before the special spellings are checked, so "+inf" and "+nan" are
  // handled too.
  std::string t = text.starts_with('+') ? text.substr(1) : text;
  if (t == "nan" || t == "-nan") return std::nan("");
  if (t == "inf") return HUGE_VAL;
  if (t == "-inf") return -HUGE_VAL;
  return std::strtod(t.c_str(), nullptr);
}

void expect_same(const json& expected, const json& actual, const std::string& where) {
  if (is_leaf(expected)) {
    ASSERT_TRUE(is_leaf(actual)) << where << ": expected a value, got " << actual.dump();
    std::string type = expected["type"];
    ASSERT_EQ(type, actual["type"].get<std::string>()) << where;
    std::string want = expected["value"];
    std::string got = actual["value"];
    // NaN never equals itself, so two NaNs are accepted as a match explicitly.
    if (type == "float") {
      double a = float_of(want);
      double b = float_of(got);
      EXPECT_TRUE((std::isnan(a) && std::isnan(b)) || a == b) << where << ": " << want << " vs " << got;
    } else if (type == "integer") {
      // Integers compare as numbers, so different spellings of the same value match.
      EXPECT_EQ(std::stoll(want), std::stoll(got)) << where;
    } else if (type.starts_with("date") || type.starts_with("time")) {
      EXPECT_EQ(normalised_datetime(type, want), normalised_datetime(type, got)) << where << ": " << want;
    } else {
      EXPECT_EQ(want, got) << where;
    }
  } else if (expected.is_object()) {
    ASSERT_TRUE(actual.is_object() && !is_leaf(actual)) << where << ": expected a table, got " << actual.dump();
    std::vector<std::string> want_keys;
    std::vector<std::string> got_keys;
    for (const auto& [k, v] : expected.items()) want_keys.push_back(k);
    for (const auto& [k, v] : actual.items()) got_keys.push_back(k);
    // nlohmann objects iterate their keys in sorted order, so equal lists mean both sides hold
    // exactly the same keys.
    ASSERT_EQ(want_keys, got_keys) << where;
    for (const auto& [k, v] : expected.items()) expect_same(v, actual[k], where + "." + k);
  } else {
    ASSERT_TRUE(expected.is_array() && actual.is_array()) << where << ": expected an array, got " << actual.dump();
    ASSERT_EQ(expected.size(), actual.size()) << where;
    for (std::size_t i = 0; i < expected.size(); ++i)
      expect_same(expected[i], actual[i], where + "[" + std::to_string(i) + "]");
  }
}

class ValidCase : public testing::TestWithParam<Case> {};
class InvalidCase : public testing::TestWithParam<Case> {};

TEST_P(ValidCase, DecodesToTheExpectedJson) {
  std::string text = read_bytes(suite_dir() / GetParam().file);
  // The expected JSON sits beside the .toml file, with the five-character extension swapped.
  std::string json_file = GetParam().file.substr(0, GetParam().file.size() - 5) + ".json";
  json expected = json::parse(read_bytes(suite_dir() / json_file));
  auto doc = toml::parse(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().message << " at " << doc.error().line << ":" << doc.error().column;
  expect_same(expected, tagged(doc->root()), "root");
}

TEST_P(ValidCase, RendersBackByteForByte) {
  std::string text = read_bytes(suite_dir() / GetParam().file);
  auto doc = toml::parse(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  EXPECT_EQ(doc->to_string(), text);
}

TEST_P(InvalidCase, IsRefusedWithAPlace) {
  std::string text = read_bytes(suite_dir() / GetParam().file);
  auto doc = toml::parse(text);
  // When the document is wrongly accepted, it is rendered into the failure message to show what
  // was read.
  ASSERT_FALSE(doc.has_value()) << "accepted; renders as:\n" << doc->to_string();
  EXPECT_FALSE(doc.error().message.empty());
  // Lines and columns count from 1, so a zero means that no place was reported.
  EXPECT_GE(doc.error().line, 1U);
  EXPECT_GE(doc.error().column, 1U);
}

std::string suite_case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// The list file is read while the suites are instantiated, before any test runs.
INSTANTIATE_TEST_SUITE_P(TomlTest, ValidCase, testing::ValuesIn(listed_cases("valid")), suite_case_name);
INSTANTIATE_TEST_SUITE_P(TomlTest, InvalidCase, testing::ValuesIn(listed_cases("invalid")), suite_case_name);

TEST(TomlTestSuite, ListNamesBothKindsOfCase) {
  // Guards against an empty or moved list silently instantiating nothing.
  EXPECT_FALSE(listed_cases("valid").empty());
  EXPECT_FALSE(listed_cases("invalid").empty());
}

}  // namespace
