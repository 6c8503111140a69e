// The trusted roots compiled into the program (PEM), generated at build time.
#pragma once

#include <cstddef>

namespace quillfen::http::detail {
extern const unsigned char kCaRoots[];
extern const std::size_t kCaRootsSize;
}  // namespace quillfen::http::detail
