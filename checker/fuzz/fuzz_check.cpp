// Fuzzer for brevanth-check: the input is a brevanth.ini and, after its first zero byte, the
// brevanth.log beside it. Every warning must name a line of the ini, every finding is one line
// once escaped, and every proposal taken from the log must name a key of [DYNAMIC LIMITS] with a
// value.
#include <cstdint>
#include <string>
#include <string_view>

#include "log_advice.h"
#include "proxy/check/settings_check.h"
#include "proxy/fuzz/fuzz_files.h"
#include "proxy/limits/dynamic_limits.h"
#include "settings_file.h"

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
  // The file's bytes as players save them: UTF-16 or no text at all, the same checks.
  for (const Finding& f : CheckSettingsFile(text, "brevanth.ini", log, "brevanth.log")) {
    if (f.text.find('\n') != std::string::npos) fuzzfiles::Fail("a finding of more than one line: " + f.text);
  }
  const std::string section = std::string(" in [") + kDynamicLimitsSection + "]";
  for (const Finding& finding : LogSuggestions(log, text)) {
    if (finding.kind != FindingKind::Proposal) continue;
    const std::string& proposal = finding.text;
    const size_t set = proposal.find(": set ");
    const size_t in = proposal.find(section);
    if (set == std::string::npos || in == std::string::npos || proposal.find('=', set) > in ||
        proposal.find('=', set) + 1 == in) {
      fuzzfiles::Fail("a proposal without a key and a value: " + proposal);
    }
  }
  return 0;
}
