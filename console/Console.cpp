#include "Console.h"
#include "commands/Handlers.h"

#include <cstring>

#include "Progress.h"
#include "commands/CommandLine.h"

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
bool g_errorReported = false;

constexpr const char kTitle[] = "quillmoss IMG console";
}  // namespace

void SetCapture(std::string* capture) {
  FlushOutput();
  g_capture = capture;
}

void Out(std::string_view text) {
  if (g_capture) {
    g_capture->append(text);
  } else {
    HideProgressLine();
    platform::WriteOutput(text, TextIsUtf8);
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

std::string PrintableName(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(name.size());
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) {
      text += "\\x";
      text += kHex[u >> 4];
      text += kHex[u & 15];
    } else {
      text += c;
    }
  }
  return text;
}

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
    g_errorReported = true;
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

bool IsScriptSwitch(const platform::NativePath& arg) {
  const char kSwitch[] = "-script";
  if (arg.size() != sizeof(kSwitch) - 1) return false;
  for (size_t i = 0; i < arg.size(); ++i) {
    if (arg[i] != static_cast<platform::NativePath::value_type>(kSwitch[i])) return false;
  }
  return true;
}

}  // namespace

bool ReadScriptPiece(std::string_view text, std::size_t& at, std::string& piece) {
  piece.clear();
  while (piece.size() < 255 && at < text.size()) {
    char c = text[at++];
    if (c == '\r' && at < text.size() && text[at] == '\n') c = text[at++];
    piece += c;
    if (c == '\n') break;
  }
  return !piece.empty();
}

bool ErrorReported() { return g_errorReported; }

bool RunScriptFile(const platform::NativePath& path) {
  InteractiveMode = false;
  std::FILE* file = OpenScript(path);
  if (!file) {
    TextIsUtf8 = true;  // the path as the system gave it
    Out("\n\nError: Unable to open script file ");
    Out(platform::NativeToBytes(path));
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
  std::string piece;
  std::size_t at = 0;
  while (ReadScriptPiece(text, at, piece)) {
    ++ScriptLine;
    ExecuteLine(piece);
  }
  EndModBeforeClosing("the script ends");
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
    if (ended) break;
  }
  // The end of the input ends the session as -exit does.
  EndModBeforeClosing("the input ends");
  Mods().Detach();
  Archive().Close();
}

int RunConsole(const std::vector<platform::NativePath>& args, LineEditor* editor) {
  platform::SetConsoleTitle(kTitle);
  Out("\n\n");
  Out(kTitle);
  Out(" 1.9 64-bit, " __DATE__ "\n");
  // A script that cannot run, or in which a command reported an error, ends with exit code 1 so
  // that a program running the script can tell; interactive mode always ends with 0.
  bool scriptFailed = false;
  if (RunSyncSwitch(args, scriptFailed)) {
  } else if (args.size() <= 1) {
    RunInteractive(stdin, editor);
  } else if (IsScriptSwitch(args[1])) {
    if (args.size() < 3) {
      Out("\nNo argument (path) for -script found");
      scriptFailed = true;
    } else {
      scriptFailed = !RunScriptFile(args[2]);
    }
  }
  Mods().Detach();
  Archive().Close();
  FlushOutput();
  if (!InteractiveMode && ErrorReported()) scriptFailed = true;
  return scriptFailed ? 1 : 0;
}

}  // namespace console
