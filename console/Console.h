// The console's process-wide state and its output: the single archive, the mode, the script line,
// the base folder for relative paths, and the one routine that prints errors and warnings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ConsolePlatform.h"
#include "ImgArchive.h"
#include "ModStore.h"

namespace console {

// Process-wide state.
extern bool InteractiveMode;
extern uint32_t ScriptLine;
extern platform::NativePath BaseFolder;
img::ImgArchive& Archive();
// The mods recorded for the archive (its store), and the one being installed.
img::ModStore& Mods();
// Ends a mod that is still open, saying so, before the archive is closed or the session ends
// (`why`: what ends it).
void EndModBeforeClosing(const char* why);
// After a -beginMod that failed: true for each command up to its -endMod (that one included),
// which is then not run; -exit still is. EndModBlockSkip() ends that at the end of a script.
bool SkippedInFailedMod(const std::string& command);
void EndModBlockSkip();

// Encoding of the line being executed, set for each script and each typed line: UTF-8, or the
// ANSI code page. What the console prints is in it too.
extern bool TextIsUtf8;

// Whether a script or a typed line reads as UTF-8: text with bytes above 0x7F does when it is valid
// UTF-8 and is in the ANSI code page otherwise; plain ASCII text reads as `plainUtf8` says (the
// system's own text, or UTF-8 after a byte-order mark).
bool ReadsAsUtf8(std::string_view text, bool plainUtf8);
// Removes a UTF-8 byte-order mark from the start of the text; true when there was one.
bool SkipByteOrderMark(std::string& text);

// A path argument as the archive library and the system take it (a backslash separates folders on
// every system), and such a path, or a file name from the disk, as text of the line's encoding.
std::string PathFromText(const std::string& text);
std::string TextFromPath(const std::string& path);
// The file-name part of a path argument, with the bytes it has in the argument.
std::string FileNamePart(const std::string& text);

// Every byte the console prints goes through Out(), in the order issued, to standard output (or to
// the capture string while one is set, which the unit tests use).
void Out(std::string_view text);
void OutLine(std::string_view text);  // text and a line break
void OutCString(const std::string& text);  // up to the first NUL byte, as a C string prints
void SetCapture(std::string* capture);     // nullptr: back to standard output
void FlushOutput();

// A name read from an archive, fit for the terminal: control characters and bytes above 0x7E are
// written as \xhh, every other byte as it is.
std::string PrintableName(const std::string& name);

// One argument of a message format: %hs takes a string (up to its first NUL), %c a character,
// %d an integer.
struct FormatArg {
  enum Kind { kString, kChar, kInt } kind;
  std::string text;
  char ch = 0;
  long long number = 0;
  FormatArg(const char* s) : kind(kString), text(s ? s : "") {}
  FormatArg(const std::string& s) : kind(kString), text(s.c_str()) {}
  FormatArg(char c) : kind(kChar), ch(c) {}
  FormatArg(int n) : kind(kInt), number(n) {}
  FormatArg(unsigned n) : kind(kInt), number(n) {}
};

// Fills a format with %hs, %c, %d and %%; any other '%' sequence is copied as it stands.
std::string FormatMessage(const char* format, std::initializer_list<FormatArg> args);

enum MessageKind { kError = 0, kWarning = 1 };
constexpr size_t kMessageBufferChars = 8192;

// Prints "(line): " in script mode, then "Error: " or "Warning: ", then the message, cut where a
// buffer of kMessageBufferChars characters ends, and a line break.
void ReportMessage(int kind, const char* format, std::initializer_list<FormatArg> args = {});

// True when the archive is open; otherwise reports that the command needs one.
bool RequireOpenArchive();

// Makes BaseFolder the process's current folder (every command that takes a path does this first).
void EnterBaseFolder();

// Where interactive mode reads typed lines when a person types at a terminal: an editor that shows
// the prompt itself and lets the line be edited, recalled and completed.
class LineEditor {
 public:
  virtual ~LineEditor() = default;
  // Shows the prompt and reads one line, without its line break; false at the end of the input.
  virtual bool ReadLine(const char* prompt, std::string& line) = 0;
};

// Program entry shared by both platforms: args[0] is the program name. Interactive mode reads
// through the editor when one is given.
int RunConsole(const std::vector<platform::NativePath>& args, LineEditor* editor = nullptr);

// The two modes; both return when the program is to end. RunScriptFile returns false when the
// script cannot be opened. Without an editor, interactive mode prints the prompt and reads the
// input's bytes (or a Windows console's own line editing).
void RunInteractive(std::FILE* input, LineEditor* editor = nullptr);
bool RunScriptFile(const platform::NativePath& path);
// True once any error has been reported (script mode ends with exit code 1 then).
bool ErrorReported();
// How many errors have been reported so far.
std::size_t ErrorCount();
// True when the last byte printed ended its line.
bool AtLineStart();

// Reads the next line of a script's text from `at` on: the rest of the line and its line break,
// whatever its length. A CR directly before a LF is dropped, as a text-mode read does, so scripts
// with either line end behave the same. Returns false at the end of the text.
bool ReadScriptPiece(std::string_view text, std::size_t& at, std::string& piece);

}  // namespace console
