#include "setup/run_hooks.h"

namespace quillfen {

SetupHooks& setup_hooks() {
  static SetupHooks hooks;
  return hooks;
}

}  // namespace quillfen
