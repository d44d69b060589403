// img-console: creates and edits IMG archives, interactively or from a script file.
#include <memory>
#include <vector>

#include "Console.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<platform::NativePath> args(argv, argv + argc);
  return console::RunConsole(args);
}
#else
#include "TerminalEditor.h"

int main(int argc, char** argv) {
  std::vector<platform::NativePath> args(argv, argv + argc);
  // A person typing at a terminal edits, recalls and completes lines.
  const std::unique_ptr<console::LineEditor> editor = argc <= 1 ? console::TerminalEditor() : nullptr;
  return console::RunConsole(args, editor.get());
}
#endif
