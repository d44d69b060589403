#include "tweaks.h"

void ApplyMultipliers() {
  // filled in by a later stage
}

void ApplyColours() {
  // filled in by a later stage
}

void ApplyModels() {
  // filled in by a later stage
}

void ApplyGraphics() {
  // filled in by a later stage
}

void ApplyPerformance() {
  // filled in by a later stage
}

void ApplyAI() {
  // filled in by a later stage
}

void ApplyHud() {
  // filled in by a later stage
}

void ApplyMisc() {
  // filled in by a later stage
}

void WriteFixedPatch() {
  // filled in by a later stage
}

void LoadModuleList() {
  // filled in by a later stage
}
