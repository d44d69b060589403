// Fuzzer for the INI walker and the scans of a setting's text: the input is a brevanth.ini.
// Every key line the walker lists must lie in the text, the first line of a key in the first
// section of its name must be the one the profile reader's rules give, and every value is scanned
// as "%i", "%x" and "%f" - the integer scans held to the C library's strtoull.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_files.h"
#include "ini/ini_reader.h"
#include "patch/setting_text.h"

namespace {

bool Within(std::string_view part, std::string_view text) {
  return part.empty() || (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
}

// ScanSettingInteger against strtoull on the same text, cut to 49 characters as the proxy reads it.
void CheckIntegerScan(std::string_view value, int base) {
  const std::string text(value.substr(0, 49));
  uint32_t scanned = 0;
  bool overflow = false;
  const bool ok = ScanSettingInteger(text.c_str(), base, &scanned, &overflow);
  char* end = nullptr;
  errno = 0;
  const unsigned long long reference = std::strtoull(text.c_str(), &end, base);
  if (!ok) {
    if (end != text.c_str()) fuzzfiles::Fail("a number strtoull reads was not scanned: " + text);
    return;
  }
  if (end == text.c_str()) fuzzfiles::Fail("scanned a number strtoull does not see: " + text);
  // Without overflow the scan keeps the whole number: strtoull's, cut to 32 bits.
  if (!overflow && errno != ERANGE && static_cast<uint32_t>(reference) != scanned) {
    fuzzfiles::Fail("scan and strtoull differ on: " + text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<IniEntry> entries = IniEntries(text);
  unsigned lastLine = 0;
  for (const IniEntry& entry : entries) {
    if (!Within(entry.section, text) || !Within(entry.key, text) || !Within(entry.value, text)) {
      fuzzfiles::Fail("an entry lies outside the text");
    }
    if (entry.line < lastLine || entry.sectionLine > entry.line) fuzzfiles::Fail("lines out of order");
    lastLine = entry.line;
    if (entry.key.empty()) continue;
    // The profile reader gives the first line of a key in the first section of its name (lines
    // before the first heading stand in no section).
    if (entry.firstOfName && entry.sectionLine != 0) {
      bool first = true;
      for (const IniEntry& before : entries) {
        if (&before == &entry) break;
        if (before.firstOfName && IniSameName(before.section, entry.section) &&
            IniSameName(before.key, entry.key)) {
          first = false;
          break;
        }
      }
      const std::string_view read = IniValue(text, entry.section, entry.key);
      if (first && read != entry.value) fuzzfiles::Fail("IniValue and IniEntries disagree");
    }
    CheckIntegerScan(entry.value, 0);
    CheckIntegerScan(entry.value, 16);
    float number = 0.0f;
    ScanSettingFloat(std::string(entry.value.substr(0, 49)).c_str(), &number);
  }
  return 0;
}
