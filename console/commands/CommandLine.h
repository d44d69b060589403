// The command language: one line of text holds a command name after a '-' and its arguments,
// quoted strings and integers, read by a cursor that moves along the line.
#pragma once

#include <cstdint>
#include <string>

namespace console {

// A cursor into a NUL-terminated line.
using Cursor = const char*;

// Reads one quoted string with its escapes; on success the cursor stands after the closing quote
// and the blanks that follow it.
bool ReadStringArg(Cursor& cursor, std::string& value);

// Reads a decimal integer, or a hexadecimal one after "0x".
bool ReadIntArg(Cursor& cursor, int32_t& value);

// The string-to-long conversion with a 32-bit long: leading white space, a sign, for base 16 an
// optional 0x prefix, then every digit of the base; values out of range give the nearest limit.
// With no digits the result is 0 and *end is text.
int32_t StringToLong32(const char* text, const char** end, int base);

// Executes one line; true only when the command asked the program to end.
bool ExecuteLine(const std::string& line);

// The value of a quoted string as far as it is typed (`p` stands after the opening quote), read
// with the escapes; the reader of arguments and completion both use it. `p` is left after the
// closing quote, or at the end of the text.
struct QuotedText {
  std::string value;
  bool closed = false;                // the closing quote was found
  std::string unknownEscapes;         // the letters after backslashes that are no escape, in order
  std::size_t afterSeparator = 0;     // where the text after the value's last '/' or '\' begins
                                      // (counted from the opening quote's next character)
};
QuotedText ReadQuoted(Cursor& p);

// Reads a path argument: a string argument that must not hold control characters once its escapes
// are read (a single backslash before t, f, v, a, b, n or r makes one); such a path is an error.
bool ReadPathArg(Cursor& cursor, std::string& value);

// What one command is: its name as the help shows it, the kinds of its arguments, its line in the
// help and its handler. The dispatcher, completion, the hints after errors and -help are all made
// from the one table of them.
//
// Kinds of arguments, a letter each, in order (a capital letter: the argument may be left out):
//   p  a quoted path on the disk (relative to BaseFolder)
//   e  a quoted entry name of the open archive, or a pattern of them
//   v  a quoted archive version ("1" or "2")
//   t  other quoted text
//   n  an integer
using CommandHandler = bool (*)(Cursor& cursor);  // true: end the program
struct Command {
  const char* name;
  const char* arguments;
  // Where -help shows it: kMain as two lines (usage, then what it does), kMore, kMods and
  // kModsFolder as one line "usage - what it does"; kUnlisted commands are not shown.
  enum Section { kMain, kMore, kMods, kModsFolder, kUnlisted } section;
  const char* usage;  // the command as one types it, with example arguments
  const char* help;   // what it does
  CommandHandler handler;
};
const Command* FindCommand(const std::string& lowerCaseName);

// Every command of the table, in the order the help shows them.
struct CommandList {
  const Command* first;
  size_t count;
  const Command* begin() const { return first; }
  const Command* end() const { return first + count; }
};
CommandList AllCommands();

// True when nothing but blanks, a line break, a comment or the end of the line follows.
bool NothingFollows(Cursor cursor);

// The command whose line is being executed (nullptr outside a command).
const Command* CurrentCommand();

// What to type for a command, from its arguments and its usage: for -open
// `-open expects a quoted argument: -open "path\\to\\filename.img"`.
std::string UsageHint(const Command& command);

// The command a mistyped name most likely meant (as the table writes it), or nullptr when none is
// close or several are equally close; two neighbouring letters swapped come before other slips.
const Command* ClosestCommand(const std::string& lowerCaseName);

constexpr size_t kMaxCommandName = 63;

}  // namespace console
