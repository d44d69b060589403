// LoadExtraPlacements in a folder of its own, with the stand-in interpreter at 0x469F00: which
// files are read, which lines become objects, and the exact commands they turn into.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "extras/extras.h"
#include "patch/patch.h"
#include "patch/report.h"
#include "game_image.h"
#include "platform/platform_posix.h"
#include "stand_in.h"

namespace {

using Texts = std::vector<std::string>;

// Runs each test in a new temporary folder made the working directory, since the manifest and the
// placement files are opened by relative name. A test writes its files, calls LoadExtraPlacements
// and compares the texts of the commands the planted interpreter recorded. The gate in the game
// image and the flag ExtrasLoaded decide whether a call does anything. Both outlive a test, so
// SetUp opens the one and clears the other, and a test that loads again must clear the flag
// itself.
class ExtraPlacements : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testground::PrepareGameImage());
    TwinReset();
    // The image must be prepared before this line and the next, since both write into it.
    standin::Plant();
    SetGate(1);
    // Left true by an earlier test, the flag would make LoadExtraPlacements place nothing here.
    ExtrasLoaded = false;
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    previous_ = here;
    // mkdtemp puts the folder's real name over the six X's, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/proxy-extras-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ASSERT_EQ(chdir(folder_.c_str()), 0);
  }

  void TearDown() override {
    // The folder is left before it is deleted; otherwise the next SetUp would ask getcwd for a
    // directory that is gone. Should SetUp have stopped before previous_ was filled, chdir("")
    // fails and the assertion returns before anything is deleted.
    ASSERT_EQ(chdir(previous_.c_str()), 0);
    std::string command = "rm -rf '" + folder_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // Writes the gate low byte first, as the game reads a 32-bit value: 0x100 becomes the bytes 00
  // 01 00 00.
  static void SetGate(uint32_t value) {
    testground::Write(kExtrasGateAddress, {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                                           uint8_t(value >> 24)});
  }

  // Replaces a file of the same name, which the tests use to change a file between two loads. A
  // failed assertion here ends only this helper, not the test that called it.
  static void WriteFile(const std::string& name, const std::string& text) {
    FILE* out = std::fopen(name.c_str(), "wb");
    ASSERT_NE(out, nullptr) << name;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }

  // The commands of one run with a manifest naming one placement file.
  static Texts RunPlacements(const std::string& placements) {
    // The texts returned are all those recorded since the last Plant, so a caller that runs this
    // repeatedly must plant again and clear ExtrasLoaded first.
    WriteFile("saex.dat", "IPL one.ipl\n");
    WriteFile("one.ipl", placements);
    LoadExtraPlacements();
    return standin::Texts();
  }

  // The working directory before the test, to which TearDown returns.
  std::string previous_;
  std::string folder_;
};

TEST_F(ExtraPlacements, WaitsForTheGateAndWorksThroughTheManifestOnce) {
  WriteFile("saex.dat", "IPL one.ipl\n");
  WriteFile("one.ipl", "100 0 1 2 3 4 5 6\n");
  SetGate(0);
  LoadExtraPlacements();
  LoadExtraPlacements();
  EXPECT_TRUE(standin::Texts().empty());
  // A shut gate must not count as done, or the objects would never appear once it opens.
  EXPECT_FALSE(ExtrasLoaded);

  // The low byte of 0x100 is zero: a check of one byte would take the gate for shut, so this shows
  // that the whole 32-bit value counts.
  SetGate(0x100);
  LoadExtraPlacements();
  EXPECT_EQ(standin::Texts(), (Texts{"029B 100 1 2 3 v0", "0453 1001 4 5 6"}));
  EXPECT_TRUE(ExtrasLoaded);

  // The model changes to 200 so that a second reading would show: two more commands would bring
  // the count to four.
  WriteFile("one.ipl", "200 0 1 2 3 4 5 6\n");
  LoadExtraPlacements();
  EXPECT_EQ(standin::Texts().size(), 2u) << "nothing more once loaded";
  EXPECT_TRUE(standin::GlobalsIntact());
}

TEST_F(ExtraPlacements, ManifestWithTwoFilesCommentsOtherTypesAndAMissingFile) {
  // The last line uses tabs and has no line break, and it follows a missing file, so it also shows
  // that a file that cannot be opened does not end the manifest.
  WriteFile("saex.dat",
            "# extra objects\n"
            "; IPL commented.ipl\n"
            "\n"
            "   \t\n"
            "# IPL also-commented.ipl and more words\n"
            "IPL first.ipl trailing words\n"
            "ipl lower.ipl\n"
            "IDE first.ipl\n"
            "IPL missing.ipl\n"
            "\tIPL\tsecond.ipl");
  // These files do exist: a line wrongly taken would place model 999 instead of passing for a
  // missing file.
  for (const char* never : {"commented.ipl", "also-commented.ipl", "lower.ipl"}) {
    WriteFile(never, "999 0 0 0 0 0 0 0\n");
  }
  // A second model of 0 means one object, created and then rotated. Two models give two objects at
  // the same place, joined by 0827 with both handles. Integers follow their prefix: 0x10 is 16 and
  // 010 is octal 8.
  WriteFile("first.ipl",
            "# model model x y z rx ry rz\n"
            "1234 0 1.0 -2.5 10 0 0 90\n"
            "0 55 1 1 1 1 1 1\n"
            ";0 0 0 0 0 0 0 0\n"
            "\n"
            "0x10 010 5 6 7 0.5 0.25 -1\n");
  WriteFile("second.ipl", "20 30 1e2 -0 3 4 5 6\n");
  LoadExtraPlacements();
  EXPECT_EQ(standin::Texts(), (Texts{
                                  "029B 1234 1 -2.5 10 v0",
                                  "0453 1001 0 0 90",
                                  "029B 16 5 6 7 v0",
                                  "0453 1002 0.5 0.25 -1",
                                  "029B 8 5 6 7 v0",
                                  "0453 1003 0.5 0.25 -1",
                                  "0827 1002 1003",
                                  "029B 20 100 -0 3 v0",
                                  "0453 1004 4 5 6",
                                  "029B 30 100 -0 3 v0",
                                  "0453 1005 4 5 6",
                                  "0827 1004 1005",
                              }));
  // Each object's handle came back through the variable: the next create saw it in the global.
  const auto& commands = standin::Recorded().commands;
  // The first model of a line uses the same variable each time, so it still holds 1001 from the
  // line before. The second model has a variable of its own, still 0 at its first use; both
  // handles are needed at once for 0827.
  EXPECT_EQ(commands[2].lentIn, (std::vector<int32_t>{1001}));
  EXPECT_EQ(commands[4].lentIn, (std::vector<int32_t>{0}));
  for (const standin::Command& c : commands) EXPECT_TRUE(c.otherGlobalsIntact) << c.text;
  EXPECT_TRUE(standin::GlobalsIntact());
  EXPECT_TRUE(ExtrasLoaded);
}

TEST_F(ExtraPlacements, LinesThatAreNotWholeAreSkipped) {
  // Eight values must be read, whatever the number of words. In the 08 case the octal reading
  // stops at 8, so seven words give eight values: models 1 and 0, position 8 1 2, rotation 3 4 5.
  const struct {
    const char* name;
    std::string text;
    Texts expected;
  } cases[] = {
      {"fewer than eight values after a whole line",
       "7 0 1 2 3 4 5 6\n8 0 1 2\n9\n", {"029B 7 1 2 3 v0", "0453 1001 4 5 6"}},
      {"words", "x 0 1 2 3 4 5 6\n7 0 1 2 3 4 5 six\n", {}},
      {"blanks only", "   \n\t\n", {}},
      {"an integer beyond 32 bits", "4294967296 0 1 2 3 4 5 6\n5 99999999999 1 2 3 4 5 6\n", {}},
      {"first model 0", "0 0 1 2 3 4 5 6\n0 12 1 2 3 4 5 6\n", {}},
      {"last line without a line break", "3 0 1 2 3 4 5 6", {"029B 3 1 2 3 v0", "0453 1001 4 5 6"}},
      {"lines ending in CR LF", "# c\r\n3 0 1 2 3 4 5 6\r\n\r\n", {"029B 3 1 2 3 v0", "0453 1001 4 5 6"}},
      {"08 reads as 0, then 8 as the next value, as the pattern does",
       "1 08 1 2 3 4 5\n", {"029B 1 8 1 2 v0", "0453 1001 3 4 5"}},
      {"an empty file", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Planting again empties the record and starts the handles at 1001, which every case expects.
    standin::Plant();
    ExtrasLoaded = false;
    EXPECT_EQ(RunPlacements(c.text), c.expected);
    EXPECT_TRUE(ExtrasLoaded);
  }
}

// Lines are taken 127 characters at a time; each piece counts as a line of its own.
TEST_F(ExtraPlacements, LongLinesAreReadIn127CharacterPieces) {
  std::string first = "10 0 1 2 3 4 5 6";
  // Padded to exactly 127 characters, so that the object 20 behind it begins a new piece.
  first.resize(127, ' ');
  std::string exact = "11 0 1 2 3 4 5 6";
  exact.resize(127, ' ');
  // One sign and 126 dashes fill a piece; the comment ends there and the object 30 behind it is
  // placed.
  const std::string comment = "#" + std::string(126, '-');
  const Texts texts = RunPlacements(first + "20 0 1 2 3 4 5 6\n" +  // two objects, one line
                                    exact + "\n" +                  // its line break alone: empty
                                    comment + "30 0 1 2 3 4 5 6\n");  // a comment, then a line
  EXPECT_EQ(texts, (Texts{"029B 10 1 2 3 v0", "0453 1001 4 5 6", "029B 20 1 2 3 v0",
                          "0453 1002 4 5 6", "029B 11 1 2 3 v0", "0453 1003 4 5 6",
                          "029B 30 1 2 3 v0", "0453 1004 4 5 6"}));
}

// A file name of more than 31 characters would be opened cut: the line is skipped instead, and the
// log says which. A name of 31 characters is opened as it is.
TEST_F(ExtraPlacements, ManifestNamesLongerThan31CharactersAreSkippedAndLogged) {
  // One character over the limit. A file with the cut name is written below, so opening the name
  // cut would place model 1.
  const std::string longName(32, 'n');
  const std::string cut(31, 'n');
  const std::string name31(31, 'k');
  BeginLog();
  WriteFile("saex.dat", "IPL " + longName + "\n" +                      // line 1: skipped
                            "IPL" + std::string(30, 'X') + " one.ipl\n" +  // not the type IPL
                            "IPL\n" +                                      // no file name
                            "IPL " + name31 + "\r\n" +                     // line 4: read
                            "IPL two.ipl " + longName + "\n" +             // a third word: ignored
                            "IPL " + std::string(200, 'z') + "\n");        // line 6: skipped
  WriteFile(cut, "1 0 0 0 0 0 0 0\n");
  WriteFile("one.ipl", "2 0 0 0 0 0 0 0\n");
  WriteFile(name31, "4 0 0 0 0 0 0 0\n");
  WriteFile("two.ipl", "3 0 0 0 0 0 0 0\n");
  LoadExtraPlacements();
  EXPECT_EQ(standin::Texts(), (Texts{"029B 4 0 0 0 v0", "0453 1001 0 0 0", "029B 3 0 0 0 v0",
                                     "0453 1002 0 0 0"}));
  FinishLog({});
  const std::string& log = LogText();
  for (int line : {1, 6}) {
    // The line breaks on both sides make the message a whole line of the log.
    EXPECT_NE(log.find("\r\nsaex.dat line " + std::to_string(line) +
                       ": the file name is longer than 31 characters; the line is skipped\r\n"),
              std::string::npos)
        << line << "\n" << log;
  }
  for (int line : {2, 3, 4, 5}) EXPECT_EQ(log.find("saex.dat line " + std::to_string(line)), std::string::npos);
  EXPECT_TRUE(TwinDebugTexts().empty());
}

// An executable that is not 1.0 gets no objects: the gate is not even read.
TEST_F(ExtraPlacements, NothingIsPlacedInAnExecutableThatIsNotOneZero) {
  WriteFile("saex.dat", "IPL one.ipl\n");
  WriteFile("one.ipl", "100 0 1 2 3 4 5 6\n");
  ForeignExecutable = true;
  LoadExtraPlacements();
  // Set back before the checks, as the flag is global and would stop later loads too.
  ForeignExecutable = false;
  EXPECT_TRUE(standin::Texts().empty());
  EXPECT_FALSE(ExtrasLoaded);
  // The same files now give their object, so only the flag had held them back, and the refused
  // call had not used up the one load.
  LoadExtraPlacements();
  EXPECT_EQ(standin::Texts(), (Texts{"029B 100 1 2 3 v0", "0453 1001 4 5 6"}));
}

// Gives an empty string for a file that cannot be opened, so the caller's check for empty text
// covers both a missing and an empty sample.
std::string ReadSample(const char* name) {
  std::string text;
  FILE* in = std::fopen((std::string(KIT_DIST) + "/" + name).c_str(), "rb");
  if (in == nullptr) return text;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, got);
  std::fclose(in);
  return text;
}

// The shipped samples place nothing as they are; with the example line switched on, its object.
TEST_F(ExtraPlacements, ShippedSamplesReadAsTheirCommentsSay) {
  const std::string manifest = ReadSample("saex.dat");
  std::string placements = ReadSample("extras.ipl");
  ASSERT_FALSE(manifest.empty());
  ASSERT_FALSE(placements.empty());
  WriteFile("saex.dat", manifest);
  WriteFile("extras.ipl", placements);
  LoadExtraPlacements();
  EXPECT_TRUE(standin::Texts().empty());

  const size_t example = placements.find("# 1337 ");
  ASSERT_NE(example, std::string::npos);
  // Removes the comment sign and the blank, so the line starts with the model 1337.
  placements.erase(example, 2);
  WriteFile("extras.ipl", placements);
  // The first load counted as done although it placed nothing. No new Plant is needed: no handle
  // was given out, so the object still gets 1001.
  ExtrasLoaded = false;
  LoadExtraPlacements();
  EXPECT_EQ(standin::Texts(), (Texts{"029B 1337 2495 -1670 13.3 v0", "0453 1001 0 0 90"}));
}

// Without a manifest the load is still used up: a saex.dat that appears later in the same process
// is not read.
TEST_F(ExtraPlacements, NoManifestPlacesNothingAndCountsAsDone) {
  LoadExtraPlacements();
  EXPECT_TRUE(standin::Texts().empty());
  EXPECT_TRUE(ExtrasLoaded);
  EXPECT_TRUE(TwinDebugTexts().empty());
  EXPECT_TRUE(TwinMessages().empty());
}

}  // namespace
