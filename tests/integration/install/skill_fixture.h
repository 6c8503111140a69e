// Skill commands against the stand-in gateway: a catalogue and archives served from the gateway's
// resource folder, archives built with libzip's writer, and calls that run at the same time.
#pragma once

#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "integration/newapi/fixture.h"

namespace quillfen::testing {

// Entry name and contents; a name ending in "/" is a folder entry.
using ZipEntries = std::vector<std::pair<std::string, std::string>>;
std::string make_zip(const ZipEntries& entries);

class SkillsTest : public GatewayTest {
 protected:
  static constexpr const char* kManifestPath = "/resources/skills/manifest.json";

  // The catalogue's reply from now on (earlier served bytes are forgotten).
  void serve_catalogue(const std::string& body, int status = 200);
  void serve_catalogue(const json& files) { serve_catalogue(json{{"files", files}}.dump()); }
  // The archive at /resources/skills/{name}, `name` as the gateway sees it after decoding.
  void serve_archive(const std::string& name, const std::string& bytes);

  // Requests under /resources/skills/ other than the catalogue.
  std::vector<testgw::RecordedRequest> archive_requests() const;

  // Starts a command through the dispatcher without waiting for its reply.
  std::future<Outcome> start(const std::string& name, const json& args);

  std::filesystem::path skills_dir() const { return home.home() / ".codex" / "skills"; }
  std::filesystem::path applied_file() const { return home.data_dir() / "applied.json"; }
  std::string manifest_url() const { return gw.base_url() + kManifestPath; }
  // The records list_applied_skills replies with.
  json applied() { return run("list_applied_skills").value(); }

 private:
  std::vector<std::pair<std::string, testgw::Fault>> served_;
  void reinstall();
};

// Every file under `dir`, as relative path -> contents.
std::map<std::string, std::string> files_under(const std::filesystem::path& dir);

}  // namespace quillfen::testing
