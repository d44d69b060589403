#include "Console.h"

#include <cstring>

#include "Progress.h"
#include "commands/CommandLine.h"

namespace console {

bool InteractiveMode = true;
uint32_t ScriptLine = 0;
platform::NativePath BaseFolder;

img::ImgArchive& Archive() {
  static img::ImgArchive archive;
  return archive;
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
    std::fwrite(text.data(), 1, text.size(), stdout);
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

namespace {

std::FILE* OpenScript(const platform::NativePath& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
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

bool ReadScriptPiece(std::FILE* file, std::string& piece) {
  piece.clear();
  while (piece.size() < 255) {
    int c = std::fgetc(file);
    if (c == EOF) break;
    if (c == '\r') {
      const int after = std::fgetc(file);
      if (after == '\n') {
        c = '\n';
      } else if (after != EOF) {
        std::ungetc(after, file);
      }
    }
    piece += char(c);
    if (c == '\n') break;
  }
  return !piece.empty();
}

bool ErrorReported() { return g_errorReported; }

bool RunScriptFile(const platform::NativePath& path) {
  InteractiveMode = false;
  std::FILE* file = OpenScript(path);
  if (!file) {
    Out("\n\nError: Unable to open script file ");
    Out(platform::NativeToBytes(path));
    return false;
  }
  // Relative paths in the script are relative to the script's own folder.
  platform::NativePath full;
  if (!platform::FullPathNative(path, full)) full = path;
  BaseFolder = full.substr(0, platform::FolderPartLength(full));
  ScriptLine = 0;
  std::string piece;
  while (ReadScriptPiece(file, piece)) {
    ++ScriptLine;
    ExecuteLine(piece);
  }
  std::fclose(file);
  return true;
}

void RunInteractive(std::FILE* input) {
  BaseFolder = platform::GetCurrentFolderNative();
  Out("\nInteractive Mode. For help, type in -help. Exit with -exit\n");
  InteractiveMode = true;
  for (;;) {
    Out(">> ");
    FlushOutput();
    std::string line;
    int c = 0;
    while ((c = std::fgetc(input)) != EOF && c != '\n') line += char(c);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (c == EOF && line.empty()) break;
    if (ExecuteLine(line)) return;
    if (c == EOF) break;
  }
  // The end of the input ends the session as -exit does.
  Archive().Close();
}

int RunConsole(const std::vector<platform::NativePath>& args) {
  platform::SetConsoleTitle(kTitle);
  Out("\n\n");
  Out(kTitle);
  Out(" 1.9 64-bit, " __DATE__ "\n");
  // A script that cannot run, or in which a command reported an error, ends with exit code 1 so
  // that a program running the script can tell; interactive mode always ends with 0.
  bool scriptFailed = false;
  if (args.size() <= 1) {
    RunInteractive(stdin);
  } else if (IsScriptSwitch(args[1])) {
    if (args.size() < 3) {
      Out("\nNo argument (path) for -script found");
      scriptFailed = true;
    } else {
      scriptFailed = !RunScriptFile(args[2]);
    }
  }
  Archive().Close();
  FlushOutput();
  if (!InteractiveMode && ErrorReported()) scriptFailed = true;
  return scriptFailed ? 1 : 0;
}

}  // namespace console
