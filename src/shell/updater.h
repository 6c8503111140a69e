// The update service: reads the release description from the compiled-in endpoint, reports a
// newer release, downloads it with progress, verifies its minisign signature with the compiled-in
// key, and only then installs it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/minisign.h"
#include "support/http/http.h"
#include "support/json.h"

namespace quillfen::shell {

struct Release {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;  // pub_date as given
  std::string notes;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

// The release description {version, notes, pub_date, platforms: {target: {url, signature}}}.
// nullopt when its version is not newer than `current`; an error when it is newer but unusable.
std::expected<std::optional<Release>, std::string> read_release(const json& description, std::string_view current,
                                                                std::string_view target);

// The page's view of a found update.
ojson release_view(const Release& r);

// Download reports, in order: one Started (with the length when known), one Progress per chunk,
// one Finished.
struct DownloadReport {
  enum class Kind { Started, Progress, Finished } kind;
  std::optional<std::uint64_t> content_length;
  std::size_t chunk_length = 0;
};
using ReportFn = std::function<void(const DownloadReport&)>;
ojson report_view(const DownloadReport& r);

// Checks the downloaded bytes against the release's signature; nothing else is consulted.
std::expected<void, std::string> verify_download(const minisign::PublicKey& key, std::string_view bytes,
                                                 std::string_view signature_base64);

struct UpdaterOptions {
  std::vector<std::string> endpoints;
  minisign::PublicKey key;
  std::string current_version;
  std::string target;                  // the entry of `platforms` for this build
  std::filesystem::path install_path;  // what install_update replaces
};

class Updater {
 public:
  Updater(UpdaterOptions options, std::shared_ptr<http::Client> client);

  // Blocking; run off the main thread.
  std::expected<std::optional<Release>, std::string> check() const;
  std::expected<void, std::string> download_and_install(const Release& release, const ReportFn& report) const;

 private:
  std::expected<std::string, std::string> download(const Release& release, const ReportFn& report) const;

  UpdaterOptions options_;
  std::shared_ptr<http::Client> client_;
};

// The OS part. The name of this build's entry under `platforms` ("linux-x86_64", ...).
std::string update_target();
// Installs verified bytes. On Linux: replaces the file at `target` atomically, keeping its mode,
// so that the next start runs the new version.
std::expected<void, std::string> install_update(const std::filesystem::path& target, std::string_view bytes);

}  // namespace quillfen::shell
