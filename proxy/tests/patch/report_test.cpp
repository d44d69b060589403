// brevanth.log: what each key read did, the warnings about the settings file and the memory
// obtained, written through the same report routine as the debug output.
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "check/settings_check.h"
#include "fixture.h"
#include "kit_version.h"
#include "limits/limits.h"
#include "patch/report.h"
#include "tweaks/tweaks.h"

namespace patchtest {
namespace {

class StartupLog : public GameTest {
 protected:
  std::string LogFile() const { return folder_ + "/brevanth.log"; }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // A start-up of the given steps, as the proxy runs them, with the settings text written first.
  bool Start(const std::string& ini, std::initializer_list<std::pair<void (*)(), const char*>> steps) {
    WriteIni(ini);
    BeginLog();
    for (const auto& step : steps) {
      step.first();
      ReportStepDone(step.second);
    }
    return FinishLog(SettingsWarnings(ini));
  }

  void TearDown() override {
    std::remove(LogFile().c_str());
    GameTest::TearDown();
  }
};

TEST_F(StartupLog, TellsEachKeyItsValueWhatWasWrittenAndWhy) {
  GameVersion = kUnknownBuild;
  const std::string ini =
      "[DYNAMIC LIMITS]\r\n"
      "Peds=200\r\n"
      "Vehicles=300\r\n"
      "IPL Files=0x100\r\n"
      "Stunt Jumps=50\r\n"
      "Patrol Routes=5\r\n"
      "Ped=7\r\n"
      "[MISC]\r\n"
      "Enable Ads=1\r\n"
      "[SOUND]\r\n"
      "Volume=2\r\n";
  ASSERT_TRUE(Start(ini, {{ApplyDynamicLimits, "[DYNAMIC LIMITS]"},
                          {ApplyMisc, "[MISC]"},
                          {WriteFixedPatch, "Written at every start"}}));
  const std::string log = Read(LogFile());
  EXPECT_EQ(log, LogText());
  // The first line names the kit's version, the one in the file properties.
  EXPECT_EQ(log.rfind("ridgemark-proxy " KIT_VERSION ": what happened at start-up\r\n", 0), 0u) << log;
  const char* expected[] = {
      "Game build: not recognised",
      "Settings: " ,
      "\r\n[DYNAMIC LIMITS] Peds = 200 (value 200): 2 sites, 10 bytes written\r\n",
      "\r\n[DYNAMIC LIMITS] Vehicles = 300 (value 300): 1 site, 2 bytes written\r\n",
      // the count, and the address of the new table stored in the game's data
      "\r\n[DYNAMIC LIMITS] IPL Files = 0x100 (value 256): 2 sites, 9 bytes written\r\n",
      "\r\n[DYNAMIC LIMITS] Stunt Jumps = 50 (value 50): nothing written\r\n"
      "    Stunt Jumps: game build not recognised, nothing written\r\n",
      "\r\n[DYNAMIC LIMITS] Patrol Routes = 5 (value 5): nothing written\r\n"
      "    Patrol Routes is not supported on these builds of the game, nothing written\r\n",
      "\r\n[MISC] Enable Ads = 1 (value 1): nothing written\r\n"
      "    this key acts only when it is 0; nothing written\r\n",
      "\r\nWritten at every start: 1 site, 3 bytes written\r\n",
      "\r\nWarnings about brevanth.ini:\r\n"
      "  line 3: [DYNAMIC LIMITS] Vehicles=300: written as one signed byte (-128 to 127), so the game gets 44; "
      "write 127 or less\r\n"
      "  line 7: [DYNAMIC LIMITS] Ped=7: [DYNAMIC LIMITS] has no key of this name; it changes nothing (did you mean "
      "\"Peds\"?)\r\n"
      "  line 10: [SOUND]: the proxy reads no section of this name; its keys change nothing\r\n",
      "\r\nMemory obtained: 260 bytes\r\n",
  };
  for (const char* line : expected) EXPECT_NE(log.find(line), std::string::npos) << line << "\n---\n" << log;
  // A key without text is not in the log.
  EXPECT_EQ(log.find("Buildings"), std::string::npos) << log;
  // The debug output says what it always said, no more.
  EXPECT_EQ(TwinDebugTexts(), (std::vector<std::string>{
                                  "PROXYDLL: Stunt Jumps: game build not recognised, nothing written\r\n",
                                  "PROXYDLL: Patrol Routes is not supported on these builds of the game, nothing written\r\n"}));
}

TEST_F(StartupLog, AFailedAllocationAndAReportAfterStartUp) {
  TwinFailAllocations(true);
  ASSERT_TRUE(Start("[DYNAMIC LIMITS]\nIPL Files=100\n", {{ApplyDynamicLimits, "[DYNAMIC LIMITS]"}}));
  TwinFailAllocations(false);
  EXPECT_NE(LogText().find("[DYNAMIC LIMITS] IPL Files = 100 (value 100): nothing written\r\n"
                           "    IPL Files: no memory block for this count, the key is not applied\r\n"),
            std::string::npos)
      << LogText();
  EXPECT_NE(LogText().find("Warnings about brevanth.ini: none\r\n"), std::string::npos) << LogText();
  EXPECT_NE(LogText().find("Memory obtained: 0 bytes\r\n"), std::string::npos) << LogText();
  // Something said later in the game's life is added to the end of the file.
  Report("Library", ": the system's d3d9.dll is used");
  const std::string log = Read(LogFile());
  const std::string end = "Memory obtained: 0 bytes\r\nLibrary: the system's d3d9.dll is used\r\n";
  ASSERT_GE(log.size(), end.size());
  EXPECT_EQ(log.substr(log.size() - end.size()), end);
}

TEST_F(StartupLog, AFolderThatCannotBeWrittenGetsNoLogAndNothingElseChanges) {
  WriteIni("[DYNAMIC LIMITS]\nPeds=200\n");
  // A folder in the log's place: no file of that name can be written, whoever runs the test.
  ASSERT_EQ(mkdir(LogFile().c_str(), 0700), 0);
  BeginLog();
  ApplyDynamicLimits();
  ReportStepDone("[DYNAMIC LIMITS]");
  EXPECT_FALSE(FinishLog({}));
  Report("Library", ": said after start-up");  // nor does a later report fail
  EXPECT_EQ(rmdir(LogFile().c_str()), 0);
  ExpectGame({{0x550FF1, {0x68, 0xC8, 0x00, 0x00, 0x00}}, {0x551282, {0x68, 0xC8, 0x00, 0x00, 0x00}}});
  // Without a folder for brevanth.ini there is no place for the log either.
  TwinSetModuleFileName("");
  BuildLimitsFile(nullptr);
  BeginLog();
  EXPECT_TRUE(LogPath().empty());
  EXPECT_FALSE(FinishLog({}));
}

}  // namespace
}  // namespace patchtest
