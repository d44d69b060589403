#include "crash.h"

void InstallCrashFilter() {
  // filled in by a later stage
}
