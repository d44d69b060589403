// The DLL's settings check taking the checker's findings: back the wrong way.
#include "limits/dynamic_limits.h"
#include "checker/folder_check.h"
