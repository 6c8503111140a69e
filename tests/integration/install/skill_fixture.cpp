/*
 * Implements the SkillsTest helpers declared in the header. Catalogue and archive bytes go into
 * the gateway's resource map. Recorded requests are filtered down to archive fetches, and commands
 * are started through the dispatcher with a future for their reply. contents_under reads a
 * folder's files into a map.
 */
#include "integration/install/skill_fixture.h"

#include <memory>
#include <stdexcept>

namespace quillfen::testing {

void SkillsTest::serve_catalogue(const std::string& body) {
  gw.with_state([&](testgw::State& s) { s.resources[kManifestPath] = testgw::Resource{.bytes = body}; });
}

void SkillsTest::serve_archive(const std::string& name, const std::string& bytes) {
  gw.with_state([&](testgw::State& s) { s.resources["/resources/skills/" + name] = testgw::Resource{.bytes = bytes}; });
}

std::vector<testgw::RecordedRequest> SkillsTest::archive_requests() const {
  std::vector<testgw::RecordedRequest> out;
  // The catalogue lives under the same prefix, so it is excluded by exact path.
  for (auto& r : gw.requests()) {
    if (r.path.starts_with("/resources/skills/") && r.path != kManifestPath) out.push_back(std::move(r));
  }
  return out;
}

std::future<Outcome> SkillsTest::start(const std::string& name, const json& args) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  // The promise is shared because the reply callback may outlive this call and run on another
  // thread.
  const bool taken = dispatch_command(state, Call{name, args, [promise](Reply r) {
                                                    promise->set_value(Outcome{r.ok, std::move(r.json)});
                                                  }});
  // A command the dispatcher does not take would leave the future unset forever, so it throws
  // instead.
  if (!taken) throw std::runtime_error("no command " + name);
  return future;
}

std::map<std::string, std::string> contents_under(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  // A missing folder gives an empty map rather than an error.
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& name : files_under(dir)) out[name] = read_file(dir / name);
  return out;
}

}  // namespace quillfen::testing
