#include "integration/install/skill_fixture.h"

#include <zip.h>

#include <memory>
#include <stdexcept>

namespace quillfen::testing {

std::string make_zip(const ZipEntries& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) throw std::runtime_error("zip_source_buffer_create failed");
  zip_source_keep(buffer);  // read back after the archive is closed
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open_from_source failed");
  for (const auto& [name, contents] : entries) {
    if (name.ends_with('/')) {
      if (zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error(zip_strerror(archive));
      continue;
    }
    // libzip reads the bytes at zip_close; they belong to the caller and live until then.
    zip_source_t* data = zip_source_buffer(archive, contents.data(), contents.size(), 0);
    if (data == nullptr || zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8) < 0) {
      throw std::runtime_error(zip_strerror(archive));
    }
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");

  std::string bytes;
  if (zip_source_open(buffer) != 0) throw std::runtime_error("zip_source_open failed");
  char chunk[4096];
  zip_int64_t n = 0;
  while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(n));
  zip_source_close(buffer);
  zip_source_free(buffer);
  return bytes;
}

void SkillsTest::reinstall() {
  gw.clear_faults();
  for (const auto& [path, fault] : served_) gw.inject("GET", path, fault, testgw::kAlways);
}

void SkillsTest::serve_catalogue(const std::string& body, int status) {
  std::erase_if(served_, [](const auto& s) { return s.first == kManifestPath; });
  served_.emplace_back(kManifestPath, testgw::Fault::reply(status, body));
  reinstall();
}

void SkillsTest::serve_archive(const std::string& name, const std::string& bytes) {
  const std::string path = "/resources/skills/" + name;
  std::erase_if(served_, [&](const auto& s) { return s.first == path; });
  served_.emplace_back(path, testgw::Fault::reply(200, bytes, "application/zip"));
  reinstall();
}

std::vector<testgw::RecordedRequest> SkillsTest::archive_requests() const {
  std::vector<testgw::RecordedRequest> out;
  for (auto& r : gw.requests()) {
    if (r.path.starts_with("/resources/skills/") && r.path != kManifestPath) out.push_back(std::move(r));
  }
  return out;
}

std::future<Outcome> SkillsTest::start(const std::string& name, const json& args) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  const bool taken = dispatch_command(state, Call{name, args, [promise](Reply r) {
                                                    promise->set_value(Outcome{r.ok, std::move(r.json)});
                                                  }});
  if (!taken) throw std::runtime_error("no command " + name);
  return future;
}

std::map<std::string, std::string> files_under(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), dir).generic_string()] = read_file(e.path());
  }
  return out;
}

}  // namespace quillfen::testing
