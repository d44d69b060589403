// i386 Linux: the start-up is linked in and runs against the POSIX twin of the patch layer's platform calls.
// Besides the shared scenarios: allocation failures, the unsupported build (in a forked child) and
// the settings reader.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "expected_image.h"
#include "game_image.h"
#include "platform/platform_posix.h"
#include "plugin_fixture.h"
#include "settings.h"
#include "tolvane.h"

namespace plugintest {

// The start-up code stays in the process between tests, so its static area and the platform twin
// are reset first; otherwise one test's tables and messages would carry over. There is no load
// step that could fail, hence the constant result.
bool StartPlugin() {
  std::memset(&tolvane::Slots, 0, sizeof tolvane::Slots);
  TwinReset();
  tolvane::RunStartup();
  return true;
}

// Linked-in code cannot be unloaded; the next StartPlugin does the resetting.
void StopPlugin() {}

namespace {

// The first 0x1000 bytes of the image, which include the build byte. CompareGame does not look at
// them, so tests that expect no writes compare them separately.
std::vector<uint8_t> Header() { return testground::Read(testground::kImageBase, 0x1000); }

// Prepares the image and the twin but does not start the plug-in or change the folder, so each
// test can arrange its own conditions before calling the code.
class Direct : public ::testing::Test {
 protected:
  void SetUp() override {
    TwinReset();
    ASSERT_TRUE(testground::PrepareGameImage());
    testground::FillGame(kFill);
    *testground::At(kBuildByte) = 0xCA;
  }
};

TEST_F(Plugin, OperandsNameThePluginsOwnStaticAreaKeywordAndLoader) {
  Start();
  const Written& w = written_;
  // Being linked together with the plug-in, this build can compare the operands with the real
  // symbols, where the shared scenarios see only addresses.
  EXPECT_EQ(w.s, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&tolvane::Slots)));
  EXPECT_EQ(w.s + 1600, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tolvane::Slots.SlotRecords)));
  EXPECT_EQ(w.keyword, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tolvane::ImgListKeyword)));
  EXPECT_EQ(w.loader, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&ImgListLoader)));
  EXPECT_TRUE(TwinMessages().empty());
}

TEST_F(Direct, NopFillWritesExactlyCountBytes) {
  // 255 bytes must end exactly at 0x6000FF. The call with a count of zero has no entry in the
  // expected map, so a single byte written at 0x700000 would be reported.
  tolvane::NopFill(0x600000, 255);
  tolvane::NopFill(0x700000, 0);
  std::map<uint32_t, uint8_t> expected;
  for (uint32_t i = 0; i < 255; ++i) expected[0x600000 + i] = 0x90;
  EXPECT_EQ(CompareGame(expected), "");
}

// Either allocation failing leaves the game as it was, even with the switch on.
class AllocationFails : public Direct, public ::testing::WithParamInterface<int> {};

TEST_P(AllocationFails, NothingIsWritten) {
  // mkdtemp replaces the six X's in place, so this has to be a writable array.
  char folder[] = "/tmp/tolvane-allocXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string ini = std::string(folder) + "/IMG_Manager.ini";
  FILE* f = std::fopen(ini.c_str(), "w");
  // The switch is on so that a start-up which blanked the archive code before checking its
  // allocations would be caught.
  std::fputs("[MAIN]\nDisableLoadingOfHardcodedImgArchives=1\n", f);
  std::fclose(f);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(folder), 0);

  const std::vector<uint8_t> header = Header();
  std::memset(&tolvane::Slots, 0, sizeof tolvane::Slots);
  // The parameter, 1 or 2, selects which allocation fails.
  TwinFailAllocationNumber(GetParam());
  tolvane::RunStartup();

  // Checked without aborting the test, so that the file and the folder are removed even if this
  // fails.
  EXPECT_EQ(chdir(previous), 0);
  std::remove(ini.c_str());
  rmdir(folder);
  // Both allocations are attempted, even when the first one fails.
  EXPECT_EQ(TwinAllocations().size(), 2u);
  // With an empty map every byte of the range must still be filler.
  EXPECT_EQ(CompareGame({}), "");
  EXPECT_EQ(Header(), header);
  EXPECT_TRUE(TwinMessages().empty());
}

INSTANTIATE_TEST_SUITE_P(FirstOrSecond, AllocationFails, ::testing::Values(1, 2));

// Another build byte: the message, exit code 0, and not one byte written. Runs in a forked child,
// whose end the twin reports through a pipe.
class UnsupportedBuild : public Direct, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(UnsupportedBuild, ShowsTheMessageAndEndsWithCodeZeroWritingNothing) {
  *testground::At(kBuildByte) = GetParam();
  const std::vector<uint8_t> header = Header();
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // The start-up ends its process on an unsupported build, so it runs in a child, which works on
  // its own copy of the image.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    // Runs in the child at the moment the start-up asks to end. The image has to be examined here,
    // because the parent cannot see the child's memory.
    TwinOnExit([&](uint32_t code) {
      std::string report;
      for (const TwinMessage& m : TwinMessages()) report += "caption=" + m.caption + "\ntext=" + m.text + "\n";
      const bool untouched = CompareGame({}) == "" && Header() == header;
      report += "end=" + std::to_string(code) + (untouched ? " untouched" : " written") + "\n";
      (void)!write(pipeFds[1], report.data(), report.size());
    });
    tolvane::RunStartup();
    // Reached only if the start-up returns; the extra text and exit code 7 then fail the checks in
    // the parent. _exit avoids running the test program's own exit handlers a second time.
    const char returned[] = "returned\n";
    (void)!write(pipeFds[1], returned, sizeof returned - 1);
    _exit(7);
  }
  // While the parent held a write end open, the read loop below would never see the end of the
  // pipe.
  close(pipeFds[1]);
  std::string report;
  char buffer[512];
  // A read may deliver only part of the report, so pieces are appended until it returns 0. Waiting
  // for the child comes afterwards, so that it cannot block on a full pipe.
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(report,
            "caption=Tolvane 3.0\n"
            "text=Sorry, but this version of gta_sa.exe is not supported\r"
            "Supported EXE:\r"
            "\r"
            "1. GTA San Andreas v1.0 [US]\r"
            "     14 383 616 bytes\r\n"
            "end=0 untouched\n");
}

// 0xC9 and 0xCB are the neighbours of the supported 0xCA; 0x00 and 0xFF are the ends of the range.
INSTANTIATE_TEST_SUITE_P(BuildBytes, UnsupportedBuild, ::testing::Values(0x00, 0xC9, 0xCB, 0xFF));

// ---- The settings reader ----------------------------------------------------------------------

struct NumberCase {
  const char* text;
  bool isNumber;
  // Compared only when isNumber is true.
  int32_t value;
};

TEST(IniNumbers, DecimalOrHexadecimalWithin32Bits) {
  // Decimal text must fit a signed 32-bit number, so 2147483648 is refused, while hexadecimal may
  // use all 32 bits and 0xFFFFFFFF becomes -1. A prefix or sign without digits, or anything after
  // the digits, makes it no number.
  const NumberCase cases[] = {
      {"0", true, 0},           {"1", true, 1},
      {"256", true, 256},       {"-1", true, -1},
      {"+7", true, 7},          {"0x10", true, 16},
      {"0XfF", true, 255},      {"0xFFFFFFFF", true, -1},
      {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0}, {"0x100000000", false, 0},
      {"", false, 0},           {"0x", false, 0},
      {"-", false, 0},          {"12abc", false, 0},
      {"1 2", false, 0},        {"0x1g", false, 0},
      {"abc", false, 0},        {"99999999999999999999", false, 0},
  };
  for (const NumberCase& c : cases) {
    // No case expects 12345, so a success that stores nothing is noticed.
    int32_t value = 12345;
    EXPECT_EQ(tolvane::ParseIniInteger(c.text, value), c.isNumber) << c.text;
    if (c.isNumber) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

struct IniCase {
  const char* text;
  int32_t value;  // -99: the fallback
};

// Where the key stands is the patch layer's INI reader's concern; here, what makes its value a number.
TEST(IniFile, TheKeysValueAsANumberOrTheFallback) {
  // Quotes around a number are dropped, but a note after it is part of the value and makes it no
  // number. With two [MAIN] sections only the first is searched, so Key=3 in the second gives the
  // fallback.
  const IniCase cases[] = {
      {"[MAIN]\nKey=5\n", 5},
      {"[ Main ]\r\n KEY = 0x10 \r\n", 16},
      {"[MAIN]\nKey=\"7\"\n", 7},
      {"[MAIN]\nKey=-3", -3},
      {"[MAIN]\nKey=1 ; note\n", -99},
      {"[MAIN]\nKey=\n", -99},
      {"[MAIN]\nKey=yes\n", -99},
      {"[MAIN]\nOther=1\n", -99},
      {"[MAIN]\nOther=1\n[MAIN]\nKey=3\n", -99},
      {"", -99},
  };
  for (const IniCase& c : cases) EXPECT_EQ(tolvane::ReadIniInteger(c.text, "MAIN", "Key", -99), c.value) << c.text;
}

}  // namespace
}  // namespace plugintest
