#include "Console.h"
#include "commands/Handlers.h"

#include <cstring>

#include "Progress.h"
#include "commands/CommandLine.h"
#include "printable.h"  // the names of archives, as brevanth-check shows them too

namespace console {

bool InteractiveMode = true;
uint32_t ScriptLine = 0;
platform::NativePath BaseFolder;
bool TextIsUtf8 = platform::SystemTextIsUtf8();

img::ImgArchive& Archive() {
  static img::ImgArchive archive;
  return archive;
}

img::ModStore& Mods() {
  static img::ModStore mods(Archive());
  return mods;
}

namespace {
std::string* g_capture = nullptr;
std::size_t g_errors = 0;
bool g_atLineStart = true;  // the last byte printed ended a line (or nothing was printed yet)

constexpr const char kTitle[] = "quillmoss IMG console";
}  // namespace

void SetCapture(std::string* capture) {
  // Flushed while the old destination is still in force, since FlushOutput does nothing once a
  // capture is set.
  FlushOutput();
  g_capture = capture;
}

void Out(std::string_view text) {
  if (!text.empty()) g_atLineStart = text.back() == '\n';
  if (g_capture) {
    g_capture->append(text);
  } else {
    BeforeOutput();
    platform::WriteOutput(text, TextIsUtf8);
    AfterOutput(text);
  }
}

void OutLine(std::string_view text) {
  Out(text);
  Out("\n");
}

void OutCString(const std::string& text) { Out(std::string_view(text.c_str())); }

void FlushOutput() {
  if (!g_capture) std::fflush(stdout);
}

std::string PrintableName(const std::string& name) { return gamedata::Printable(name); }

// Walks the format once and takes arguments in order; inserted text is not scanned again, so a '%'
// inside a file name is harmless. An argument of the wrong kind still uses up its place, giving an
// empty string for %hs and '?' for %c. When the arguments run out, the placeholder is copied as it
// stands.
std::string FormatMessage(const char* format, std::initializer_list<FormatArg> args) {
  std::string result;
  const FormatArg* next = args.begin();
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      result += *p;
      continue;
    }
    if (p[1] == '%') {
      result += '%';
      ++p;
    } else if (p[1] == 'h' && p[2] == 's' && next != args.end()) {
      result += next->kind == FormatArg::kString ? next->text : std::string();
      ++next;
      p += 2;
    } else if (p[1] == 'c' && next != args.end()) {
      result += next->kind == FormatArg::kChar ? next->ch : '?';
      ++next;
      ++p;
    } else if (p[1] == 'd' && next != args.end()) {
      result += std::to_string(next->kind == FormatArg::kString ? 0 : next->number);
      ++next;
      ++p;
    } else {
      result += '%';
    }
  }
  return result;
}

void ReportMessage(int kind, const char* format, std::initializer_list<FormatArg> args) {
  std::string text;
  if (!InteractiveMode) text = FormatMessage("(%d): ", {ScriptLine});
  if (kind == kError) {
    text += "Error: ";
    ++g_errors;
  }
  if (kind == kWarning) text += "Warning: ";
  text += FormatMessage(format, args);
  if (text.size() > kMessageBufferChars - 1) text.resize(kMessageBufferChars - 1);
  text += '\n';
  Out(text);
}

bool RequireOpenArchive() {
  if (Archive().IsOpen()) return true;
  ReportMessage(kError, "This command requires archive to be opened, it isn't opened currently.");
  return false;
}

void EnterBaseFolder() { platform::SetCurrentFolderNative(BaseFolder); }

bool ReadsAsUtf8(std::string_view text, bool plainUtf8) {
  for (const char c : text) {
    // The first byte above 0x7F settles it, because the check covers the whole text and not just
    // the rest.
    if (static_cast<unsigned char>(c) >= 0x80) return platform::IsValidUtf8(text);
  }
  return plainUtf8;
}

bool SkipByteOrderMark(std::string& text) {
  if (text.compare(0, 3, "\xEF\xBB\xBF") != 0) return false;
  text.erase(0, 3);
  return true;
}

std::string PathFromText(const std::string& text) { return platform::PathFromText(text, TextIsUtf8); }
std::string FileNamePart(const std::string& text) {
  // Back in the encoding the path was made from, so that the name keeps the text's own bytes.
  const bool utf8 = TextIsUtf8 && platform::IsValidUtf8(text);
  return platform::TextFromPath(platform::FileNamePart(platform::PathFromText(text, utf8)), utf8);
}
std::string TextFromPath(const std::string& path) { return platform::TextFromPath(path, TextIsUtf8); }

namespace {

std::FILE* OpenScript(const platform::NativePath& path) {
#ifdef _WIN32
  // Binary mode keeps the bytes unchanged; ReadScriptPiece deals with CR LF itself.
  return _wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

std::string ReadAll(std::FILE* file) {
  std::string text;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  return text;
}

}  // namespace

bool ReadScriptPiece(std::string_view text, std::size_t& at, std::string& piece) {
  piece.clear();
  while (at < text.size()) {
    char c = text[at++];
    if (c == '\r' && at < text.size() && text[at] == '\n') c = text[at++];
    piece += c;
    if (c == '\n') break;
  }
  return !piece.empty();
}

bool ErrorReported() { return g_errors != 0; }
std::size_t ErrorCount() { return g_errors; }
bool AtLineStart() { return g_atLineStart; }

bool RunScriptFile(const platform::NativePath& path) {
  InteractiveMode = false;
  std::FILE* file = OpenScript(path);
  if (!file) {
    TextIsUtf8 = true;  // the path as the system gave it
    Out("\n\nError: Unable to open script file ");
    Out(platform::NativeToBytes(path));
    Out("\n");
    return false;
  }
  // Relative paths in the script are relative to the script's own folder.
  platform::NativePath full;
  if (!platform::FullPathNative(path, full)) full = path;
  BaseFolder = full.substr(0, platform::FolderPartLength(full));
  // The whole script tells its encoding: a byte-order mark, or letters that are valid UTF-8.
  std::string text = ReadAll(file);
  std::fclose(file);
  const bool marked = SkipByteOrderMark(text);
  TextIsUtf8 = ReadsAsUtf8(text, marked || platform::SystemTextIsUtf8());
  ScriptLine = 0;
  EndModBlockSkip();
  std::string piece;
  std::size_t at = 0;
  // A command that Ctrl-C stopped is the last one.
  while (!StopRequested() && ReadScriptPiece(text, at, piece)) {
    ++ScriptLine;
    ExecuteLine(piece);
  }
  EndModBeforeClosing(StopRequested() ? "Ctrl-C stops the script" : "the script ends");
  EndModBlockSkip();
  return true;
}

void RunInteractive(std::FILE* input, LineEditor* editor) {
  BaseFolder = platform::GetCurrentFolderNative();
  Out("\nInteractive Mode. For help, type in -help. Exit with -exit\n");
  InteractiveMode = true;
  bool plainUtf8 = platform::SystemTextIsUtf8();
  for (bool first = true;; first = false) {
    std::string line;
    bool ended = false;
    if (editor) {
      // The editor draws the prompt from the start of its line: output that did not end its line
      // would be drawn over.
      if (!AtLineStart()) Out("\n");
      FlushOutput();
      ended = !editor->ReadLine(">> ", line);
    } else {
      Out(">> ");
      FlushOutput();
    }
    // A console gives the typed characters themselves; a file or a pipe gives bytes.
    if (!editor && !(input == stdin && platform::ReadConsoleLine(line, ended))) {
      int c = 0;
      while ((c = std::fgetc(input)) != EOF && c != '\n') line += char(c);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ended = c == EOF;
    }
    // A byte-order mark before the first line says the input is UTF-8.
    if (first && SkipByteOrderMark(line)) plainUtf8 = true;
    if (ended && line.empty()) break;
    TextIsUtf8 = ReadsAsUtf8(line, plainUtf8);
    if (ExecuteLine(line)) return;
    if (ended || StopRequested()) break;
  }
  // The end of the input, or a command that Ctrl-C stopped, ends the session as -exit does.
  EndModBeforeClosing(StopRequested() ? "Ctrl-C stops the session" : "the input ends");
  Mods().Detach();
  Archive().Close();
}

namespace {

// Exit codes: 0 done, 1 a script that cannot run or in which a command reported an error,
// 2 a command line that is not understood.
constexpr int kExitDone = 0, kExitFailed = 1, kExitUsage = 2;

void PrintUsage();

int ShowUsage(const std::vector<platform::NativePath>&) {
  PrintUsage();
  return kExitDone;
}

int RunScriptForm(const std::vector<platform::NativePath>& values) {
  if (values.empty()) {
    Out("\nNo argument (path) for -script found\n");
    return kExitFailed;
  }
  return RunScriptFile(values[0]) ? kExitDone : kExitFailed;
}

// The forms of the command line after the program's name: a switch (exact, case-sensitive), at
// most `values` arguments after it, what runs, and the line of the usage (none: shown with another).
struct ProgramForm {
  const char* name;
  std::size_t values;
  int (*run)(const std::vector<platform::NativePath>& values);
  const char* usage;
};
int RunSyncForm(const std::vector<platform::NativePath>& values) {
  return RunSyncFromCommandLine(values, false) ? kExitDone : kExitFailed;
}

int RunPreviewForm(const std::vector<platform::NativePath>& values) {
  return RunSyncFromCommandLine(values, true) ? kExitDone : kExitFailed;
}

const ProgramForm kForms[] = {
    {"-script", 1, RunScriptForm, "  img-console -script PATH     runs the commands of a script file"},
    {"-syncMods", 1, RunSyncForm,
     "  img-console -syncMods \"GAME FOLDER\"     puts the game folder's mods folder into its archives"},
    {"-previewMods", 1, RunPreviewForm,
     "  img-console -previewMods \"GAME FOLDER\"  says what -syncMods would change, changing nothing"},
    {"--help", 0, ShowUsage, "  img-console --help           shows this text (also -h and /?)"},
    {"-h", 0, ShowUsage, nullptr},
    {"/?", 0, ShowUsage, nullptr},
};

void PrintUsage() {
  OutLine("Usage:");
  OutLine("  img-console                  commands typed after the prompt (-help lists them)");
  for (const ProgramForm& form : kForms) {
    if (form.usage) OutLine(form.usage);
  }
  OutLine("  img-console PATH.txt         runs a script file named alone (one dropped on the program)");
}

bool ArgumentIs(const platform::NativePath& arg, const char* text) {
  const std::size_t length = std::strlen(text);
  if (arg.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (arg[i] != static_cast<platform::NativePath::value_type>(text[i])) return false;
  }
  return true;
}

// A script file named alone: a path ending in ".txt" (any case).
bool IsScriptFileName(const platform::NativePath& arg) {
  if (arg.size() < 5) return false;
  const char kEnd[] = ".txt";
  for (std::size_t i = 0; i < 4; ++i) {
    auto c = arg[arg.size() - 4 + i];
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    if (c != static_cast<platform::NativePath::value_type>(kEnd[i])) return false;
  }
  return true;
}

int RunArguments(const std::vector<platform::NativePath>& args) {
  for (const ProgramForm& form : kForms) {
    if (!ArgumentIs(args[1], form.name)) continue;
    if (args.size() - 2 > form.values) break;
    return form.run(std::vector<platform::NativePath>(args.begin() + 2, args.end()));
  }
  if (args.size() == 2 && IsScriptFileName(args[1])) return RunScriptForm({args[1]});
  // Anything else is a slip (an archive named alone, a switch in another case): nothing runs.
  PrintUsage();
  return kExitUsage;
}

}  // namespace

int RunConsole(const std::vector<platform::NativePath>& args, LineEditor* editor) {
  platform::SetConsoleTitle(kTitle);
  Out("\n\n");
  Out(kTitle);
  Out(" 1.9 64-bit, " __DATE__ "\n");
  // A script that cannot run, or in which a command reported an error, ends with exit code 1 so
  // that a program running the script can tell; interactive mode ends with 0. A command that
  // Ctrl-C stopped ends either with kStoppedExitCode.
  int exitCode = kExitDone;
  if (args.size() <= 1) {
    RunInteractive(stdin, editor);
  } else {
    exitCode = RunArguments(args);
  }
  Mods().Detach();
  Archive().Close();
  FlushOutput();
  if (exitCode == kExitDone && !InteractiveMode && ErrorReported()) exitCode = kExitFailed;
  if (StopRequested()) return kStoppedExitCode;
  return exitCode;
}

}  // namespace console
