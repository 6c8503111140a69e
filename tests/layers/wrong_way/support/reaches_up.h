// A support header that reaches a higher layer: the layer check must refuse it.
#pragma once

#include "newapi/gateway.h"
