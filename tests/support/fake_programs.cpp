// What both systems' stand-ins share: each call leaves a folder of files under log/ (program,
// argc, arg.N, cwd, stdin) and its folder's name as a line of log/order; conf/ holds the answers.
#include "support/fake_programs.h"

#include <algorithm>
#include <fstream>
#include <thread>

#include "support/text.h"

namespace quillfen::testing {
namespace {

namespace fs = std::filesystem;

}  // namespace

void FakePrograms::answer(const std::string& name, int exit_code, const std::string& err, const std::string& out,
                          const std::string& when) {
  write_file(conf_ / (name + ".err"), err);
  write_file(conf_ / (name + ".out"), out);
  write_file(conf_ / (name + ".when"), when);
  write_file(conf_ / (name + ".exit"), std::to_string(exit_code));
}

void FakePrograms::clear() { fs::remove(log_ / "order"); }

std::vector<FakeCall> FakePrograms::calls() const {
  std::vector<FakeCall> result;
  std::ifstream order(log_ / "order");
  std::string line;
  while (std::getline(order, line)) {
    const fs::path d = text::to_path(line);
    FakeCall c;
    c.program = read_file(d / "program");
    const int argc = std::stoi(read_file(d / "argc"));
    for (int i = 1; i <= argc; ++i) c.args.push_back(read_file(d / ("arg." + std::to_string(i))));
    std::string cwd = read_file(d / "cwd");
    if (!cwd.empty() && cwd.back() == '\n') cwd.pop_back();
    c.cwd = text::to_path(cwd);
    c.stdin_text = read_file(d / "stdin");
    result.push_back(std::move(c));
  }
  return result;
}

std::vector<FakeCall> FakePrograms::wait_for_calls(std::size_t count, std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto found = calls();
    if (found.size() >= count || std::chrono::steady_clock::now() > until) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace quillfen::testing
