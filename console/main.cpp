// img-console: creates and edits IMG archives, interactively or from a script file.
#include <vector>

#include "Console.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<platform::NativePath> args(argv, argv + argc);
  return console::RunConsole(args);
}
#else
int main(int argc, char** argv) {
  std::vector<platform::NativePath> args(argv, argv + argc);
  return console::RunConsole(args);
}
#endif
