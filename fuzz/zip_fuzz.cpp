// libFuzzer target for the ZIP reader and both unpacking routines. Besides crashes and sanitizer
// reports it checks the one promise that matters: nothing is written outside the target and no
// link is made, whatever the archive says.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "install/archive.h"
#include "support/zip/zip.h"

namespace fs = std::filesystem;

namespace {

const fs::path& sandbox() {
  static const fs::path dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    fs::path p = fs::path(tmp != nullptr ? tmp : "/tmp") / ("quillfen-zip-fuzz-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
  }();
  return dir;
}

void check_contained(const fs::path& root, const fs::path& target) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(root);
    const std::string r = rel.generic_string();
    const std::string t = target.lexically_relative(root).generic_string();
    if (it->is_symlink() || !(r == "in.zip" || r == "t" || r == t || r.starts_with(t + "/"))) {
      std::fprintf(stderr, "written outside the target or as a link: %s\n", r.c_str());
      std::abort();
    }
  }
}

// Reads every entry through the reader alone, bounded so an archive bomb cannot stall the run.
void read_all(std::span<const std::uint8_t> data) {
  auto archive = quillfen::zip::Archive::open_bytes(data);
  if (!archive) return;
  std::vector<std::uint8_t> buffer(64 * 1024);
  std::uint64_t budget = 64ull << 20;
  for (std::uint64_t i = 0; i < archive->size() && i < 4096; ++i) {
    auto entry = archive->open(i);
    if (!entry) continue;
    for (;;) {
      auto n = entry->read(buffer);
      if (!n || *n == 0 || *n > budget) break;
      budget -= *n;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  read_all(bytes);

  const fs::path root = sandbox() / "run";
  const fs::path target = root / "t" / "deep";
  fs::remove_all(root);
  fs::create_directories(root);
  (void)quillfen::extract_zip_bytes(bytes, target);
  check_contained(root, target);

  fs::remove_all(root);
  fs::create_directories(root);
  if (std::FILE* f = std::fopen((root / "in.zip").c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  (void)quillfen::extract_zip_file(root / "in.zip", target);
  check_contained(root, target);
  fs::remove_all(root);
  return 0;
}
