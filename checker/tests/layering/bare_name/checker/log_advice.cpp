// A header of the proxy named by its name inside proxy/ alone.
#include "check/settings_check.h"
