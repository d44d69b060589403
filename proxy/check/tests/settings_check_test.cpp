// The checks of brevanth.ini, on small files that each show one mistake a player makes, and the
// checker program's output and exit codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sys/wait.h>
#include <fstream>
#include <string>
#include <vector>

#include "check/log_advice.h"
#include "check/settings_check.h"

namespace {

// One row of the table. The whole list of warnings is compared, so a missing, an extra or a
// reordered warning fails the row; `what` takes no part in the check and is printed to tell which
// row failed.
struct Case {
  const char* what;
  const char* ini;
  std::vector<std::string> expected;  // each warning, formatted, in order
};

// Line numbers in the expected texts count from 1 and include section headers. The odd values are
// what is left after a cut: 300 is 0x12C, whose low byte 0x2C is 44; 200 as a signed byte is 200 -
// 256 = -56, and with -1 added first it is 199 - 256 = -57; 4096 * 1048576 is 2^32, so its low 32
// bits are 0; 3000000000 - 2^32 is -1294967296; 99999999999 less 23 times 2^32 is 1215752191. In
// the clean row Vehicles=127 and Weapon IDs=128 (127 after adding -1) are the largest that still
// fit.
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
     {"line 2: [DYNAMIC LIMITS] Vehicles=300: written as one signed byte (-128 to 127), so the game gets 44"}},
    {"a value the encoding turns negative",
     "[DYNAMIC LIMITS]\nVehicles=200\n[STATIC LIMITS]\nWeapon IDs=200\n",
     {"line 2: [DYNAMIC LIMITS] Vehicles=200: written as one signed byte (-128 to 127), so the game gets -56 (negative)",
      "line 4: [STATIC LIMITS] Weapon IDs=200: written as one signed byte (-128 to 127) after adding -1, so the game "
      "gets -57 (negative)"}},
    {"megabytes that do not fit in 32 bits of bytes",
     "[DYNAMIC LIMITS]\nStreaming Memory=4096\n",
     {"line 2: [DYNAMIC LIMITS] Streaming Memory=4096: written as a signed 32-bit number in units of 1048576, so the "
      "game gets 0"}},
    {"a negative value and a number too large for 32 bits",
     "[DYNAMIC LIMITS]\nPeds=-5\nObjects=3000000000\nTasks=99999999999\n",
     {"line 2: [DYNAMIC LIMITS] Peds=-5: a negative number of things; the game gets -5",
      "line 3: [DYNAMIC LIMITS] Objects=3000000000: too large for a 32-bit number; the proxy reads it as -1294967296",
      "line 4: [DYNAMIC LIMITS] Tasks=99999999999: too large for a 32-bit number; the proxy reads it as 1215752191"}},
    {"static limits: below 1, a block too large",
     "[STATIC LIMITS]\nMarkers=0\nGarages=10000000\n",
     {"line 2: [STATIC LIMITS] Markers=0: must be 1 or more; nothing is written for this key",
      "line 3: [STATIC LIMITS] Garages=10000000: too many: the memory block would not fit in 32 bits; nothing is "
      "written for this key"}},
    {"not a number, a hexadecimal colour too long",
     "[DYNAMIC LIMITS]\nPeds=lots\n[COLOURS]\nHealth Bar=FF00FF00FF\n",
     {"line 2: [DYNAMIC LIMITS] Peds=lots: not a number; the number of the key read before it is used",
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

// The rows run in one loop with EXPECT, so a failing row does not hide the results of those after
// it.
TEST(SettingsCheck, WarnsAboutEachMistakeOnce) {
  for (const Case& c : kCases) {
    EXPECT_EQ(SettingsWarnings(c.ini), c.expected) << c.what;
  }
}

// Both sides of the limit are tried: 50 characters give one warning, 49 give none.
TEST(SettingsCheck, TextLongerThanTheProxyReads) {
  const std::string ini = "[MISC]\nWindow Name=" + std::string(kLongestSettingText + 1, 'x') + "\n";
  const std::vector<SettingWarning> warnings = CheckSettings(ini);
  // ASSERT, not EXPECT: the next line reads warnings[0], which must not happen on an empty list.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].what, "longer than 49 characters; only the first 49 are read");
  EXPECT_TRUE(CheckSettings("[MISC]\nWindow Name=" + std::string(kLongestSettingText, 'x') + "\n").empty());
}

// A HUD format is judged as the proxy reads it: its first 49 characters. Only what the game could
// overflow with is refused; the longest that fits is 63 characters.
TEST(SettingsCheck, HudFormatsThatCanOverflowTheGamesBuffer) {
  // The lengths come from the longest text each conversion can print. %d takes up to 11 characters
  // (-2147483648), so five make 55 and fit while six make 66; %#o takes 12 (a leading 0 and 11
  // octal digits), so six make 72. A width such as %64d sets a minimum of 64. The last row has 51
  // characters: the 49 that are read hold 47 dashes and one %d, 58 at the most, where both
  // conversions would have made 69.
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
    // Each text goes through the three keys in turn, so a key that lost its mark as a format text
    // in the tables would show up here.
    for (const char* key : {"Time Format", "+Money Format", "-Money Format"}) {
      // The assertions below are shared by all rows and keys, so the trace adds the key and text
      // to a failure message.
      SCOPED_TRACE(std::string(key) + "=" + c.text);
      const std::vector<SettingWarning> warnings = CheckSettings("[HUD]\n" + std::string(key) + "=" + c.text + "\n");
      if (c.longest == 0) {
        // A text longer than what is read is told so, and nothing else.
        if (c.text.size() > kLongestSettingText) {
          // Exactly one warning: this also proves that the unread second %d did not cause a format
          // warning.
          ASSERT_EQ(warnings.size(), 1u);
          EXPECT_EQ(warnings[0].what, "longer than 49 characters; only the first 49 are read");
        } else {
          EXPECT_TRUE(warnings.empty());
        }
        continue;
      }
      // A failed ASSERT leaves the whole test, so the rows and keys after it are not tried in that
      // run.
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].what, "can print up to " + std::to_string(c.longest) +
                                      " characters, more than the 63 the game's buffer holds; nothing is "
                                      "written for this key");
    }
  }
  // Other text keys are not format texts.
  EXPECT_TRUE(CheckSettings("[MISC]\nWindow Name=%99d%99d%s\n").empty());
}

// The tables themselves supply the data, so a key added to them is covered without a change here.
TEST(SettingsCheck, EveryKeyOfTheTablesIsKnownInItsOwnSection) {
  // A key the proxy reads must never be reported as unknown, wherever it comes from.
  for (const KnownSection& section : SettingsCatalogue()) {
    // Addresses are compared, not names: the lookup must return this very element of the
    // catalogue. Two sections of one name would fail, since a lookup by that name cannot return
    // both.
    ASSERT_EQ(FindKnownSection(section.name), &section) << section.name;
    for (const KnownKey& key : section.keys) {
      // The value is left empty to test the name alone; a number could bring in warnings about
      // range or encoding.
      std::string ini = "[" + section.name + "]\n" + key.name + "=\n";
      EXPECT_TRUE(CheckSettings(ini).empty()) << section.name << " / " << key.name;
    }
  }
  // Section names are found whatever their case, and an unknown name gives null rather than the
  // closest match.
  EXPECT_NE(FindKnownSection("direct3d"), nullptr);
  EXPECT_EQ(FindKnownSection("SOUND"), nullptr);
}

TEST(SettingsCheck, TheShippedSampleHasNoWarnings) {
  // Binary mode hands the checker the line ends as they are stored in the file.
  std::ifstream file(SAMPLE_INI, std::ios::binary);
  // Without this stop a file that did not open would read as an empty text, and the comparison
  // below would say nothing about the sample.
  ASSERT_TRUE(file) << SAMPLE_INI;
  // The extra parentheses around the first argument keep the line from being parsed as the
  // declaration of a function.
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(SettingsWarnings(text), std::vector<std::string>{});
}


// A log whose pools' section is as the proxy writes it: Peds full, its intelligence nearly, a push
// of one byte full, streaming memory nearly full, the rest with room or not found.
const std::string kLogOfAGame =
    "ridgemark-proxy: what happened at start-up\r\n"
    "\r\nThe game ended.\r\n"
    "Pool use in this game (the most slots in use at once of those the game was started with, and "
    "when, after the first frame):\r\n"
    "  PtrNode Singles: not found (0xB74484 held 0x00000000, not the address of a pool)\r\n"
    "  Peds: 140 of 140 (100%) at 0:12:05 - full: raise Peds\r\n"
    "  Vehicles: 110 of 110 (100%) at 0:02:00 - full: raise Vehicles\r\n"
    "  Buildings: 11570 of 13000 (89%) at 0:03:00\r\n"
    "  Dummys: 2300 of 2500 (92%) at 0:03:00 - nearly full\r\n"
    "  Ped intelligence: 139 of 140 (99%) at 0:12:00 - nearly full\r\n"
    "  Streaming memory: 47.5 MB of 50.0 MB (95%) at 0:01:00 - nearly full\r\n"
    "Full at least once: Peds, Vehicles. A pool that reaches its count is, more often than not, "
    "what crashed the game.\r\n";

// The suggestions follow the order of the log's lines. Twice the peak gives 2 * 140 = 280, 2 *
// 2300 = 4600 and 2 * 47.5 = 95; Vehicles would get 220 but stops at 127, the most a signed byte
// holds. Buildings at 89% gets no advice, and neither does Ped intelligence, although its line
// says nearly full.
TEST(LogAdvice, SuggestsTwiceThePeakForEveryPoolFullOrNearlyFull) {
  const std::vector<std::string> expected = {
      "Peds was full in the last game (140 of 140 slots in use at the most): "
      "set Peds=280 in [DYNAMIC LIMITS]",
      "Vehicles was full in the last game (110 of 110 slots in use at the most): set Vehicles=127 "
      "in [DYNAMIC LIMITS] (the most this key can carry)",
      "Dummys was nearly full in the last game (2300 of 2500 slots in use at the most): set "
      "Dummys=4600 in [DYNAMIC LIMITS]",
      "Streaming memory was nearly full in the last game (47.5 MB of 50.0 MB at the most): set "
      "Streaming Memory=95 in [DYNAMIC LIMITS]",
  };
  // The text appended in the next check holds a later section where Peds is at 3 of 140, and that
  // silences the full pools of the first one.
  EXPECT_EQ(LogSuggestions(kLogOfAGame), expected);
  // Only the last section counts; a log without one, or with nothing full, suggests nothing.
  EXPECT_EQ(LogSuggestions(kLogOfAGame + "Pool use in this game (...):\r\n  Peds: 3 of 140 (2%) at 0:00:01\r\n"),
            std::vector<std::string>{});
  EXPECT_EQ(LogSuggestions("ridgemark-proxy: what happened at start-up\r\n"), std::vector<std::string>{});
  // Lines cut short are passed over.
  EXPECT_EQ(LogSuggestions("Pool use in this game (\n  Peds: 140 of - full: raise Peds\n  Peds: 14"),
            std::vector<std::string>{});
}

// The bound lies at 1024 MB: 1024 itself passes and 0x401, which is 1025, is warned about, so
// hexadecimal values are judged too. 5000 MB cut to 32 bits of bytes leaves 5000 - 4096 = 904 MB.
TEST(LogAdvice, WarnsAboutStreamingMemoryBeyondWhatTheGameCanMap) {
  // The second member says whether exactly one warning is expected. In the row with two sections
  // of one name the 512 of the first counts.
  const std::pair<const char*, bool> cases[] = {
      {"[DYNAMIC LIMITS]\nStreaming Memory=2048\n", true},
      {"[DYNAMIC LIMITS]\nStreaming Memory=0x401\n", true},
      {"[DYNAMIC LIMITS]\nStreaming Memory=1024\n", false},
      {"[DYNAMIC LIMITS]\nStreaming Memory=5000\n", false},  // cut to 32 bits: warned of elsewhere
      {"[MISC]\nStreaming Memory=2048\n", false},
      {"[DYNAMIC LIMITS]\nStreaming Memory=512\n[DYNAMIC LIMITS]\nStreaming Memory=2048\n", false},  // not read
      {"", false},
  };
  for (auto [ini, warns] : cases) {
    const std::vector<std::string> w = StreamingWarnings(ini);
    EXPECT_EQ(w.size(), warns ? 1u : 0u) << ini;
    // EXPECT_EQ above does not stop the test, so the list is checked for being empty before w[0]
    // is read.
    if (warns && !w.empty()) {
      EXPECT_NE(w[0].find("more than a 32-bit game can map"), std::string::npos) << w[0];
    }
  }
}

// Runs the checker on a file with the given text; its output and exit code.
struct CheckRun {
  // Standard output and standard error together, in one text.
  std::string output;
  // The program's exit code, or -1 when no pipe could be opened or the command did not exit
  // normally.
  int code;
};
// The name "missing.ini" with an empty text asks for a file that does not exist; an empty text
// under another name still creates an empty file.
CheckRun Check(const std::string& ini, const std::string& name = "brevanth-check-test.ini") {
  const std::string path = testing::TempDir() + name;
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before the checker opens it.
  if (!ini.empty() || name != "missing.ini") std::ofstream(path, std::ios::binary) << ini;
  // Deletes what an earlier run may have left, so that the file is truly absent.
  if (name == "missing.ini") std::remove(path.c_str());
  // The quotes keep a path with spaces in one piece. popen passes on standard output alone, so
  // 2>&1 is needed to catch messages on standard error.
  const std::string command = std::string("\"") + BREVANTH_CHECK + "\" \"" + path + "\" 2>&1";
  CheckRun run{"", -1};
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    // A line longer than 511 characters comes in several pieces, which are appended one after
    // another, so nothing is lost.
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    // pclose waits for the command to end and returns a wait status, from which the exit code
    // still has to be extracted.
    const int status = pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::remove(path.c_str());
  return run;
}

// Fixes the three exit codes that a calling script can rely on: 0 without warnings, 1 with
// warnings, 2 when the file cannot be read.
TEST(BrevanthCheck, PrintsTheWarningsAndExitsNonZero) {
  // Two mistakes in two sections: both must be printed, so the checker may not stop at the first.
  const CheckRun bad = Check("[DYNAMIC LIMITS]\nVehicles=300\n[MISC]\nPeds=2\n");
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.output.find("line 2: [DYNAMIC LIMITS] Vehicles=300: written as one signed byte (-128 to 127), so the "
                            "game gets 44\n"),
            std::string::npos)
      << bad.output;
  EXPECT_NE(bad.output.find("line 4: [MISC] Peds=2: this key belongs in [DYNAMIC LIMITS]"), std::string::npos)
      << bad.output;

  const CheckRun good = Check("[DYNAMIC LIMITS]\nVehicles=100\n");
  EXPECT_EQ(good.code, 0);
  EXPECT_NE(good.output.find("no warnings"), std::string::npos) << good.output;

  const CheckRun missing = Check("", "missing.ini");
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.output.find("cannot read"), std::string::npos) << missing.output;
}

TEST(BrevanthCheck, LearnsFromTheLogBesideTheFile) {
  // Check writes its file to the same folder and passes no path of a log, so the checker has to
  // find this one by its name.
  const std::string log = testing::TempDir() + "brevanth.log";
  std::ofstream(log, std::ios::binary) << kLogOfAGame;
  const CheckRun run = Check("[DYNAMIC LIMITS]\nVehicles=100\nStreaming Memory=1536\n");
  // Removed before the assertions, so the log does not stay behind for other Check calls, whose
  // files lie in the same folder.
  std::remove(log.c_str());
  EXPECT_EQ(run.code, 1);
  // The file does not mention Peds, so this advice can come from the log alone; it is printed
  // after the log's path, not a line number.
  EXPECT_NE(run.output.find(log + ": Peds was full in the last game (140 of 140 slots in "
                                  "use at the most): set Peds=280 in [DYNAMIC LIMITS]\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("line 3: [DYNAMIC LIMITS] Streaming Memory=1536: more than a 32-bit game can map"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("no warnings"), std::string::npos) << run.output;
}

}  // namespace
