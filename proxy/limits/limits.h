// The limit sections of brevanth.ini.
#pragma once

// Section "DYNAMIC LIMITS": the sizes of the stores the game sets up at run time.
void ApplyDynamicLimits();

// Section "STATIC LIMITS": arrays inside the game image, moved into larger blocks.
void ApplyStaticLimits();
