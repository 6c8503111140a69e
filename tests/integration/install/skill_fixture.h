// Skill commands against the stand-in gateway: the catalogue and archives in the gateway's
// resource folder, and calls that run at the same time.
#pragma once

#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "integration/newapi/fixture.h"
#include "support/zip_builder.h"

namespace quillfen::testing {

class SkillsTest : public GatewayTest {
 protected:
  static constexpr const char* kManifestPath = "/resources/skills/manifest.json";

  // The catalogue document served from now on.
  void serve_catalogue(const std::string& body);
  void serve_catalogue(const json& files) { serve_catalogue(json{{"files", files}}.dump()); }
  // The archive at /resources/skills/{name}, `name` as the gateway sees it after decoding.
  void serve_archive(const std::string& name, const std::string& bytes);
  void serve_skill(const std::string& name, const std::string& skill_md) {
    serve_archive(name, libzip_archive({{"SKILL.md", skill_md}}));
  }

  // Requests under /resources/skills/ other than the catalogue.
  std::vector<testgw::RecordedRequest> archive_requests() const;

  // Starts a command through the dispatcher without waiting for its reply.
  std::future<Outcome> start(const std::string& name, const json& args);

  std::filesystem::path skills_dir() const { return home.home() / ".codex" / "skills"; }
  std::filesystem::path applied_file() const { return home.data_dir() / "applied.json"; }
  std::string manifest_url() const { return gw.base_url() + kManifestPath; }
  // The records list_applied_skills replies with.
  json applied() { return run("list_applied_skills").value(); }
};

// Every file under `dir`, as relative "a/b" path -> contents; empty when `dir` is missing.
std::map<std::string, std::string> contents_under(const std::filesystem::path& dir);

}  // namespace quillfen::testing
