#include "hooks.h"

void InstallHooks() {
  // filled in by a later stage
}
