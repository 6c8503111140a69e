/*
 * Test helpers that need nothing system-specific: temporary folders named with a per-run random
 * tag, UTF-16LE bytes, whole-file reading and writing, a registry of child roles filled by static
 * ChildRole objects, and polling for a file to appear.
 */
#include "support/platform_harness.h"

#include "platform/folders.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quillfen::testing {

std::string unique_tag() {
  // The random part is made once per process, so tags from two runs differ, while tags within one
  // run differ only by the counter, as in "3fa9c1-1" and then "3fa9c1-2".
  static const std::string run = [] {
    std::random_device device;
    std::uniform_int_distribution<std::uint64_t> any;
    std::ostringstream s;
    s << std::hex << any(device);
    return s.str();
  }();
  static std::atomic<int> next{0};
  return run + "-" + std::to_string(++next);
}

TempDir::TempDir() {
  // The system's temporary folder as the facade names it, so that its name never appears here.
  const auto temp_root = platform::known_folder(platform::KnownFolder::Temp);
  if (!temp_root) throw std::runtime_error("the system names no temporary folder");
  // create_directory returns false when the name already exists, so up to 100 fresh tags are tried
  // before giving up.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = *temp_root / ("quillfen-test-" + unique_tag());
    if (std::filesystem::create_directory(candidate)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);  // the test's alone
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Full rights go back to the owner first, since a test may have taken some away; errors are kept
  // in ec, so the destructor does not throw on them.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::uint8_t> utf16le(std::u16string_view s, bool nul) {
  std::vector<std::uint8_t> out;
  for (const char16_t u : s) {
    // Low byte first; u'A' gives 0x41 then 0x00.
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  // The terminating NUL unit is two zero bytes.
  if (nul) out.insert(out.end(), {0, 0});
  return out;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

void write_file(const std::filesystem::path& p, std::string_view bytes) {
  // Parent folders are created first, so a path deep inside a fresh tree can be written at once.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Checked after the write, so a failed open and a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

void make_tree(const std::filesystem::path& root, const std::vector<std::string>& entries) {
  for (const auto& e : entries) {
    if (e.ends_with('/')) {
      std::filesystem::create_directories(root / e);
    } else {
      write_file(root / e, "x");
    }
  }
}

namespace {

std::map<std::string, ChildMain, std::less<>>& roles() {
  // A function-local static is built on first use, so ChildRole objects in other files can
  // register during static initialisation in any order.
  static std::map<std::string, ChildMain, std::less<>> by_name;
  return by_name;
}

}  // namespace

ChildRole::ChildRole(const char* name, ChildMain main) { roles().emplace(name, main); }

ChildMain find_child_role(std::string_view name) {
  const auto it = roles().find(name);
  // An unknown name gives null, which ChildProcess turns into an error.
  return it != roles().end() ? it->second : nullptr;
}

bool wait_for_file(const std::filesystem::path& path) {
  // 6000 tries of 10 ms each come to about a minute; an error from exists counts as not there yet.
  for (int i = 0; i < 6000; ++i) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace quillfen::testing
