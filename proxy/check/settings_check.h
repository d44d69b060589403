// What the proxy reads from brevanth.ini, as plain data drawn from the key tables, and the checks
// that tell a player why a line changes nothing or something else than meant: a section or key
// the proxy does not read (with the closest name it does), a key in another section than its own,
// a line without "=" that names a key, a value that is no number, a count of 0 or below, and a
// value that the key's encoding cuts or turns negative or the game cannot use, each with what to
// write instead. No system calls: the start-up log
// and the offline checker (brevanth-check) share it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "patch/encodings.h"
#include "patch/setting_text.h"

struct StaticLimit;

// One place a key's number goes: written with an encoding, after adding `adjust` and shifting
// left by `shift` bits; lowByte: only the lowest byte of the value is used.
struct ValueStore {
  Encoding encoding;
  int32_t adjust;
  uint8_t shift;
  bool lowByte;
};

struct KnownKey {
  std::string name;
  SettingValue kind;
  bool count;                  // a number of things: a negative one makes no sense
  const StaticLimit* limit;    // STATIC LIMITS: 1 or more, and its blocks must fit in 32 bits
  std::vector<ValueStore> stores;
  bool formatText = false;     // a text the game formats its numbers with (the HUD formats)
};

struct KnownSection {
  std::string name;
  bool anyKey;  // every key is a name of the player's own (files, modules)
  std::vector<KnownKey> keys;
};

// Every section the proxy reads, in the order it reads them.
const std::vector<KnownSection>& SettingsCatalogue();
// The sections of each kind of table, from the tables themselves (catalogue_limits.cpp,
// catalogue_tweaks.cpp).
void AddLimitSections(std::vector<KnownSection>& sections);
void AddTweakSections(std::vector<KnownSection>& sections);
const KnownSection* FindKnownSection(std::string_view name);
const KnownKey* FindKnownKey(const KnownSection& section, std::string_view name);

// Streaming memory the game can reach in practice, in megabytes: a 32-bit game has 2048 MB of
// addresses in all, shared with its code, its models and textures and the graphics driver.
constexpr int kMappableStreamingMegabytes = 1024;

// The number the game gets from a key of a number ("%i") as the proxy reads the text (the key's
// first line in the first section of its name; a dynamic limit cut as its encoding cuts it:
// Vehicles=300 gives 44, Streaming Memory=5000 gives 904; a static limit as written). False when
// the key is missing, empty or no number, or is a static limit the proxy does not apply: the
// game's own size is in force then.
bool SettingInForce(std::string_view text, std::string_view section, std::string_view key, int64_t& value);

// Longest text of a key the proxy reads; a longer one is cut to this many characters.
constexpr uint32_t kLongestSettingText = 49;

struct SettingWarning {
  unsigned line;        // in the file, 1 for the first
  std::string section;  // as written
  std::string key;      // empty for a warning about a whole section
  std::string value;
  std::string what;
  std::string asWritten;  // a line that is no key line, as written (shown instead of key=value)
};

// The warnings for a settings file's text, in the order of its lines.
std::vector<SettingWarning> CheckSettings(std::string_view text);

// "line 12: [DYNAMIC LIMITS] Vehicles=300: <what>", or "line 3: [SOUND]: <what>".
std::string FormatWarning(const SettingWarning& warning);
// Every warning of a text, formatted.
std::vector<std::string> SettingsWarnings(std::string_view text);
