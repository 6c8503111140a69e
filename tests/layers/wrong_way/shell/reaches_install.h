// The shell builds on core and below; install/ stands beside it, not under it: refused.
#pragma once

#include "install/skills.h"
