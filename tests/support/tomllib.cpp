#include "support/tomllib.h"

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "support/harness.h"

namespace quillfen::testing {
namespace {

constexpr const char* kScript = R"(import json, sys, tomllib
for name in sys.argv[1:]:
    try:
        with open(name, "rb") as f:
            print(json.dumps({"value": tomllib.load(f)}, default=str))
    except tomllib.TOMLDecodeError as e:
        print(json.dumps({"refusal": str(e)}))
)";

}  // namespace

std::vector<TomllibReading> tomllib_decode_all(const std::vector<std::string>& texts) {
  if (texts.empty()) return {};
  TempDir dir;
  write_file(dir.path() / "read.py", kScript);
  std::string command = "python3 -I -S '" + (dir.path() / "read.py").string() + "'";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto file = dir.path() / (std::to_string(i) + ".toml");
    write_file(file, texts[i]);
    command += " '" + file.string() + "'";
  }
  command += " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run python3");
  std::string output;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("python3 with tomllib failed: " + output);

  std::vector<TomllibReading> readings;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const json reading = json::parse(line);
    if (reading.contains("value")) {
      readings.push_back({reading["value"], {}});
    } else {
      readings.push_back({std::nullopt, reading.value("refusal", "")});
    }
  }
  if (readings.size() != texts.size()) throw std::runtime_error("tomllib gave an unexpected answer: " + output);
  return readings;
}

std::optional<json> tomllib_decode(std::string_view text, std::string* why) {
  auto readings = tomllib_decode_all({std::string(text)});
  if (why != nullptr) *why = readings.front().refusal;
  return std::move(readings.front().value);
}

}  // namespace quillfen::testing
