// The readers of string and integer arguments and the command-line dispatcher.
#include <gtest/gtest.h>

#include <string>

#include "Console.h"
#include "TestSupport.h"
#include "commands/CommandLine.h"
#include "commands/FileHelpers.h"

namespace console {
namespace {

using namespace std::string_literals;

// Tests how a console line is read, from single arguments up to whole commands. Tables of cases
// drive ReadStringArg, ReadIntArg and ExecuteLine, while single tests cover paths, command lookup,
// the hint after a mistyped name, plain file names and StringToLong32. The ConsoleOutput fixture
// collects what is printed, and Take() hands it over and empties it. Each test therefore has to
// call Take() after the step it checks, or the text of one step would be compared with that of the
// next.
struct StringCase {
  const char* line;
  bool ok;
  // A std::string and not a char pointer, since some expected values hold a zero byte, which would
  // cut a C string short.
  std::string value;
  std::string messages;
  const char* rest;  // what the cursor stands on afterwards
};

class ReadStringArgTest : public ConsoleOutput,
                          public ::testing::WithParamInterface<StringCase> {};

TEST_P(ReadStringArgTest, ReadsValueAndMovesCursor) {
  const StringCase& c = GetParam();
  const std::string line = c.line;
  // The cursor points into line, so line has to live until the last check of c.rest.
  Cursor cursor = line.c_str();
  std::string value;
  EXPECT_EQ(ReadStringArg(cursor, value), c.ok);
  EXPECT_EQ(Take(), c.messages);
  // After a failure the value and the cursor are left unchecked; the empty texts in the failing
  // rows only fill the fields. The messages are compared in both cases.
  if (c.ok) {
    EXPECT_EQ(value, c.value);
    EXPECT_STREQ(cursor, c.rest);
  }
}

// The number after \x takes as many hex digits as follow, and its low byte is kept: 41b gives
// 0x1B, 4142 gives 0x42. It may have blanks, a 0x or a sign before it, so -41 is -65 and becomes
// 0xBF. Nine f's are too large and end as 0xFF, and no digits at all give a zero byte. An unknown
// escape warns and keeps its backslash, except \" which warns, adds nothing and does not close the
// string.
INSTANTIATE_TEST_SUITE_P(
    Escapes, ReadStringArgTest,
    ::testing::Values(
        StringCase{"\"abc\"", true, "abc", "", ""},
        StringCase{" \t\"a b\" \t rest", true, "a b", "", "rest"},
        StringCase{"\"a\\x41z\"", true, "aAz", "", ""},
        StringCase{"\"a\\x41b\"", true, "a\x1b", "", ""},
        StringCase{"\"\\x4142\"", true, "\x42", "", ""},
        StringCase{"\"a\\x\"", true, "a\0"s, "", ""},
        StringCase{"\"\\x0x41!\"", true, "A!", "", ""},
        StringCase{"\"\\x 41\"", true, "A", "", ""},
        StringCase{"\"\\x-41\"", true, "\xBF", "", ""},
        StringCase{"\"\\xfffffffff\"", true, "\xFF", "", ""},
        StringCase{"\"\\xg\"", true, "\0g"s, "", ""},
        StringCase{"\"a\\tb\"", true, "a\tb", "", ""},
        StringCase{"\"\\a\\b\\f\\n\\r\\v\\\\\"", true, "\a\b\f\n\r\v\\", "", ""},
        StringCase{"\"line\nbreak\"", true, "line\nbreak", "", ""},
        StringCase{"\"say \\\"hi\\\"\"", true, "say hi",
                   "Warning: '\"' : unrecognized character escape sequence\n"
                   "Warning: '\"' : unrecognized character escape sequence\n",
                   ""},
        StringCase{"\"\\q\"", true, "\\q", "Warning: 'q' : unrecognized character escape sequence\n",
                   ""},
        StringCase{"\"models\\gta3.img\"", true, "models\\gta3.img",
                   "Warning: 'g' : unrecognized character escape sequence\n", ""},
        StringCase{"\"never closed", false, "", "Error: Unterminated string\n", ""},
        StringCase{"\"ends in \\", false, "", "Error: Unterminated string\n", ""},
        StringCase{"abc", false, "", "Error: String not found.\n", ""},
        StringCase{"", false, "", "Error: String not found.\n", ""}));

// A single backslash before every letter and digit: the escape letters make their byte (which
// no path may hold), \x reads a number, and every other character keeps the backslash before it.
TEST_F(ConsoleOutput, SingleBackslashBeforeEachCharacter) {
  // The two strings run in parallel: the place of a letter in escapes is the place of its byte in
  // bytes. For t that is 5, where the tab stands. A letter added to one needs its byte at the same
  // place in the other.
  const std::string escapes = "abfnrtv";
  const std::string bytes = "\a\b\f\n\r\t\v";
  for (char c = '0'; c <= 'z'; ++c) {
    // The range from '0' to 'z' also holds punctuation, which is left out here. The letter x is
    // left out because it starts a number and has no fixed byte.
    if (!std::isalnum(static_cast<unsigned char>(c)) || c == 'x') continue;
    const std::string line = std::string("\"dir\\") + c + "ile.img\"";
    Cursor cursor = line.c_str();
    std::string value;
    ASSERT_TRUE(ReadStringArg(cursor, value)) << c;
    const std::size_t at = escapes.find(c);
    if (at != std::string::npos) {
      EXPECT_EQ(value, std::string("dir") + bytes[at] + "ile.img") << c;
      EXPECT_EQ(Take(), "") << c;
    } else {
      EXPECT_EQ(value, std::string("dir\\") + c + "ile.img") << c;
      EXPECT_EQ(Take(), std::string("Warning: '") + c + "' : unrecognized character escape sequence\n") << c;
    }
    // As a path: the escape letters are an error that says how to write the backslash.
    cursor = line.c_str();
    // The first read moved the cursor to the end, hence the reset before this one. The read must
    // fail for exactly the seven escape letters; any other character keeps its backslash and
    // passes as a path.
    const bool read = ReadPathArg(cursor, value);
    // Kept in a variable because Take() empties the output, and the text is needed both for the
    // search and for the failure message.
    const std::string messages = Take();
    EXPECT_EQ(read, at == std::string::npos) << c;
    EXPECT_EQ(messages.find("write a backslash in a path as \\\\ or /") != std::string::npos,
              at != std::string::npos)
        << c << ": " << messages;
  }
  // Doubled backslashes and forward slashes name folders; \" is a quote that stands for nothing.
  for (const char* line : {"\"path\\\\to\\\\file.img\"", "\"path/to/file.img\""}) {
    Cursor cursor = line;
    std::string value;
    EXPECT_TRUE(ReadPathArg(cursor, value)) << line;
    EXPECT_EQ(Take(), "") << line;
  }
}

// As with StringCase, value and rest count only in rows where ok is true.
struct IntCase {
  const char* line;
  bool ok;
  int32_t value;
  const char* rest;
};

class ReadIntArgTest : public ConsoleOutput, public ::testing::WithParamInterface<IntCase> {};

TEST_P(ReadIntArgTest, ReadsValueAndMovesCursor) {
  const IntCase& c = GetParam();
  const std::string line = c.line;
  Cursor cursor = line.c_str();
  // Starts at -1, which no row expects, so a reader that reports success without storing a number
  // fails even in the rows that expect 0.
  int32_t value = -1;
  EXPECT_EQ(ReadIntArg(cursor, value), c.ok);
  if (c.ok) {
    EXPECT_EQ(value, c.value);
    EXPECT_STREQ(cursor, c.rest);
    // A successful read must be silent, also when the number was too large and got clamped.
    EXPECT_EQ(Take(), "");
  } else {
    EXPECT_EQ(Take(), "Error: Unable to read integer value.\n");
  }
}

// Only a lower-case 0x switches to hexadecimal: 0x1E00000 is 30 times 1048576, or 31457280, while
// 0X10 reads as 0 and leaves X10. A number has to begin with a digit, so -5 is refused, yet 0x-5
// gives -5 because the sign comes after the prefix. A bare 0x counts as 0. Values above the 32-bit
// range stop at 2147483647. Blanks after the number are skipped, as the row with rest shows.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ReadIntArgTest,
    ::testing::Values(IntCase{"31457280", true, 31457280, ""},
                      IntCase{"0x1E00000", true, 31457280, ""},
                      IntCase{"  42 \t rest", true, 42, "rest"},
                      IntCase{"0X10", true, 0, "X10"},
                      IntCase{"0x", true, 0, ""},
                      IntCase{"99999999999", true, 2147483647, ""},
                      IntCase{"0x-5", true, -5, ""},
                      IntCase{"-5", false, 0, ""},
                      IntCase{"abc", false, 0, ""},
                      IntCase{"", false, 0, ""}));

// Both fields are std::string because many rows are put together from k63 and the shared hints
// below.
struct LineCase {
  std::string line;
  std::string output;
};

class ExecuteLineTest : public ConsoleOutput, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ExecuteLineTest, PrintsWhatTheLineAsks) {
  // False means that the console goes on, and it is expected for every row, errors included; -exit
  // has its own test.
  EXPECT_FALSE(ExecuteLine(GetParam().line));
  EXPECT_EQ(Take(), GetParam().output);
}

// Sits on the limit for the length of a name. 63 letters are accepted when the line ends right
// after them, but refused when a blank or a line break follows; 62 letters and a blank pass. The
// rows with k63.substr(1) are that 62-letter case.
const std::string k63(63, 'a');
const std::string kRequires =
    "Error: This command requires archive to be opened, it isn't opened currently.\n";
const std::string kDashHint =
    " (a command begins with '-', as in -help; a line that begins with // is a comment)\n";
const std::string kNoName = "Error: Command name not found. (the name follows the '-' without a blank, as in -help)\n";
const std::string kSeeHelp = " (-help lists the commands)\n";
// In a raw string both backslashes are kept, so the hint shows them doubled, just as they have to
// be typed. The line break stands in an ordinary literal, since a raw one would hold a backslash
// and an n.
const std::string kCreateHint =
    R"( (-create expects 2 quoted arguments: -create "path\\to\\filename.img" "2"))" "\n";
const std::string kVersionHint = R"( (the version is "1" or "2", in quotes: -create "path\\to\\filename.img" "2"))" "\n";
// What is left of path\to\filename.img typed with single backslashes: \t became a tab, shown as
// \x09, and \f a form feed, shown as \x0c. The letters t and f are gone with them.
const std::string kControlPath =
    R"(The path "path\x09o\x0cilename.img" holds a control character (a single backslash before a, b, f, n, r, t )"
    R"(or v makes one): write a backslash in a path as \\ or /)" "\n";

// The rows also fix the order of the checks. A missing quoted argument is reported before the
// closed archive, as -delete alone shows, but -rebuildIfMoreUselessSpaceThan asks for the archive
// before it reads its number. A name ends at the first character that is neither letter nor digit,
// so -export_all runs -export and then finds no string. Names are turned to lower case, so -X1 is
// reported as -x1. Text after a complete command brings a warning unless it is a // comment.
INSTANTIATE_TEST_SUITE_P(
    Lines, ExecuteLineTest,
    ::testing::Values(
        LineCase{"", ""}, LineCase{"  \t ", ""}, LineCase{"\n", ""}, LineCase{" \t\n", ""},
        LineCase{"// -x", ""}, LineCase{"  //", ""},
        LineCase{"/x", "Error: '-' expected, but '/' found." + kDashHint},
        LineCase{"open", "Error: '-' expected, but 'o' found." + kDashHint},
        LineCase{"-", kNoName}, LineCase{"- open", kNoName}, LineCase{"-_", kNoName},
        LineCase{"-x", "Error: Unknown command: -x" + kSeeHelp},
        LineCase{"-X1 \"a\"", "Error: Unknown command: -x1" + kSeeHelp},
        LineCase{"-" + k63, "Error: Unknown command: -" + k63 + kSeeHelp},
        LineCase{"-" + k63 + " ", "Error: Command name may not be longer than 63 characters.\n"},
        LineCase{"-" + k63 + "\n", "Error: Command name may not be longer than 63 characters.\n"},
        LineCase{"-" + k63 + "a", "Error: Command name may not be longer than 63 characters.\n"},
        LineCase{"-" + k63.substr(1) + " ", "Error: Unknown command: -" + k63.substr(1) + kSeeHelp},
        LineCase{"-lis", "Error: Unknown command: -lis (did you mean -list?)\n"},
        LineCase{"  -EXPORTAL \"x\" \"y\"", "Error: Unknown command: -exportal (did you mean -exportAll?)\n"},
        LineCase{"-hel", "Error: Unknown command: -hel" + kSeeHelp},
        LineCase{"-hepl", "Error: Unknown command: -hepl (did you mean -help?)\n"},
        LineCase{"-EXPORTALL \"out\"", kRequires}, LineCase{"-exportall \"out\"", kRequires},
        LineCase{"-ExportAll \"out\"", kRequires},
        LineCase{"-export_all \"out\"", "Error: String not found. (-export expects 2 quoted arguments: -export "
                                          R"("filename.dff" "path\\to\\export\\"))" "\n"},
        LineCase{"-printString \"unterminated",
                 R"(Error: Unterminated string (-printString expects a quoted argument: -printString "message to print"))"
                 "\n"},
        LineCase{"-printString \"a\\x\" ignored",
                 "a\n"
                 R"(Warning: -printString expects a quoted argument: -printString "message to print"; the rest of the line is ignored: ignored)"
                 "\n"},
        LineCase{"-printString \"a\" // a comment after the command", "a\n"},
        LineCase{"-PRINTSTRING\t\"a\\tb\"", "a\tb\n"},
        LineCase{"-create \"a.img\" \"3\"", "Error: Unknown version: \"3\"" + kVersionHint},
        LineCase{"-openOrCreate \"a.img\" \"v2\"",
                 R"(Error: Unknown version: "v2" (the version is "1" or "2", in quotes: -openOrCreate "path\\to\\filename.img" "2"))"
                 "\n"},
        LineCase{"-create \"a.img\"", "Error: String not found." + kCreateHint},
        LineCase{"-create \"t2.img\" 2", "Error: String not found." + kCreateHint},
        LineCase{"-create \"path\\to\\filename.img\" \"2\"", "Error: " + kControlPath},
        LineCase{"-open test.img",
                 R"(Error: String not found. (-open expects a quoted argument: -open "path\\to\\filename.img"))" "\n"},
        LineCase{"-list *.dff", R"(Error: String not found. (-list expects a quoted argument or none: -list "*.dff"))" "\n"},
        LineCase{"-rebuildIfMoreUselessSpaceThan x", kRequires},
        LineCase{"-delete", R"(Error: String not found. (-delete expects a quoted argument: -delete "filename.dff"))" "\n"},
        LineCase{"-close", "Error: Archive isn't opened, can't close\n"},
        LineCase{"-save",
                 "Warning: -save command isn't currently implemented to quillmoss IMG Console, "
                 "it may be implemented later\n"},
        LineCase{"-rebuildIfMoreUselessSpaceThan -5", kRequires},
        LineCase{"-rebuildIfMoreUselessSpaceThanValueOrArchiveWasModified", kRequires},
        LineCase{"-getAmountOfUnusedSpace", kRequires}, LineCase{"-rebuild", kRequires},
        LineCase{"-rebuildIfArchiveWasModified", kRequires},
        LineCase{"-delete \"a\"", kRequires},
        LineCase{"-rename \"a\"",
                 R"(Error: String not found. (-rename expects 2 quoted arguments: -rename "oldname.dff" "newname.dff"))" "\n"},
        LineCase{"-rename \"a\" \"b\"", kRequires}, LineCase{"-import \"a\"", kRequires},
        LineCase{"-importFromDirectory \"a\"", kRequires},
        LineCase{"-export \"a\" \"b\"", kRequires}));

TEST_F(ConsoleOutput, ExitEndsAndOnlyExit) {
  EXPECT_TRUE(ExecuteLine("-exit"));
  // Trailing text brings a warning but does not stop the exit. In the next line the whole name is
  // compared, so -exitnow is an unknown command and not an exit with text after it.
  EXPECT_TRUE(ExecuteLine("  -EXIT trailing text"));
  EXPECT_FALSE(ExecuteLine("-exitnow"));
  // Gathers the output of all three calls in order; the plain -exit adds nothing to it.
  EXPECT_EQ(Take(),
            "Warning: -exit takes no argument: -exit; the rest of the line is ignored: trailing text\n"
            "Error: Unknown command: -exitnow (-help lists the commands)\n");
}

TEST_F(ConsoleOutput, ScriptModePrefixesTheLineNumber) {
  InteractiveMode = false;
  // ExecuteLine does not advance the number, so every message here carries (3). The text of
  // -printString is output and not a message, and therefore has no prefix.
  ScriptLine = 3;
  ExecuteLine("-x");
  ExecuteLine("- list");
  ExecuteLine("-save");
  ExecuteLine("-printString \"plain output has no prefix\"");
  EXPECT_EQ(Take(),
            "(3): Error: Unknown command: -x (-help lists the commands)\n"
            "(3): Error: Command name not found. (the name follows the '-' without a blank, as in -help)\n"
            "(3): Warning: -save command isn't currently implemented to quillmoss IMG Console, "
            "it may be implemented later\n"
            "plain output has no prefix\n");
}

TEST_F(ConsoleOutput, EveryCommandOfTheHelpIsInTheTable) {
  const char* names[] = {"open", "create", "openOrCreate", "close", "exit", "help", "printString",
                         "save", "hell", "quillmoss", "add", "import", "importFromDirectory",
                         "export", "exportAll", "delete", "rename", "rebuild",
                         "rebuildIfArchiveWasModified", "rebuildIfMoreUselessSpaceThan",
                         "rebuildIfMoreUselessSpaceThanValueOrArchiveWasModified",
                         "getAmountOfUnusedSpace"};
  for (const char* name : names) {
    std::string lower;
    for (const char* p = name; *p; ++p) lower += char(std::tolower(static_cast<unsigned char>(*p)));
    const Command* command = FindCommand(lower);
    ASSERT_NE(command, nullptr) << name;
    // The lookup goes by the lower-case name, but the table keeps the mixed-case spelling that
    // hints show, so that spelling is checked as well.
    EXPECT_STREQ(command->name, name);
  }
  EXPECT_EQ(FindCommand("openOrCreate"), nullptr) << "names are looked up in lower case";
}

// The hint after a mistyped name: the one command close to it, or none when several are as close.
TEST(ClosestCommand, OnlyOneCloseCommandIsNamed) {
  // The cases follow the stages of ClosestCommand. A single swap wins first. Then up to 4 letters
  // allow one edit and longer names two: lis is one from list, while hel is one from both help and
  // hell, a tie that gives no hint. Last comes the start of exactly one name, from 3 letters on:
  // importfrom is four edits from import, but begins only importFromDirectory. exitnow is three
  // edits from exit and begins no command, so it gets nothing.
  const struct {
    const char* typed;  // in lower case, as ExecuteLine looks it up
    const char* meant;  // nullptr: no hint
  } cases[] = {
      {"lis", "list"},       {"lsit", "list"},         {"lists", "list"},
      {"opne", "open"},      {"exportal", "exportAll"}, {"deletematchin", "deleteMatching"},
      {"rebuld", "rebuild"}, {"importfrom", "importFromDirectory"},
      {"getamount", "getAmountOfUnusedSpace"},
      {"hel", nullptr},      // -help and -hell are both one letter away
      {"hepl", "help"},      // two letters swapped win over -hell, one letter away too
      {"exprot", "export"},  {"lsitmods", "listMods"},
      {"rebuildifmore", nullptr},  // the start of two commands
      {"x", nullptr},        {"ab", nullptr},          {"exitnow", nullptr},
      {"nosuchcommand", nullptr},  {"", nullptr},
  };
  for (const auto& c : cases) {
    const Command* meant = ClosestCommand(c.typed);
    if (!c.meant) {
      EXPECT_EQ(meant, nullptr) << c.typed << " -> " << (meant ? meant->name : "");
    } else {
      // An assertion that ends the test, since the next line reads through the pointer.
      ASSERT_NE(meant, nullptr) << c.typed;
      EXPECT_STREQ(meant->name, c.meant) << c.typed;
    }
  }
}

// The hint draws on the whole table, commands added later included: every name is nearest itself.
TEST(ClosestCommand, DrawsOnTheWholeTable) {
  for (const Command& command : AllCommands()) {
    std::string lower;
    for (const char* p = command.name; *p; ++p) lower += char(std::tolower(static_cast<unsigned char>(*p)));
    // Compares addresses, so the very entry of the table must come back. A name has distance 0 to
    // itself and beats the others, with two exceptions: a second name that differs only by case
    // would tie, and one that differs by a swap of two neighbours would win before distances are
    // measured. Adding such a command makes this test fail.
    EXPECT_EQ(ClosestCommand(lower), &command) << command.name;
    EXPECT_EQ(FindCommand(lower), &command) << command.name;
  }
}

struct NameCase {
  const char* name;
  bool plain;
};

TEST(PlainFileName, OnlyNamesInsideTheFolder) {
  // Only "." and ".." themselves are refused for their dots; "..." and "..a" are ordinary names.
  // Both kinds of slash are refused wherever they stand, and so is a colon, which covers a drive
  // as in c:a.dff and a stream as in a.dff:stream.
  const NameCase cases[] = {{"a.dff", true},       {".hidden", true},    {"...", true},
                            {"..a", true},         {".", false},         {"..", false},
                            {"../a.dff", false},   {"a/b.dff", false},   {"a\\b.dff", false},
                            {"/a.dff", false},     {"\\a.dff", false},   {"c:a.dff", false},
                            {"C:\\a.dff", false},  {"a.dff:stream", false}};
  for (const NameCase& c : cases) EXPECT_EQ(IsPlainFileName(c.name), c.plain) << c.name;
}

TEST(StringToLong32, BehavesAsA32BitLong) {
  const char* end = nullptr;
  const char text[] = "  -0x80000000z";
  // Blanks, a sign and the 0x prefix are accepted in base 16, and -0x80000000 is exactly the
  // lowest 32-bit value, so nothing is clamped yet. Reading stops at the z.
  EXPECT_EQ(StringToLong32(text, &end, 16), INT32_MIN);
  EXPECT_STREQ(end, "z");
  // This number would fit a 64-bit long, so the result shows that the clamp is at 32 bits even
  // where the system's long is wider.
  EXPECT_EQ(StringToLong32("-99999999999", &end, 10), INT32_MIN);
  EXPECT_EQ(StringToLong32("2147483647", &end, 10), INT32_MAX);
  // Without a digit, end goes back to the very start, before the blanks and the sign. The text is
  // a named array so that the check can compare addresses and not just characters.
  const char none[] = "  +z";
  EXPECT_EQ(StringToLong32(none, &end, 10), 0);
  EXPECT_EQ(end, none);
}

}  // namespace
}  // namespace console
