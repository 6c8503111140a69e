// Runs one download or one unpacking the way the program does and prints one JSON line:
// seconds, resident memory (start, peak) and, for downloads, the events counted into a sink.
//   install_bench download URL FILE
//   install_bench unpack ARCHIVE TARGET
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "install/archive.h"
#include "install/download.h"

namespace {

long status_kib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return 0;
}

long rss_kib() { return status_kib("VmRSS:"); }

// VmHWM, not ru_maxrss: the latter also counts the parent's pages from before exec.
long peak_kib() { return status_kib("VmHWM:"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s download URL FILE | unpack ARCHIVE TARGET\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  auto client = quillfen::http::Client::create({});
  if (!client) return 3;
  const long rss_start = rss_kib();
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t events = 0;
  std::string error;
  if (mode == "download") {
    quillfen::install::DownloadOptions options;
    options.progress = [&](const quillfen::install::InstallProgress&) { ++events; };
    auto r = quillfen::install::download_package(**client, argv[2], argv[3], options);
    if (!r) error = quillfen::error_message(r.error());
  } else {
    auto r = quillfen::install::extract_zip_file(argv[2], argv[3]);
    if (!r) error = quillfen::error_message(r.error());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("{\"seconds\": %.6f, \"rss_start_kib\": %ld, \"rss_peak_kib\": %ld, \"events\": %llu}\n", seconds,
              rss_start, peak_kib(), static_cast<unsigned long long>(events));
  return 0;
}
