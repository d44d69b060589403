// Completion of a typed line: command names, entry names of the open archive, paths on the disk.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Console.h"
#include "TestSupport.h"
#include "commands/CommandLine.h"
#include "commands/Completion.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace console {
namespace {

namespace fs = std::filesystem;

struct CompletionCase {
  std::string typed;                 // the line up to the cursor
  bool found;
  std::size_t start;                 // where the replaced text begins
  std::string replacement;
  std::vector<std::string> choices;  // listed when several fit
};

void Check(const CompletionCase& c) {
  const Completion got = Complete(c.typed);
  EXPECT_EQ(got.found, c.found) << c.typed;
  if (!c.found || !got.found) return;
  EXPECT_EQ(got.start, c.start) << c.typed;
  EXPECT_EQ(got.replacement, c.replacement) << c.typed;
  EXPECT_EQ(got.choices, c.choices) << c.typed;
}

TEST(Completion, CommandNames) {
  const CompletionCase cases[] = {
      {"-inf", true, 1, "info ", {}},
      {"-listM", true, 1, "listMods ", {}},
      {"-lis", true, 1, "list", {"-list", "-listMods"}},
      {"  -EXPORTa", true, 3, "exportAll ", {}},
      {"-exp", true, 1, "export", {"-export", "-exportAll", "-exportMatching"}},
      // A whole name that begins others: nothing to add, so the choices are shown.
      {"-export", true, 1, "export", {"-export", "-exportAll", "-exportMatching"}},
      {"-rebuildIfM", true, 1, "rebuildIfMoreUselessSpaceThan",
       {"-rebuildIfMoreUselessSpaceThan", "-rebuildIfMoreUselessSpaceThanValueOrArchiveWasModified"}},
      {"-zz", false, 0, "", {}},
      {"open", false, 0, "", {}},
      {"// -op", false, 0, "", {}},
      {"-nosuch \"a", false, 0, "", {}},
  };
  for (const CompletionCase& c : cases) Check(c);
}

// On an empty line every command of the dispatcher's table is offered, with its '-'.
TEST(Completion, EmptyLineOffersTheWholeTable) {
  const Completion got = Complete("  ");
  ASSERT_TRUE(got.found);
  EXPECT_EQ(got.start, 2u);
  EXPECT_EQ(got.replacement, "-");
  std::vector<std::string> all;
  for (const Command& command : AllCommands()) all.push_back(std::string("-") + command.name);
  EXPECT_EQ(got.choices, all);
}

// Every command of the table says its arguments with known kinds, and its usage shows as many.
TEST(Completion, ArgumentKindsOfEveryCommandAreKnown) {
  for (const Command& command : AllCommands()) {
    EXPECT_EQ(std::strspn(command.arguments, "pevtnPEVT"), std::strlen(command.arguments)) << command.name;
    const std::string usage = command.usage;
    const std::size_t quotes = std::size_t(std::count(usage.begin(), usage.end(), '"'));
    const std::string kinds = command.arguments;
    EXPECT_EQ(quotes, 2 * std::size_t(std::count_if(kinds.begin(), kinds.end(), [](char k) { return k != 'n'; })))
        << command.name;
    EXPECT_EQ(usage.rfind(std::string("-") + command.name, 0), 0u) << command.name;
  }
}

#ifdef _WIN32
const std::string kSep = "\\\\";  // a folder's separator as completion types it
#else
const std::string kSep = "/";
#endif

// A folder of files for the path cases, made the base folder; an archive of a few entries in it.
class CompletionFiles : public ConsoleOutput {
 protected:
  void SetUp() override {
    ConsoleOutput::SetUp();
    root_ = fs::temp_directory_path() / ("img-console-completion-" + std::to_string(getpid()));
    fs::remove_all(root_);
    for (const char* folder : {"my files/cars", "models"}) fs::create_directories(root_ / fs::u8path(folder));
    for (const char* file : {"my files/car.dff", "my files/cars/infernus.dff", ".hidden.txt", "readme.txt",
                             "models/a.dff", "models/b.dff"}) {
      std::ofstream(root_ / fs::u8path(file)) << "data " << file;
    }
    previous_ = BaseFolder;
    BaseFolder = root_.native();
    EnterBaseFolder();
  }
  void TearDown() override {
    ConsoleOutput::TearDown();
    BaseFolder = previous_;
    fs::current_path(fs::temp_directory_path());
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void OpenArchive() {
    ExecuteLine("-create \"x.img\" \"2\"");
    ExecuteLine("-importFromDirectory \"models\"");
    ExecuteLine("-import \"my files\\\\car.dff\"");
    ExecuteLine("-import \"readme.txt\"");
    ExecuteLine("-rename \"readme.txt\" \"Car\\\\Back.txt\"");
    EnterBaseFolder();
    Take();
  }
  fs::path root_;
  platform::NativePath previous_;
};

TEST_F(CompletionFiles, Paths) {
  const CompletionCase cases[] = {
      // Inside the quotes: a folder name gets its separator and the quote stays open.
      {"-import \"my", true, 9, "my files" + kSep, {}},
      {"-import \"my files/c", true, 18, "car", {"car.dff", "cars/"}},
      {"-import \"my files/car.", true, 18, "car.dff\" ", {}},
      // A path written the Windows way goes on the same way, the backslash typed as \\.
      {"-import \"my files\\\\cars", true, 19, "cars\\\\", {}},
      {"-import \"my files\\\\cars\\\\i", true, 25, "infernus.dff\" ", {}},
      // A single backslash before a letter that is no escape separates folders too, as the line
      // reads it.
      {"-import \"my files\\c", true, 18, "car", {"car.dff", "cars/"}},
      {"-add \"models/", true, 13, "", {"a.dff", "b.dff"}},
      // Completion starts the argument, quote and all; hidden files only when asked for.
      {"-open ", true, 6, "\"", {"models/", "my files/", "readme.txt"}},
      {"-open \"", true, 7, "", {"models/", "my files/", "readme.txt"}},
      {"-open \".h", true, 7, ".hidden.txt\" ", {}},
      {"-export \"a.dff\" \"mo", true, 17, "models" + kSep, {}},
      {"-export \"a.dff\"", true, 15, " \"", {"models/", "my files/", "readme.txt"}},
      {"-exportAll \"m", true, 12, "m", {"models/", "my files/"}},
      {"-import \"nowhere/x", false, 0, "", {}},
      {"-import \"zzz", false, 0, "", {}},
      // Arguments that are no paths offer nothing.
      {"-printString \"m", false, 0, "", {}},
      {"-beginMod \"m", false, 0, "", {}},
      {"-uninstallMod \"m", false, 0, "", {}},
      {"-rebuildIfMoreUselessSpaceThan 12", false, 0, "", {}},
      {"-import \"readme.txt\" \"m", false, 0, "", {}},
  };
  for (const CompletionCase& c : cases) Check(c);
}

TEST_F(CompletionFiles, Versions) {
  const CompletionCase cases[] = {
      {"-create \"x.img\" ", true, 16, "\"", {"1", "2"}},
      {"-openOrCreate \"x.img\" \"2", true, 23, "2\" ", {}},
      {"-create \"x.img\" \"3", false, 0, "", {}},
  };
  for (const CompletionCase& c : cases) Check(c);
}

TEST_F(CompletionFiles, EntryNamesOfTheOpenArchive) {
  EXPECT_FALSE(Complete("-export \"a").found) << "no archive is open";
  OpenArchive();
  const CompletionCase cases[] = {
      {"-export \"", true, 9, "", {"Car\\Back.txt", "a.dff", "b.dff", "car.dff"}},
      {"-export \"A", true, 9, "a.dff\" ", {}},
      // Names ignore case: the entry's own letters are written.
      {"-delete \"CAR.", true, 9, "car.dff\" ", {}},
      {"-delete \"car", true, 9, "Car", {"Car\\Back.txt", "car.dff"}},
      // A backslash of a name is typed as \\.
      {"-rename \"car\\\\", true, 9, "Car\\\\Back.txt\" ", {}},
      {"-rename \"car.dff\" \"", false, 0, "", {}},
      {"-list ", true, 6, "\"", {"Car\\Back.txt", "a.dff", "b.dff", "car.dff"}},
      {"-exportMatching \"b", true, 17, "b.dff\" ", {}},
      {"-deleteMatching \"z", false, 0, "", {}},
  };
  for (const CompletionCase& c : cases) Check(c);
}

}  // namespace
}  // namespace console
