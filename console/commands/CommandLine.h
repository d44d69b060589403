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

// The commands, as the help shows their names; matched without regard to case.
using CommandHandler = bool (*)(Cursor& cursor);  // true: end the program
struct Command {
  const char* name;
  CommandHandler handler;
};
const Command* FindCommand(const std::string& lowerCaseName);

// Every command of the table, for completion and for the hint after a mistyped name.
struct CommandList {
  const Command* first;
  size_t count;
  const Command* begin() const { return first; }
  const Command* end() const { return first + count; }
};
CommandList AllCommands();

// The command a mistyped name most likely meant (as the table writes it), or nullptr when none is
// close or several are equally close.
const Command* ClosestCommand(const std::string& lowerCaseName);

constexpr size_t kMaxCommandName = 63;

}  // namespace console
