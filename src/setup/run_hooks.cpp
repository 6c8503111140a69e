/*
 * Hands out the one process-wide SetupHooks, a function-local static created on first use.
 */
#include "setup/run_hooks.h"

namespace quillfen::setup {

SetupHooks& setup_hooks() {
  static SetupHooks hooks;
  return hooks;
}

}  // namespace quillfen::setup
