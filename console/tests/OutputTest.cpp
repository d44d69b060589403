// Console output: message formatting, script pieces, the help text and the fixed figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Console.h"
#include "Progress.h"
#include "TestSupport.h"
#include "commands/CommandLine.h"
#include "commands/Handlers.h"

namespace console {
namespace {

// Cuts at each '\n' and leaves the break out, so "a\n\n" gives "a" and "". Text after the last
// break is not returned: `start` then stays short of the size and the expectation fails. Empty
// text gives no lines and passes.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  EXPECT_EQ(start, text.size()) << "every line ends with a line break";
  return lines;
}

TEST(PrintableName, WritesControlAndHighBytesInHex) {
  EXPECT_EQ(PrintableName("car.dff"), "car.dff");
  EXPECT_EQ(PrintableName(std::string("a\x1b[2Jb\n\x7f\xff", 9)), "a\\x1b[2Jb\\x0a\\x7f\\xff");
  EXPECT_EQ(PrintableName(""), "");
}

TEST(ProgressText, DoneTotalAndTheNameCutToTheWidth) {
  EXPECT_EQ(ProgressText(3, 16000, "car.dff", 79), "3/16000 car.dff");
  // The escape byte is spelled out as \x1b, so a name can't send the terminal a control sequence.
  EXPECT_EQ(ProgressText(1, 2, "\x1b]0;x", 79), "1/2 \\x1b]0;x");
  // The width covers the count as well: "12/99 " takes 6 of the 79 columns, which leaves 73 for
  // the name.
  EXPECT_EQ(ProgressText(12, 99, std::string(300, 'n'), 79), "12/99 " + std::string(73, 'n'));
}

TEST(FormatMessage, FillsTheThreeSpecifiers) {
  // The string holds a zero byte after its first letter, and %hs stops there: only "a" is written.
  EXPECT_EQ(FormatMessage("'%c' at %d in %hs, 100%%", {'x', -12, std::string("a\0b", 3)}),
            "'x' at -12 in a, 100%");
  // Specifiers other than the three are copied as they stand and use up no argument, so "left" is
  // still there for %hs. With no argument remaining, a known specifier stays as written too.
  EXPECT_EQ(FormatMessage("%s %x %hs", {"left"}), "%s %x left");
  EXPECT_EQ(FormatMessage("missing %hs %d", {}), "missing %hs %d");
}

TEST_F(ConsoleOutput, ReportMessageKindsAndPrefix) {
  ReportMessage(kError, "one %d", {1});
  ReportMessage(kWarning, "two");
  // A kind that is neither error nor warning gets no prefix. The line number in front appears only
  // once InteractiveMode is off.
  ReportMessage(2, "three");
  InteractiveMode = false;
  ScriptLine = 12;
  ReportMessage(kError, "four");
  EXPECT_EQ(Take(), "Error: one 1\nWarning: two\nthree\n(12): Error: four\n");
}

TEST_F(ConsoleOutput, ReportMessageIsCutWhereItsBufferEnds) {
  const std::string longText(20000, 'm');
  ReportMessage(kError, "%hs", {longText});
  const std::string text = Take();
  // The limit counts the prefix and the final line break. Uncut, the text would have 7 + 20000 + 1
  // = 20008 characters, so the test needs kMessageBufferChars to be smaller than that.
  ASSERT_EQ(text.size(), kMessageBufferChars);
  EXPECT_EQ(text.substr(0, 8), "Error: m");
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(ConsoleOutput, RequireOpenArchiveReportsAClosedArchive) {
  EXPECT_FALSE(RequireOpenArchive());
  EXPECT_EQ(Take(), "Error: This command requires archive to be opened, it isn't opened currently.\n");
}

// `at` carries the reading position from one call to the next; the loop ends when ReadScriptPiece
// returns false.
std::vector<std::string> PiecesOf(const std::string& content) {
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t at = 0;
  while (ReadScriptPiece(content, at, piece)) pieces.push_back(piece);
  return pieces;
}

// A line is one line whatever its length, also around the bound that earlier versions had.
TEST(ReadScriptPiece, KeepsLongLinesWhole) {
  for (const std::size_t length : {255u, 256u, 4096u, 100000u}) {
    const std::string line(length, 'a');
    const std::vector<std::string> pieces = PiecesOf(line + "\n-b\n" + line);
    ASSERT_EQ(pieces.size(), 3u) << length;
    EXPECT_EQ(pieces[0], line + "\n") << length;
    EXPECT_EQ(pieces[1], "-b\n") << length;
    // The last line has no break in the content, and none is added to its piece.
    EXPECT_EQ(pieces[2], line) << length;
  }
}

TEST(ReadScriptPiece, ReadsWindowsLineEndsAsLineBreaks) {
  // Only "\r\n" turns into "\n": a lone '\r' stays inside its line, and an empty line is still a
  // piece of its own.
  EXPECT_EQ(PiecesOf("-a\r\n\r\n-b\rc\n-d"),
            (std::vector<std::string>{"-a\n", "\n", "-b\rc\n", "-d"}));
  EXPECT_TRUE(PiecesOf("").empty());
}

// The help is made from the command table: each listed command once, with its usage; the
// commands of the first part on two lines each, as they always were.
TEST_F(ConsoleOutput, HelpShowsEveryListedCommandOfTheTableOnce) {
  Cursor cursor = "";
  CmdHelp(cursor);
  const std::vector<std::string> lines = SplitLines(Take());
  for (const Command& command : AllCommands()) {
    const std::string usage = std::string("    ") + command.usage;
    // A usage stands alone when its description is on the next line, or is followed by " - " and
    // the description. Matching the whole line or that separator keeps a usage from being counted
    // where a longer one merely begins with it.
    const auto found = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line == usage || line.rfind(usage + " - ", 0) == 0;
    });
    EXPECT_EQ(found, command.section == Command::kUnlisted ? 0 : 1) << command.name;
  }
  // These positions are fixed: a listed command added to the table moves the lines after it, and
  // the indexes below must move along.
  EXPECT_EQ(lines[0], "  Commands (Script and Interactive)");
  EXPECT_EQ(lines[1], "    -open \"path\\\\to\\\\filename.img\"");
  EXPECT_EQ(lines[2], "      Opens IMG archive");
  // The example of -create works as typed: its backslashes are doubled as the others are.
  EXPECT_EQ(lines[3], "    -create \"path\\\\to\\\\filename.img\" \"2\"");
  EXPECT_EQ(lines[37], "");
  EXPECT_EQ(lines[41], "");
  EXPECT_EQ(lines[50], "    \\\" - Double quotation mark");
  EXPECT_EQ(lines[52],
            "    \\xhh - ASCII character in hexadecimal notation, where hh is the number of character");
}

TEST_F(ConsoleOutput, HellDrawsItsFigure) {
  Cursor cursor = "";
  CmdHell(cursor);
  const std::vector<std::string> lines = SplitLines(Take());
  // One heading and 60 rows. In the rows checked up to the widest, lines[k] has 31 - k blanks and
  // 2 * (k - 1) stars: k = 30 gives 1 and 58, k = 31 gives 0 and 60. Below it the figure narrows
  // again, so lines[60] equals lines[2].
  ASSERT_EQ(lines.size(), 61u);
  EXPECT_EQ(lines[0], "You won't get out of here alive. It's hell.");
  EXPECT_EQ(lines[1], std::string(30, ' '));
  EXPECT_EQ(lines[2], std::string(29, ' ') + "**");
  EXPECT_EQ(lines[30], " " + std::string(58, '*'));
  EXPECT_EQ(lines[31], std::string(60, '*'));
  EXPECT_EQ(lines[60], std::string(29, ' ') + "**");
}

TEST_F(ConsoleOutput, QuillmossListsTheKitsPrograms) {
  Cursor cursor = "";
  CmdQuillmoss(cursor);
  const std::string text = Take();
  for (const char* program : {"img-console", "ridgemark-proxy", "tolvane-plugin"}) {
    // The two blanks and the " - " tie the match to an entry of the list, so a mere mention of the
    // name elsewhere doesn't pass.
    EXPECT_NE(text.find(std::string("  ") + program + " - "), std::string::npos) << program;
  }
}

}  // namespace
}  // namespace console
