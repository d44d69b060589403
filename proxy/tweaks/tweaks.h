// The tweak sections of brevanth.ini, the patch written whatever the settings, and the module
// list saloader.ini, in the order start-up runs them.
#pragma once

void ApplyMultipliers();  // "MULTIPLIERS"
void ApplyColours();      // "COLOURS"
void ApplyModels();       // "MODELS"
void ApplyGraphics();     // "GRAPHICS"
void ApplyPerformance();  // "PERFORMANCE"
void ApplyAI();           // "AI"
void ApplyHud();          // "HUD"
void ApplyMisc();         // "MISC"
void WriteFixedPatch();   // 3 bytes at 0x6D2600, always
void LoadModuleList();    // saloader.ini
