// Fuzzer for brevanth-check: the input is a brevanth.ini and, after its first zero byte, the
// brevanth.log beside it. Every warning must name a line of the ini, and every proposal taken from
// the log must name a key of [DYNAMIC LIMITS] with a value.
#include <cstdint>
#include <string>
#include <string_view>

#include "check/log_advice.h"
#include "check/settings_check.h"
#include "fuzz_files.h"
#include "limits/dynamic_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> files = fuzzfiles::Split(data, size, 2);
  const std::string_view text = files[0];
  const std::string_view log = files[1];
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  for (const SettingWarning& warning : CheckSettings(text)) {
    if (warning.line < 1 || warning.line > lines) {
      fuzzfiles::Fail("a warning about line " + std::to_string(warning.line) + " of " + std::to_string(lines));
    }
    if (FormatWarning(warning).empty()) fuzzfiles::Fail("an empty warning");
  }
  for (const std::string& warning : StreamingWarnings(text)) {
    if (warning.empty()) fuzzfiles::Fail("an empty streaming warning");
  }
  const std::string section = std::string(" in [") + kDynamicLimitsSection + "]";
  for (const std::string& proposal : LogSuggestions(log)) {
    const size_t set = proposal.find(": set ");
    const size_t in = proposal.find(section);
    if (set == std::string::npos || in == std::string::npos || proposal.find('=', set) > in ||
        proposal.find('=', set) + 1 == in) {
      fuzzfiles::Fail("a proposal without a key and a value: " + proposal);
    }
  }
  return 0;
}
