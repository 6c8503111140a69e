// Loading the web-platform-tests URL data and our allow-list of known failures.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace quillfen::url::testing {

// One object of a JSON array of cases; index is its position in the array,
// counting the comment strings, so a test name points into the file. It is
// kept as a place in the file: each test process runs one case, and
// registering thousands of parsed cases would cost every process.
struct JsonCase {
  const char* file = "";  // file label, as allow_list() takes it
  const char* path = "";
  std::size_t index = 0;
  std::size_t offset = 0;
  std::size_t length = 0;

  nlohmann::json data() const;
};

inline void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.file << "[" << c.index << "]"; }

// Path of a file in tests/data/wpt-url.
std::string wpt_path(const std::string& name);
// Path of a file beside these tests.
std::string local_path(const std::string& name);

// Parses a JSON file; a lone UTF-16 surrogate escape (which JavaScript turns
// into U+FFFD when the string reaches the URL parser) is read as U+FFFD.
// Returns a discarded value when the file is missing or malformed.
nlohmann::json load_json(const std::string& path);

// The objects of a JSON array file, skipping its comment strings; empty when
// the file is missing (load_json() tells whether it parses).
// path and file_label must outlive the cases (string literals, or the
// results of wpt_path()/local_path() kept by data_path()).
std::vector<JsonCase> load_cases(const char* path, const char* file_label);

// A stable copy of path for JsonCase::path.
const char* data_path(const std::string& path);

// "case_<index>", for parameterised test names.
std::string case_name(const JsonCase& c);
// The same, as a parameterised suite names its cases.
inline std::string param_name(const ::testing::TestParamInfo<JsonCase>& info) { return case_name(info.param); }

// allowlist.json: for each data file, the cases expected to fail and why.
struct AllowEntry {
  std::string input;
  std::string reason;
};
const std::map<std::size_t, AllowEntry>& allow_list(const std::string& file_label);

}  // namespace quillfen::url::testing
