// The shell may include lower layers and system headers.
#include <unistd.h>

#include "core/state.h"
#include "support/json.h"
