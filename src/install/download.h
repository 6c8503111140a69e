// The resumable download of a Codex package into the download folder, with its progress events.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "core/error.h"
#include "support/http/http.h"
#include "support/json.h"

namespace quillfen::install {

// The payload of "codex-install-progress".
struct InstallProgress {
  std::string phase;  // "download", "extract", "run" or "done"
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;  // 0: not known
  std::uint8_t pct = 0;
};

inline constexpr std::string_view kInstallProgressEvent = "codex-install-progress";

// {phase, downloaded, total, pct} in that order.
ojson install_progress_json(const InstallProgress& progress);
// Sends one event to the page; best effort, never fails.
void emit_install_progress(const InstallProgress& progress);

struct DownloadOptions {
  // Longest wait for the next chunk of a body before the attempt counts as stalled.
  std::chrono::milliseconds chunk_wait{30'000};
  // The pause between attempts; empty: the calling thread sleeps.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Receives every "download" event; empty: emit_install_progress.
  std::function<void(const InstallProgress&)> progress;
  // Lower-case hex SHA-256 the finished file must have (from the manifest); a mismatch deletes
  // the file, so the next run starts afresh instead of trusting its size.
  std::optional<std::string> sha256;
};

// What is known of the bytes in a package file, kept beside it (package_record_path) while they
// are downloaded and after: the server's validator for them (a strong ETag, else Last-Modified)
// and the size of the whole package (0: not known). Without a record, kept bytes are not resumed.
struct PackageRecord {
  std::string validator;
  std::uint64_t total = 0;
  bool operator==(const PackageRecord&) const = default;
};

std::filesystem::path package_record_path(const std::filesystem::path& file);
std::optional<PackageRecord> load_package_record(const std::filesystem::path& file);
// Replaces the record durably: it must never describe bytes it was not written for.
std::error_code save_package_record(const std::filesystem::path& file, const PackageRecord& record);
// Removes the package file and its record (failures ignored), so that the next run downloads
// it afresh.
void discard_package(const std::filesystem::path& file);

// Brings `url` into `file`, in up to six attempts with pauses of 1, 2, 4, 8, 16 and 32 seconds
// after them. Bytes already there are resumed only when their record's validator still names
// what the server has (asked with If-Range, so a changed package is sent whole) and the server's
// range starts at those bytes; anything else starts from zero. A kept file of the announced size
// without any validator is taken as it is: the caller's unpacking (and the sha256, when given)
// judge it. Returns the size the server announced before the download (0 when it did not say),
// or the last attempt's error; a file that cannot be written ends it at once.
Result<std::uint64_t> download_package(const http::Client& client, const std::string& url,
                                       const std::filesystem::path& file, const DownloadOptions& options = {});

}  // namespace quillfen::install
