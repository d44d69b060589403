// The checker reaching into the DLL's start-up: not a table.
#include "proxy/limits/dynamic_limits.h"
#include "proxy/lifecycle/lifecycle.h"
