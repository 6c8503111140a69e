// libFuzzer target for the ZIP reader and both unpacking routines. Besides crashes and sanitizer
// reports it checks the one promise that matters: nothing is written outside the target and no
// link is made, whatever the archive says; and that reading ahead gives what opening each entry
// in turn gives.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "check.h"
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

// What one entry gives: its name, or the failure to open it, then its bytes and how they ended.
struct Seen {
  std::string opening;
  std::string bytes;
  std::string ending;
  bool operator==(const Seen&) const = default;
};

// Reads every entry through the reader alone, bounded so an archive bomb cannot stall the run.
template <class Open>
std::vector<Seen> read_all(quillfen::zip::Archive& archive, Open open) {
  std::vector<Seen> seen;
  std::vector<std::uint8_t> buffer(64 * 1024);
  std::uint64_t budget = 32ull << 20;
  for (std::uint64_t i = 0; i < archive.size() && i < 4096; ++i) {
    Seen& s = seen.emplace_back();
    auto entry = open(i);
    if (!entry) {
      s.opening = "failed: " + entry.error().text;
      continue;
    }
    s.opening = entry->name();
    for (;;) {
      auto n = entry->read(buffer);
      if (!n) {
        s.ending = "failed: " + n.error().text;
        break;
      }
      if (*n == 0) break;
      // Cut at a byte count, not a read: the two readers may cut their reads differently.
      const auto keep = static_cast<std::size_t>(std::min<std::uint64_t>(*n, budget));
      s.bytes.append(reinterpret_cast<const char*>(buffer.data()), keep);
      budget -= keep;
      if (budget == 0) break;
    }
    if (budget == 0) break;
  }
  return seen;
}

// Entries opened one by one and entries read ahead on another thread must give the same.
void compare_readers(std::span<const std::uint8_t> data) {
  auto archive = quillfen::zip::Archive::open_bytes(data);
  if (!archive) return;
  const auto opened = read_all(*archive, [&](std::uint64_t i) { return archive->open(i); });
  const auto ahead = read_all(*archive, [&](std::uint64_t) { return archive->next(); });
  if (opened != ahead) {
    for (std::size_t i = 0; i < std::min(opened.size(), ahead.size()); ++i) {
      if (opened[i] == ahead[i]) continue;
      const auto show = [](const Seen& s) {
        return s.opening + "\n" + std::to_string(s.bytes.size()) + " bytes\n" + s.ending;
      };
      quillfen::fuzz::fail("open() and next() differ at entry " + std::to_string(i), show(opened[i]), show(ahead[i]));
    }
    quillfen::fuzz::fail("open() and next() read different numbers of entries");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  compare_readers(bytes);

  const fs::path root = sandbox() / "run";
  const fs::path target = root / "t" / "deep";
  fs::remove_all(root);
  fs::create_directories(root);
  (void)quillfen::install::extract_zip_bytes(bytes, target);
  check_contained(root, target);

  fs::remove_all(root);
  fs::create_directories(root);
  if (std::FILE* f = std::fopen((root / "in.zip").c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  (void)quillfen::install::extract_zip_file(root / "in.zip", target);
  check_contained(root, target);
  fs::remove_all(root);
  return 0;
}
