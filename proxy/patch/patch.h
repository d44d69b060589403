// Writing into the game's memory, the game build, and reading brevanth.ini.
#pragma once

#include <cstdint>

#include "code/patch_memory.h"  // PatchBytes, PatchNops and the other primitives

// Build of the running game: 0 not recognised, 1 "US 1.0", 2 "EU 1.0". Set once at start-up.
extern uint32_t GameVersion;
constexpr uint32_t kUnknownBuild = 0;
constexpr uint32_t kBuildUS10 = 1;
constexpr uint32_t kBuildEU10 = 2;

// Set at start-up when the executable has not 1.0's code where the proxy writes (a later release):
// nothing is then written into the game at all. False at load.
extern bool ForeignExecutable;

// Full path of brevanth.ini, in the folder of the proxy's own module.
constexpr uint32_t kLimitsFileSize = 260;
extern char LimitsFile[kLimitsFileSize];

// SettingsReader's working values, shared by every key of every section. iVar, dwVar and fVar
// are zeroed once before the first key (ResetReaderVars) and keep their values between keys.
constexpr uint32_t kSettingTextSize = 50;
extern char cTmp[kSettingTextSize];   // text of the last key read
extern int32_t iVar;                  // "%i"
extern uint32_t dwVar;                // "%x", and the copy of iVar whose bytes a patch writes
extern float fVar;                    // "%f"

// Reads the build byte at 0x156DDE9 and sets GameVersion.
void DetectGameVersion();
// Sets LimitsFile to the proxy module's folder followed by "brevanth.ini".
void BuildLimitsFile(void* proxyModule);
// Zeroes iVar, dwVar and fVar (and empties cTmp).
void ResetReaderVars();

// Reads key of section from LimitsFile into cTmp (at most 49 characters). When it has text,
// parses it with format - "%i" into iVar, "%x" into dwVar, "%f" into fVar; any other format
// (null included) leaves the text in cTmp unparsed - and returns true. Empty text: false.
// Text that does not begin with a number leaves the target as it was.
// Each key read with text is reported (ReportKeyRead) with the value it now holds.
bool SettingsReader(const char* section, const char* key, const char* format);
// True when the key has text; reads it without touching cTmp or the values, and reports nothing.
bool SettingHasText(const char* section, const char* key);
