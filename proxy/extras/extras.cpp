#include "extras.h"

void LoadExtraPlacements() {
  // filled in by a later stage
}
