// Fuzzer for saweapons.txt: the first byte of the input is the key "Weapon IDs" (0 to 255), the
// rest the file. Every entry of WeaponNames must be a name of the file (a run without white space,
// at most 99 characters) in the file's order, or empty once the file has no more.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz_files.h"
#include "limits/static_limits.h"
#include "platform/platform_posix.h"

namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzfiles::EnterOwnFolder();
  if (size == 0) return 0;
  const uint32_t n = data[0];
  const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzzfiles::WriteFile("saweapons.txt", file);
  if (n == 0) return 0;  // the engine refuses a count below 1 before it reads the names
  if (!ReadWeaponNames("saweapons.txt", n)) fuzzfiles::Fail("no table");

  size_t at = 0;
  for (uint32_t i = 0; i < n; ++i) {
    while (at < file.size() && IsSpace(file[at])) ++at;
    size_t end = at;
    while (end < file.size() && !IsSpace(file[end])) ++end;
    // A zero byte inside a name ends the copy the table keeps.
    const std::string run(file.substr(at, std::min<size_t>(end - at, 99)));
    const std::string expected(run.c_str());
    const char* name = WeaponNames[i];
    if (name == nullptr) fuzzfiles::Fail("a null entry");
    if (std::memcmp(name, expected.data(), expected.size()) != 0 || name[expected.size()] != '\0') {
      fuzzfiles::Fail("entry " + std::to_string(i) + " is \"" + name + "\", not \"" + expected + "\"");
    }
    at = end;
  }
  // The names and the table stay with the game; here they go back after each input.
  ReleaseWeaponNames();
  TwinClearDebugTexts();
  return 0;
}
