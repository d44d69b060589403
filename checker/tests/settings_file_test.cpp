// brevanth-check on settings files as players write and save them: the log beside them weighed
// against what they set now, the mistakes people make (each a warning with its line and what to
// write), UTF-16 and files that are no text, usage, and the exit code from the findings' kinds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "log_advice.h"
#include "proxy/check/settings_check.h"
#include "settings_file.h"

namespace {

std::vector<std::string> Texts(const std::vector<Finding>& findings) {
  std::vector<std::string> texts;
  for (const Finding& f : findings) texts.push_back(f.text);
  return texts;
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
  EXPECT_EQ(Texts(LogSuggestions(kLogOfAGame, "")), expected);
  for (const Finding& f : LogSuggestions(kLogOfAGame, "")) EXPECT_EQ(f.kind, FindingKind::Proposal) << f.text;
  // Only the last section counts; a log without one, or with nothing full, suggests nothing.
  EXPECT_EQ(Texts(LogSuggestions(kLogOfAGame + "Pool use in this game (...):\r\n  Peds: 3 of 140 (2%) at 0:00:01\r\n", "")),
            std::vector<std::string>{});
  EXPECT_EQ(Texts(LogSuggestions("ridgemark-proxy: what happened at start-up\r\n", "")), std::vector<std::string>{});
  // A pool that could not be read at the crash is judged by the peak seen before it.
  EXPECT_EQ(Texts(LogSuggestions("Pool use in this game (...):\r\n  Vehicles: could not be read at the crash (peak "
                                 "110 of 110 at 0:02:00) - full: raise Vehicles\r\n",
                                 "")),
            std::vector<std::string>{expected[1]});
  // Lines cut short are passed over.
  EXPECT_EQ(Texts(LogSuggestions("Pool use in this game (\n  Peds: 140 of - full: raise Peds\n  Peds: 14", "")),
            std::vector<std::string>{});
}

// The log is older than the settings when they already set what it asks for: that is said, and it
// is no proposal; a value above what the log needed is never advised down.
TEST(LogAdvice, KnowsTheValueInForceNow) {
  const struct {
    const char* ini;
    const char* key;       // whose finding is looked at
    FindingKind kind;
    const char* text;      // in the finding
  } cases[] = {
      {"", "Peds", FindingKind::Proposal, "set Peds=280 in [DYNAMIC LIMITS]"},
      {"[DYNAMIC LIMITS]\nPeds=200\n", "Peds", FindingKind::Proposal, "set Peds=280 in [DYNAMIC LIMITS]"},
      {"[DYNAMIC LIMITS]\nPeds=280\n", "Peds", FindingKind::Information,
       "Peds=280 is set; the log is from a game before that: start the game once more to see if it is enough"},
      {"[DYNAMIC LIMITS]\nPeds=500\n", "Peds", FindingKind::Information, "Peds=500 is set; the log is from a game"},
      {"[DYNAMIC LIMITS]\nPeds=0x1F4\n", "Peds", FindingKind::Information, "Peds=500 is set"},
      // Only the line the proxy reads counts.
      {"[DYNAMIC LIMITS]\nPeds=100\nPeds=500\n", "Peds", FindingKind::Proposal, "set Peds=280"},
      {"[MISC]\nPeds=500\n", "Peds", FindingKind::Proposal, "set Peds=280"},
      // What the game gets is what counts: 300 gives the game 44 of a key of one byte.
      {"[DYNAMIC LIMITS]\nVehicles=300\n", "Vehicles was", FindingKind::Proposal, "set Vehicles=127"},
      {"[DYNAMIC LIMITS]\nVehicles=127\n", "Vehicles was", FindingKind::Information, "Vehicles=127 is set"},
      {"[DYNAMIC LIMITS]\nStreaming Memory=128\n", "Streaming", FindingKind::Information, "Streaming Memory=128 is set"},
      {"[DYNAMIC LIMITS]\nStreaming Memory=4096\n", "Streaming", FindingKind::Proposal, "set Streaming Memory=95"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    bool seen = false;
    for (const Finding& f : LogSuggestions(kLogOfAGame, c.ini)) {
      if (f.text.rfind(c.key, 0) != 0) continue;
      seen = true;
      EXPECT_EQ(f.kind, c.kind) << f.text;
      EXPECT_NE(f.text.find(c.text), std::string::npos) << f.text;
    }
    EXPECT_TRUE(seen) << c.key;
  }
  // A key at the most it carries, full in a game started with it: no value to propose.
  const std::vector<Finding> top = LogSuggestions(
      "Pool use in this game (x):\n  Vehicles: 127 of 127 (100%) at 0:02:00 - full: raise Vehicles\n",
      "[DYNAMIC LIMITS]\nVehicles=127\n");
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].kind, FindingKind::Warning);
  EXPECT_NE(top[0].text.find("already carries the most it can (127)"), std::string::npos) << top[0].text;
}

// Runs the checker on a file with the given text; its output and exit code.
struct CheckRun {
  std::string output;
  int code;
};
// The checker with one argument, as given to the shell (quoted by the caller where needed).
CheckRun CheckWith(const std::string& argument) {
  const std::string command = "timeout 60 \"" + std::string(BREVANTH_CHECK) + "\" " + argument + " 2>&1";
  CheckRun run{"", -1};
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    const int status = pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return run;
}

CheckRun Check(const std::string& ini, const std::string& name = "brevanth-check-test.ini") {
  const std::string path = testing::TempDir() + name;
  if (!ini.empty() || name != "missing.ini") std::ofstream(path, std::ios::binary) << ini;
  if (name == "missing.ini") std::remove(path.c_str());
  const CheckRun run = CheckWith("\"" + path + "\"");
  std::remove(path.c_str());
  return run;
}

TEST(BrevanthCheck, PrintsTheWarningsAndExitsNonZero) {
  const CheckRun bad = Check("[DYNAMIC LIMITS]\nVehicles=300\n[MISC]\nPeds=2\n");
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.output.find("line 2: [DYNAMIC LIMITS] Vehicles=300: written as one signed byte (-128 to 127), so the "
                            "game gets 44; write 127 or less\n"),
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
  const std::string log = testing::TempDir() + "brevanth.log";
  std::ofstream(log, std::ios::binary) << kLogOfAGame;
  const CheckRun run = Check("[DYNAMIC LIMITS]\nVehicles=100\nStreaming Memory=1536\n");
  std::remove(log.c_str());
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.output.find(log + ": Peds was full in the last game (140 of 140 slots in "
                                  "use at the most): set Peds=280 in [DYNAMIC LIMITS]\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("line 3: [DYNAMIC LIMITS] Streaming Memory=1536: more than a 32-bit game can map"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("no warnings"), std::string::npos) << run.output;
}

// UTF-16 as Notepad's "Unicode" saves it: little-endian, with or without its mark.
std::string Utf16(const std::string& text, bool mark, bool bigEndian = false) {
  std::string out = mark ? (bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) : std::string();
  for (char c : text) {
    out += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
  }
  return out;
}

// The mistakes people make, through the program: the input, a finding it must print (escaped, as
// printed), and the exit code.
struct MistakeCase {
  const char* what;
  std::string ini;
  std::string finding;  // empty: "no warnings"
  int code;
};

const MistakeCase kMistakes[] = {
    {"no \"=\"", "[DYNAMIC LIMITS]\r\nPeds 200\r\n",
     "line 2: [DYNAMIC LIMITS] Peds 200: a line without \"=\" is not read, so this changes nothing; write Peds=200", 1},
    {"a colon for \"=\"", "[DYNAMIC LIMITS]\r\nPeds: 200\r\n",
     "line 2: [DYNAMIC LIMITS] Peds: 200: a line without \"=\" is not read, so this changes nothing; write Peds=200", 1},
    {"no \"=\", the longer of two keys", "[DYNAMIC LIMITS]\nQuadTreeNodes2 100\nStreaming Memory 256\n",
     "line 3: [DYNAMIC LIMITS] Streaming Memory 256: a line without \"=\" is not read, so this changes nothing; write "
     "Streaming Memory=256", 1},
    {"a line without \"=\" that names no key is no mistake of this kind", "[DYNAMIC LIMITS]\nPedestrians 200\n", "", 0},
    {"0", "[DYNAMIC LIMITS]\nPeds=0\n",
     "line 2: [DYNAMIC LIMITS] Peds=0: the game gets 0 and has room for none; write 1 or more, or leave the key empty "
     "for the game's own size", 1},
    {"below 0", "[DYNAMIC LIMITS]\nBuildings=-1\n",
     "line 2: [DYNAMIC LIMITS] Buildings=-1: a negative number of things; the game gets -1; write 1 or more", 1},
    {"a static limit at 0", "[STATIC LIMITS]\nMarkers=0\n",
     "line 2: [STATIC LIMITS] Markers=0: must be 1 or more; nothing is written for this key", 1},
    {"overflow of one byte, with what to write", "[DYNAMIC LIMITS]\nVehicles=300\n",
     "line 2: [DYNAMIC LIMITS] Vehicles=300: written as one signed byte (-128 to 127), so the game gets 44; write 127 "
     "or less", 1},
    {"overflow of 32 bits", "[DYNAMIC LIMITS]\nObjects=3000000000\n",
     "Objects=3000000000: too large for a 32-bit number; the proxy reads it as -1294967296; write 2147483647 or less",
     1},
    {"no number: the key and value, and the number used instead", "[DYNAMIC LIMITS]\nBuildings=13000\nIPL Files=lots\n",
     "line 3: [DYNAMIC LIMITS] IPL Files=lots: \"lots\" is not a number, so the proxy uses the number of the key it "
     "read before this one (Buildings=13000) instead; write a whole number after IPL Files=", 1},
    {"no number, none before it", "[DYNAMIC LIMITS]\nBuildings=many\n",
     "Buildings=many: \"many\" is not a number, so the proxy uses 0 (no key read before it holds a number) instead", 1},
    {"Streaming Memory at 1024", "[DYNAMIC LIMITS]\nStreaming Memory=1024\n", "", 0},
    {"Streaming Memory at 1025", "[DYNAMIC LIMITS]\nStreaming Memory=1025\n",
     "Streaming Memory=1025: more than a 32-bit game can map. The game has 2048 MB of addresses in all, shared with its "
     "code, models, textures and the graphics driver, and crashes when streaming grows past about 1 GB; use 1024 or "
     "less", 1},
    {"Streaming Memory at 2048: 2048 MB, not negative", "[DYNAMIC LIMITS]\nStreaming Memory=2048\n",
     "Streaming Memory=2048: more than a 32-bit game can map", 1},
    {"Streaming Memory at 4095", "[DYNAMIC LIMITS]\nStreaming Memory=4095\n", "; use 1024 or less", 1},
    {"Streaming Memory at 4096: 0 MB, and the same advice", "[DYNAMIC LIMITS]\nStreaming Memory=4096\n",
     "Streaming Memory=4096: written as a 32-bit number of bytes (1048576 for each), so the game gets 0; more than a "
     "32-bit game can map", 1},
    {"Streaming Memory at 5000", "[DYNAMIC LIMITS]\nStreaming Memory=5000\n",
     "so the game gets 904; more than a 32-bit game can map. The game has 2048 MB of addresses in all, shared with "
     "its code, models, textures and the graphics driver, and crashes when streaming grows past about 1 GB; use 1024 "
     "or less", 1},
    {"UTF-16 with its mark", Utf16("[DYNAMIC LIMITS]\r\nPeds=200\r\nVehicles=300\r\n", true),
     "line 3: [DYNAMIC LIMITS] Vehicles=300: written as one signed byte", 1},
    {"UTF-16 with its mark, nothing wrong", Utf16("[DYNAMIC LIMITS]\r\nPeds=200\r\n", true), "", 0},
    {"UTF-16 big-endian with its mark", Utf16("[DYNAMIC LIMITS]\r\nVehicles=300\r\n", true, true),
     "line 2: [DYNAMIC LIMITS] Vehicles=300: written as one signed byte", 1},
    {"UTF-16 without its mark", Utf16("[DYNAMIC LIMITS]\r\nVehicles=300\r\n", false),
     "saved as UTF-16 text without the mark at its start that tells Windows so", 1},
    {"UTF-16 without its mark: its lines are still read", Utf16("[DYNAMIC LIMITS]\r\nVehicles=300\r\n", false),
     "line 2: [DYNAMIC LIMITS] Vehicles=300: written as one signed byte", 1},
    {"a line of bytes above 127 and control characters, escaped", "[DYNAMIC LIMITS]\n\xD0\x9A\x01=1\n",
     "line 2: [DYNAMIC LIMITS] \\xd0\\x9a\\x01=1: [DYNAMIC LIMITS] has no key of this name", 1},
};

TEST(BrevanthCheck, TheMistakesPeopleMake) {
  for (const MistakeCase& c : kMistakes) {
    const CheckRun run = Check(c.ini);
    SCOPED_TRACE(std::string(c.what) + "\n" + run.output);
    EXPECT_EQ(run.code, c.code);
    if (c.finding.empty()) {
      EXPECT_NE(run.output.find(": no warnings\n"), std::string::npos);
    } else {
      EXPECT_NE(run.output.find(c.finding), std::string::npos) << c.finding;
    }
    // Every "so the game gets N" comes with what to write instead.
    for (size_t at = run.output.find("so the game gets"); at != std::string::npos;
         at = run.output.find("so the game gets", at + 1)) {
      const std::string line = run.output.substr(at, run.output.find('\n', at) - at);
      EXPECT_TRUE(line.find("; write ") != std::string::npos || line.find("; use ") != std::string::npos) << line;
    }
  }
}

// The sample file, the checker and the README say the same of Streaming Memory.
TEST(BrevanthCheck, SampleAndReadmeAgreeOnStreamingMemory) {
  std::ifstream sample(SAMPLE_INI, std::ios::binary), readme(README, std::ios::binary);
  const std::string sampleText((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
  const std::string readmeText((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
  const std::string said = "1 to " + std::to_string(kMappableStreamingMegabytes);
  EXPECT_NE(sampleText.find("Memory for streamed models, in megabytes (" + said), std::string::npos);
  EXPECT_NE(readmeText.find("`Streaming Memory` is in megabytes, " + said), std::string::npos);
  EXPECT_EQ(sampleText.find("4095"), std::string::npos);
  // The checker warns at every value above it, and at none from 1 to it.
  for (int megabytes : {1, 256, kMappableStreamingMegabytes, kMappableStreamingMegabytes + 1, 2048, 4095, 4096, 5000,
                        8192, 100000}) {
    const std::vector<SettingWarning> w =
        CheckSettings("[DYNAMIC LIMITS]\nStreaming Memory=" + std::to_string(megabytes) + "\n");
    SCOPED_TRACE(megabytes);
    if (megabytes <= kMappableStreamingMegabytes) {
      EXPECT_TRUE(w.empty());
    } else {
      ASSERT_EQ(w.size(), 1u);
      EXPECT_NE(w[0].what.find("; use " + std::to_string(kMappableStreamingMegabytes) + " or less"), std::string::npos)
          << w[0].what;
    }
  }
}

// An executable named by mistake: one finding, with at most one line of its bytes, escaped.
TEST(BrevanthCheck, AFileThatIsNoText) {
  std::string exe = "MZ\x90";
  exe += std::string("\0\x03\0\0\0\x04\0\0\0\xFF\xFF\0\0", 14);
  for (int i = 0; i < 20000; ++i) exe += static_cast<char>((i * 7919) & 0xFF);
  const CheckRun run = Check(exe, "gta_sa.exe");
  EXPECT_EQ(run.code, 1) << run.output;
  size_t lines = 0;
  for (char c : run.output) lines += c == '\n';
  EXPECT_EQ(lines, 1u) << run.output;
  EXPECT_NE(run.output.find("gta_sa.exe: not a text file, so the proxy reads no settings from it (it begins: "
                            "MZ\\x90\\x00\\x03\\x00"),
            std::string::npos)
      << run.output;
  EXPECT_LT(run.output.size(), 400u) << run.output;
  for (char c : run.output) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << run.output;
}

TEST(BrevanthCheck, UsageOnEveryWayOfAskingForIt) {
  for (const char* ask : {"--help", "-h", "/?"}) {
    const CheckRun run = CheckWith(ask);
    EXPECT_EQ(run.code, 0) << ask << "\n" << run.output;
    EXPECT_EQ(run.output.find("Usage: brevanth-check path/to/brevanth.ini\n"), 0u) << ask << "\n" << run.output;
  }
}

// A named pipe given as the settings file, or lying where brevanth.log would be: a finding or
// nothing, never a wait for a writer that never comes.
TEST(BrevanthCheck, ANamedPipeIsNoFileToWaitFor) {
  const std::string fifo = testing::TempDir() + "brevanth-check-pipe.ini";
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const CheckRun piped = CheckWith("\"" + fifo + "\"");
  std::remove(fifo.c_str());
  EXPECT_EQ(piped.code, 2) << piped.output;
  EXPECT_NE(piped.output.find("it is a named pipe, not a file"), std::string::npos) << piped.output;

  const std::string log = testing::TempDir() + "brevanth.log";
  std::remove(log.c_str());
  ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
  const CheckRun run = Check("[DYNAMIC LIMITS]\nVehicles=100\n");
  std::remove(log.c_str());
  EXPECT_EQ(run.code, 0) << run.output;
}

}  // namespace
