// The update service: reads the release description from the compiled-in endpoint, reports a
// newer release, downloads it with progress, verifies its minisign signature with the compiled-in
// key, and only then installs it.
//
// The description's `version` and `url` are not signed; the signature's trusted comment is. So
// the trusted comment must name the signed file ("file:NAME", the last segment of the offered
// address's path, decoded) and its version ("version:X", exactly the offered version, which is
// newer than the running one): otherwise an old release, or another platform's file, could be
// offered under a new version number. minisign's default comment names only the file, so a
// release is signed with `-t "file:NAME version:X"`.
#pragma once

#include <chrono>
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

namespace quillfen::url {
class Url;
}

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

// Only https addresses are fetched (plain http only on a loopback address, which tests use).
std::expected<void, std::string> check_update_address(std::string_view address);
// An address on this machine: 127.0.0.0/8 or [::1].
bool is_loopback(const url::Url& u);

// The release's signature, checked as far as it can be before the download: its format, its key
// and its trusted comment, which must agree with the release (see above).
std::expected<minisign::StreamVerifier, std::string> start_verification(const minisign::PublicKey& key,
                                                                        const Release& release);

struct UpdaterOptions {
  std::vector<std::string> endpoints;
  minisign::PublicKey key;
  std::string current_version;
  std::string target;                                                // the entry of `platforms` for this build
  std::filesystem::path install_path;                                // what install_update replaces
  std::chrono::milliseconds stall_limit = std::chrono::seconds(30);  // longest pause of the download
  // The largest package downloaded: a larger one is refused at its announced length, or as soon
  // as more arrives, and its partial file removed.
  std::uint64_t max_package = 512ull << 20;
};

class Updater {
 public:
  Updater(UpdaterOptions options, std::shared_ptr<http::Client> client);

  // Blocking; run off the main thread.
  std::expected<std::optional<Release>, std::string> check() const;
  std::expected<void, std::string> download_and_install(const Release& release, const ReportFn& report) const;

 private:
  std::expected<http::Response, std::string> send(http::Request request, std::string_view what_failed,
                                                  const std::function<void()>& restart) const;

  UpdaterOptions options_;
  std::shared_ptr<http::Client> client_;
};

// The updater's client: no cookies, no User-Agent of its own, the program's connect time-out.
http::ClientOptions update_client_options();

// The OS part. The name of this build's entry under `platforms` ("linux-x86_64", ...).
std::string update_target();

// Where the package is downloaded to: beside the program file on Linux, so that installing is a
// rename; the user's temporary folder on Windows, where the package is an installer of its own.
// Empty when there is none.
std::filesystem::path package_folder(const std::filesystem::path& target);

// The package while it downloads: a temporary file in package_folder. Removed again unless
// installed.
class PackageFile {
 public:
  static std::expected<PackageFile, std::string> create(const std::filesystem::path& target);
  PackageFile(PackageFile&&) noexcept;
  PackageFile& operator=(PackageFile&&) noexcept;
  ~PackageFile();

  std::expected<void, std::string> append(std::string_view bytes);
  std::expected<void, std::string> clear();  // empty again, for a download that starts over
  const std::filesystem::path& path() const;

  struct Impl;  // the OS part's
  Impl* impl() { return impl_.get(); }

 private:
  explicit PackageFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether `name` is that of a PackageFile for `target` in package_folder: a download that a crash
// interrupted leaves a whole package there.
bool is_package_file_name(const std::filesystem::path& target, std::string_view name);

// Installs a verified package. On Linux: renames it over the file at `target`, with that file's
// mode, so that the next start runs the new version. On Windows: starts the package, an installer,
// by its path (through the shell when it asks for elevation) and leaves its file in place.
std::expected<void, std::string> install_update(const std::filesystem::path& target, PackageFile package);

// What follows a successful install: on Windows, where the installer now runs and will replace the
// program, the application ends with exit code 0; on Linux nothing (the page offers the restart).
void after_update_installed();

}  // namespace quillfen::shell
