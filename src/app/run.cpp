#include "app/run.h"

#include <cstdio>

#include "app/startup.h"

namespace quillfen {

int run(int, char**) {
  auto state = build_app_state();
  std::fputs("larchmere: start-up done; the window is not built yet\n", stderr);
  return 0;
}

}  // namespace quillfen
