// Fuzzer for saloader.ini: the input is the file. Every name handed to the module loader must be
// a piece of one line of the file - no line end in it or after it, not empty, not a comment - and the names
// must come in the file's order.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_files.h"
#include "platform/platform_posix.h"
#include "tweaks/tweaks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzfiles::EnterOwnFolder();
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  fuzzfiles::WriteFile("saloader.ini", file);
  TwinClearLoadedModules();
  LoadModuleList();
  size_t from = 0;
  for (const std::string& name : TwinLoadedModules()) {
    if (name.empty()) fuzzfiles::Fail("an empty name loaded");
    if (name.find('\n') != std::string::npos || name.back() == '\r') fuzzfiles::Fail("a line end in a name");
    if (name[0] == '#' || name[0] == ';') fuzzfiles::Fail("a comment loaded: " + name);
    const size_t at = file.find(name, from);
    if (at == std::string_view::npos) fuzzfiles::Fail("a name not in the file, or out of order: " + name);
    from = at + name.size();
  }
  return 0;
}
