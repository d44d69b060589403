// libFuzzer target for the command language: the input is one script line, executed in a scratch
// folder that holds a small archive and two files, in script mode. Whatever the line, the console
// must neither crash nor read or write outside its buffers; output is captured and dropped.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Console.h"
#include "commands/CommandLine.h"

namespace {

std::string MakeFolder() {
  char tmpl[] = "/tmp/img-console-fuzz-XXXXXX";
  const char* made = mkdtemp(tmpl);
  if (!made) std::abort();
  return std::string(made) + "/";
}

void Write(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = MakeFolder();
  static std::string captured;
  platform::crash::SetDiskFlushes(false);  // what reaches the disk is not what is checked here
  // A script piece is at most 255 characters and its line break, and holds no NUL byte.
  if (size > 300 || std::memchr(data, 0, size)) return 0;
  console::SetCapture(&captured);
  console::InteractiveMode = false;
  console::ScriptLine = 1;
  console::BaseFolder = folder;
  // A fresh archive for each line: a version-2 archive with two entries, and files to import.
  console::EnterBaseFolder();
  Write(folder + "a.txt", "hello");
  Write(folder + "road1.ipl", std::string(3000, 'r'));
  console::ExecuteLine("-create \"a.img\" \"2\"");
  console::ExecuteLine("-import \"a.txt\"");
  console::ExecuteLine("-import \"road1.ipl\"");
  captured.clear();
  const std::string line(reinterpret_cast<const char*>(data), size);
  // Paths stay inside the scratch folder: a line with any quoted text that reads as a path with a
  // '/' or a ".." (escapes included, read by the console's own reader) is not run.
  for (std::size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at + 1)) {
    console::Cursor cursor = line.c_str() + at;
    std::string value;
    if (console::ReadStringArg(cursor, value) &&
        (value.find('/') != std::string::npos || value.find("..") != std::string::npos)) {
      captured.clear();
      return 0;
    }
  }
  captured.clear();
  console::ExecuteLine(line);
  console::Archive().Close();
  captured.clear();
  return 0;
}
