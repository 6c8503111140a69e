// Core code with an operating-system header: the layer check must refuse it.
#include <unistd.h>
