// Fuzzer for brevanth-check: the input is a brevanth.ini; every warning must name a line of it.
#include <cstdint>
#include <string>
#include <string_view>

#include "check/settings_check.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  for (const SettingWarning& warning : CheckSettings(text)) {
    if (warning.line < 1 || warning.line > lines) {
      fuzzfiles::Fail("a warning about line " + std::to_string(warning.line) + " of " + std::to_string(lines));
    }
    if (FormatWarning(warning).empty()) fuzzfiles::Fail("an empty warning");
  }
  return 0;
}
