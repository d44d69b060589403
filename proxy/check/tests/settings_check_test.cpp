// The checks of brevanth.ini, on small files that each show one mistake a player makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "check/settings_check.h"

namespace {

// One small settings file and the complete list of warnings it must give. The lists are compared
// whole, so a warning too many, one missing, a changed order or a changed word each fail the case.
struct Case {
  const char* what;
  const char* ini;
  // The texts carry the line number, counted from 1 with section lines included, so adding a line
  // to `ini` shifts the numbers expected here. An empty list means the file must pass without a
  // warning.
  std::vector<std::string> expected;  // each warning, formatted, in order
};

// The numbers in the expected texts follow from the width of the store. One signed byte keeps the
// value modulo 256: 300 - 256 = 44 and 200 - 256 = -56; Weapon IDs adds -1 first, so 200 becomes
// 199 and then -57, while 128 becomes 127 and still fits. 4096 megabytes times 1048576 is exactly
// 2^32, which leaves 0. In 32 bits 3000000000 wraps to -1294967296, and 99999999999 less 23 times
// 2^32 is 1215752191. A section that is not read gets one warning for itself and none for its
// keys.
const Case kCases[] = {
    {"a clean file: every kind of key, values in range, comments, blanks, quotes, any case",
     "; settings\r\n"
     "[DYNAMIC LIMITS]\r\n"
     "Peds = 200\r\n"
     "vehicles=127\r\n"
     "Streaming Memory=0x400\r\n"
     "IPL Files=\r\n"
     "[STATIC LIMITS]\r\n"
     "Weapon IDs=128\r\n"
     "CarMods=127\r\n"
     "[COLOURS]\r\n"
     "Health Bar=FF00FF00\r\n"
     "[MULTIPLIERS]\r\n"
     "[MODELS]\r\n"
     "CopCar 5=596\r\n"
     "[MISC]\r\n"
     "Window Name=\"My San Andreas\"\r\n"
     "[files]\r\n"
     "anything.txd=other.txd\r\n"
     "[MODULES]\r\n"
     "x.asi=y.asi\r\n"
     "[DIRECT3D]\r\n"
     "Library=post\\d3d9.dll\r\n",
     {}},
    {"a misspelt key, with the closest known name",
     "[DYNAMIC LIMITS]\nPed=200\nVehicals=50\nSomething Else=1\n",
     {"line 2: [DYNAMIC LIMITS] Ped=200: [DYNAMIC LIMITS] has no key of this name; it changes nothing (did you mean \"Peds\"?)",
      "line 3: [DYNAMIC LIMITS] Vehicals=50: [DYNAMIC LIMITS] has no key of this name; it changes nothing (did you mean \"Vehicles\"?)",
      "line 4: [DYNAMIC LIMITS] Something Else=1: [DYNAMIC LIMITS] has no key of this name; it changes nothing"}},
    {"a key in another section than its own",
     "[MISC]\nPeds=200\n[STATIC LIMITS]\nWindowed=1\n",
     {"line 2: [MISC] Peds=200: this key belongs in [DYNAMIC LIMITS]; here it changes nothing",
      "line 4: [STATIC LIMITS] Windowed=1: this key belongs in [MISC]; here it changes nothing"}},
    {"a value the encoding cuts: one signed byte",
     "[DYNAMIC LIMITS]\nVehicles=300\n",
     {"line 2: [DYNAMIC LIMITS] Vehicles=300: written as one signed byte (-128 to 127), so the game gets 44; write 127 or "
      "less"}},
    {"a value the encoding turns negative",
     "[DYNAMIC LIMITS]\nVehicles=200\n[STATIC LIMITS]\nWeapon IDs=200\n",
     {"line 2: [DYNAMIC LIMITS] Vehicles=200: written as one signed byte (-128 to 127), so the game gets -56 (negative); write "
      "127 or less",
      "line 4: [STATIC LIMITS] Weapon IDs=200: written as one signed byte (-128 to 127) after adding -1, so the game "
      "gets -57 (negative); write 128 or less"}},
    {"megabytes that do not fit in 32 bits of bytes",
     "[DYNAMIC LIMITS]\nStreaming Memory=4096\n",
     {"line 2: [DYNAMIC LIMITS] Streaming Memory=4096: written as a 32-bit number of bytes (1048576 for each), so "
      "the game gets 0; more than a 32-bit game can map. The game has 2048 MB of addresses in all, shared with its "
      "code, models, textures and the graphics driver, and crashes when streaming grows past about 1 GB; use 1024 or "
      "less"}},
    {"a negative value and a number too large for 32 bits",
     "[DYNAMIC LIMITS]\nPeds=-5\nObjects=3000000000\nTasks=99999999999\n",
     {"line 2: [DYNAMIC LIMITS] Peds=-5: a negative number of things; the game gets -5; write 1 or more, or leave "
      "the key empty for the game's own size",
      "line 3: [DYNAMIC LIMITS] Objects=3000000000: too large for a 32-bit number; the proxy reads it as -1294967296; write "
      "2147483647 or less",
      "line 4: [DYNAMIC LIMITS] Tasks=99999999999: too large for a 32-bit number; the proxy reads it as 1215752191; write "
      "2147483647 or less"}},
    {"static limits: below 1, a block too large",
     "[STATIC LIMITS]\nMarkers=0\nGarages=10000000\n",
     {"line 2: [STATIC LIMITS] Markers=0: must be 1 or more; nothing is written for this key",
      "line 3: [STATIC LIMITS] Garages=10000000: too many: the memory block would not fit in 32 bits; nothing is "
      "written for this key; write 8043009 or less"}},
    {"not a number, a hexadecimal colour too long",
     "[DYNAMIC LIMITS]\nPeds=lots\n[COLOURS]\nHealth Bar=FF00FF00FF\n",
     {"line 2: [DYNAMIC LIMITS] Peds=lots: \"lots\" is not a number, so the proxy uses 0 (no key read before it "
      "holds a number) instead; write a whole number after Peds=",
      "line 4: [COLOURS] Health Bar=FF00FF00FF: more than 8 hexadecimal digits; only the last 8 are used"}},
    {"an unknown section, with and without a close name; a second section of a name",
     "[DYNAMIC LIMIT]\nPeds=200\nObjects=100\n[SOUNDTRACK]\nVolume=3\n[MISC]\nWindowed=1\n[misc]\nEnable Ads=0\n",
     {"line 1: [DYNAMIC LIMIT]: the proxy reads no section of this name; its keys change nothing (did you mean "
      "[DYNAMIC LIMITS]?)",
      "line 4: [SOUNDTRACK]: the proxy reads no section of this name; its keys change nothing",
      "line 8: [misc]: a second section of this name is not read; move its keys into the first one"}},
    {"HUD format texts: fitting, too long for the game's buffer, not whole numbers",
     "[HUD]\r\nTime Format=%02d:%02d\r\n+Money Format=%99d\r\n-Money Format=-$%s\r\n",
     {"line 3: [HUD] +Money Format=%99d: can print up to 99 characters, more than the 63 the game's buffer "
      "holds; nothing is written for this key",
      "line 4: [HUD] -Money Format=-$%s: only whole-number conversions (%d, %i, %u, %o, %x, %X, %c) and %% may "
      "be used; nothing is written for this key"}},
    {"a key twice, and a key before any section",
     "Peds=1\n[DYNAMIC LIMITS]\nPeds=200\nPEDS=300\n",
     {"line 1: [] Peds=1: comes before any section; it is not read",
      "line 4: [DYNAMIC LIMITS] PEDS=300: this key came before in this section; only its first line is read"}},
};

TEST(SettingsCheck, WarnsAboutEachMistakeOnce) {
  for (const Case& c : kCases) {
    // EXPECT lets the remaining cases run after a failure, and `what` then tells which of them
    // failed.
    EXPECT_EQ(SettingsWarnings(c.ini), c.expected) << c.what;
  }
}

// Tests both sides of the length limit: 50 characters give one warning, 49 give none.
TEST(SettingsCheck, TextLongerThanTheProxyReads) {
  const std::string ini = "[MISC]\nWindow Name=" + std::string(kLongestSettingText + 1, 'x') + "\n";
  // The unformatted warnings are taken here, so that `what` can be compared without the line,
  // section and value that FormatWarning puts around it.
  const std::vector<SettingWarning> warnings = CheckSettings(ini);
  // ASSERT, because the next line reads warnings[0], which does not exist in an empty list.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].what, "longer than 49 characters; only the first 49 are read");
  EXPECT_TRUE(CheckSettings("[MISC]\nWindow Name=" + std::string(kLongestSettingText, 'x') + "\n").empty());
}

// A HUD format is judged as the proxy reads it: its first 49 characters. Only what the game could
// overflow with is refused; the longest that fits is 63 characters.
TEST(SettingsCheck, HudFormatsThatCanOverflowTheGamesBuffer) {
  // The counts assume the widest number each conversion can print. %d takes up to 11 characters
  // (-2147483648), so five of them make 55 and fit in 63, while six make 66. %#o takes up to 12, a
  // leading 0 and 11 octal digits, so six make 72. In the last text 47 dashes and the first %d
  // fill the 49 characters read, which print at most 58; counting the second %d as well would give
  // 69 and a wrong refusal.
  const struct {
    std::string text;
    uint32_t longest;  // 0: no warning
  } cases[] = {
    {"%63d", 0},
    {"%64d", 64},
    {"%d%d%d%d%d", 0},
    {"%d%d%d%d%d%d", 66},
    {"%#o%#o%#o%#o%#o%#o", 72},
    {std::string(47, '-') + "%d%d", 0},  // the second %d lies past what is read
  };
  for (const auto& c : cases) {
    // The three keys must be judged alike, so each text is tried under every one of them.
    for (const char* key : {"Time Format", "+Money Format", "-Money Format"}) {
      // The same assertions run for every pair of key and text; the trace names the pair in a
      // failure message.
      SCOPED_TRACE(std::string(key) + "=" + c.text);
      const std::vector<SettingWarning> warnings = CheckSettings("[HUD]\n" + std::string(key) + "=" + c.text + "\n");
      if (c.longest == 0) {
        // A text longer than what is read is told so, and nothing else.
        if (c.text.size() > kLongestSettingText) {
          // Exactly one warning: the cut must not bring a second one about the buffer, since what
          // remains after it fits.
          ASSERT_EQ(warnings.size(), 1u);
          EXPECT_EQ(warnings[0].what, "longer than 49 characters; only the first 49 are read");
        } else {
          EXPECT_TRUE(warnings.empty());
        }
        // The checks below expect an overflow warning, which a text that fits does not give.
        continue;
      }
      // A failure here leaves the whole test, not just this round of the loop, so later pairs are
      // not tried.
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].what, "can print up to " + std::to_string(c.longest) +
                                      " characters, more than the 63 the game's buffer holds; nothing is "
                                      "written for this key");
    }
  }
  // Other text keys are not format texts.
  EXPECT_TRUE(CheckSettings("[MISC]\nWindow Name=%99d%99d%s\n").empty());
}

// Walks the catalogue itself instead of a list of names kept here, so a key added to the tables is
// covered without a change to this test.
TEST(SettingsCheck, EveryKeyOfTheTablesIsKnownInItsOwnSection) {
  // A key the proxy reads must never be reported as unknown, wherever it comes from.
  for (const KnownSection& section : SettingsCatalogue()) {
    // Compares addresses, not names: the lookup must return this very element. Two catalogue
    // entries that the lookup takes for the same name would therefore fail here, as one of them
    // could never be found.
    ASSERT_EQ(FindKnownSection(section.name), &section) << section.name;
    for (const KnownKey& key : section.keys) {
      // The value stays empty so that only the key's name and place are judged; a number here
      // could bring range warnings that differ from key to key.
      std::string ini = "[" + section.name + "]\n" + key.name + "=\n";
      EXPECT_TRUE(CheckSettings(ini).empty()) << section.name << " / " << key.name;
    }
  }
  // A name in small letters must be found too, and an unknown one must give null, not the closest
  // match.
  EXPECT_NE(FindKnownSection("direct3d"), nullptr);
  EXPECT_EQ(FindKnownSection("SOUND"), nullptr);
}

TEST(SettingsCheck, TheShippedSampleHasNoWarnings) {
  // Binary mode keeps the line ends as they are in the file; text mode on Windows would turn each
  // \r\n into \n before the check sees it.
  std::ifstream file(SAMPLE_INI, std::ios::binary);
  // Without this stop a file that cannot be opened would read as an empty text, and the test could
  // pass without having checked anything.
  ASSERT_TRUE(file) << SAMPLE_INI;
  // The extra parentheses around the first argument are needed: without them the line would
  // declare a function named `text`.
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Comparing with an empty list, instead of asking whether it is empty, makes a failure print the
  // warnings themselves.
  EXPECT_EQ(SettingsWarnings(text), std::vector<std::string>{});
}

}  // namespace
