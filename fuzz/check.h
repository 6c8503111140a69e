// What the fuzz targets share: a broken promise is reported with what shows it, then aborts, so
// that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quillfen::fuzz {

[[noreturn]] inline void fail(std::string_view what, std::string_view detail_a = {}, std::string_view detail_b = {}) {
  std::fprintf(stderr, "\n*** %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail_a.empty()) std::fprintf(stderr, "--- 1:\n%.*s\n", static_cast<int>(detail_a.size()), detail_a.data());
  if (!detail_b.empty()) std::fprintf(stderr, "--- 2:\n%.*s\n", static_cast<int>(detail_b.size()), detail_b.data());
  std::abort();
}

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace quillfen::fuzz
