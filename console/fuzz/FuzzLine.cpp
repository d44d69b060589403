// libFuzzer target for the command language: the input is one script line, executed in script mode
// with a small archive open and two loose files in a scratch folder. The archive files live in
// memory (the library's in-memory twin), put back to the same bytes before each line; loose files
// stay on the disk. Whatever the line, the console must neither crash nor read or write outside
// its buffers; output is captured and dropped.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "Console.h"
#include "CrashSwitch.h"
#include "commands/CommandLine.h"
#include "platform_memory.h"

namespace {

std::string MakeFolder() {
  char shm[] = "/dev/shm/img-console-fuzz-XXXXXX", tmp[] = "/tmp/img-console-fuzz-XXXXXX";
  const char* made = mkdtemp(shm);
  if (!made) made = mkdtemp(tmp);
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
  // A line may be of any length; short ones find the faults sooner. A line holds no NUL byte.
  if (size > 4096 || std::memchr(data, 0, size)) return 0;
  const std::string line(reinterpret_cast<const char*>(data), size);
  // Paths stay inside the scratch folder: a line with any quoted text that reads as a path with a
  // '/' or '\' (a separator too) or a ".." (escapes included, read by the console's own reader)
  // is not run.
  for (std::size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at + 1)) {
    console::Cursor cursor = line.c_str() + at;
    std::string value;
    if (console::ReadStringArg(cursor, value) &&
        (value.find_first_of("/\\") != std::string::npos || value.find("..") != std::string::npos))
      return 0;
  }
  console::SetCapture(&captured);
  console::InteractiveMode = false;
  console::ScriptLine = 1;
  console::BaseFolder = folder;
  console::EnterBaseFolder();
  // Only the two files to import: whatever a line before exported or made is removed, so that
  // every line meets the same folder (and the folder does not grow run after run).
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = item.path().filename().string();
    if (name != "a.txt" && name != "road1.ipl") std::filesystem::remove_all(item.path(), error);
  }
  Write(folder + "a.txt", "hello");
  Write(folder + "road1.ipl", std::string(3000, 'r'));
  // The same start for each line: a version-2 archive with two entries, made once and put back
  // from memory.
  static const std::map<std::string, std::vector<std::uint8_t>> start = [] {
    platform::memory::Clear();
    console::ExecuteLine("-create \"a.img\" \"2\"");
    console::ExecuteLine("-import \"a.txt\"");
    console::ExecuteLine("-import \"road1.ipl\"");
    console::Archive().Close();
    return platform::memory::Snapshot();
  }();
  platform::memory::Restore(start);
  console::ExecuteLine("-open \"a.img\"");
  if (console::Archive().Entries().size() != 2) std::abort();  // the start is what it should be
  captured.clear();
  console::ExecuteLine(line);
  console::Archive().Close();
  captured.clear();
  return 0;
}
