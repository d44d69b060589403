#include "proxy/limits/dynamic_limits.h"
#include "folder_check.h"
