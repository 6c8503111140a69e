#include "app/run.h"

#include <cstdio>

namespace quillfen {

int run(int, char**) {
  std::fputs("larchmere: the window is not built yet\n", stderr);
  return 0;
}

}  // namespace quillfen
