#include "limits/limits.h"

// Section "STATIC LIMITS": nothing is applied yet.
void ApplyStaticLimits() {}
