/*
 * Runs Python's tomllib over TOML texts as an outside reader to check against. Each text goes to
 * its own numbered file in a temporary folder, next to a small script. One python3 process reads
 * them all and writes one JSON line per file, either a value or a refusal, into an output file.
 * That file is parsed back into readings in the order of the texts. tomllib_decode wraps the batch
 * call for a single text, and tomllib_available caches whether python3 can import tomllib.
 */
#include "support/tomllib.h"

#include <sstream>
#include <stdexcept>

#include "support/harness.h"

namespace quillfen::testing {
namespace {

// Its answers go to the file named first: a program of the machine under Wine has no outputs of
// Wine's to write to.
constexpr const char* kScript = R"(import json, sys, tomllib
sys.stdout = sys.stderr = open(sys.argv[1], "w")
for name in sys.argv[2:]:
    try:
        with open(name, "rb") as f:
            print(json.dumps({"value": tomllib.load(f)}, default=str))
    except tomllib.TOMLDecodeError as e:
        print(json.dumps({"refusal": str(e)}))
)";

}  // namespace

std::vector<TomllibReading> tomllib_decode_all(const std::vector<std::string>& texts) {
  // No texts: Python is not started at all.
  if (texts.empty()) return {};
  TempDir dir;
  write_file(dir.path() / "read.py", kScript);
  std::vector<std::filesystem::path> files;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    files.push_back(dir.path() / (std::to_string(i) + ".toml"));
    write_file(files.back(), texts[i]);
  }
  const auto out = dir.path() / "output.txt";
  // -I and -S run Python isolated and without the site module; the output file comes first, then
  // the texts in order, matching sys.argv in the script.
  std::vector<std::string> args = {"-I", "-S", host_path(dir.path() / "read.py"), host_path(out)};
  for (const auto& file : files) args.push_back(host_path(file));
  const int status = run_host_program("python3", args);
  // The output file is absent when Python never got as far as the script, so the thrown message
  // may be empty.
  const std::string output = std::filesystem::exists(out) ? read_file(out) : std::string();
  if (status != 0) throw std::runtime_error("python3 with tomllib failed: " + output);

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
  // Each text must give exactly one line; any other count means the script did not run to the end.
  if (readings.size() != texts.size()) throw std::runtime_error("tomllib gave an unexpected answer: " + output);
  return readings;
}

std::optional<json> tomllib_decode(std::string_view text, std::string* why) {
  auto readings = tomllib_decode_all({std::string(text)});
  // refusal stays empty when tomllib decoded the text.
  if (why != nullptr) *why = readings.front().refusal;
  return std::move(readings.front().value);
}

bool tomllib_available() {
  // Checked once per process; a failure to start python3 counts as unavailable instead of escaping
  // as an exception.
  static const bool ok = [] {
    try {
      return run_host_program("python3", {"-I", "-S", "-c", "import tomllib"}) == 0;
    } catch (const std::exception&) {
      return false;
    }
  }();
  return ok;
}

}  // namespace quillfen::testing
