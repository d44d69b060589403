/*
 * Compares the text of a settings file with a catalogue of known sections and keys, and words a
 * warning for lines that change nothing or something else than they seem to. SettingsWarnings has
 * CheckSettings walk the entries in file order; each known key's value goes to CheckValue, which
 * replays how the number is stored and what the game reads back. Names that are not in the
 * catalogue are compared with those that are, to offer a likely spelling.
 */
#include "check/settings_check.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "hooks/hook_sections.h"
#include "ini/ini_reader.h"
#include "d3d9wrap/chain_load.h"  // [DIRECT3D] Library: the d3d9.dll the proxy passes its calls to
#include "limits/static_limits.h"
#include "patch/setting_text.h"

namespace {

// The order matters in one case: when a misplaced key is known in several other sections,
// CheckSettings names the last of them.
std::vector<KnownSection> BuildCatalogue() {
  std::vector<KnownSection> sections;
  AddLimitSections(sections);
  AddTweakSections(sections);
  // With anyKey set, CheckSettings accepts whatever keys the section holds, so the key list stays
  // empty.
  sections.push_back({kFilesSection, true, {}});
  sections.push_back({kModulesSection, true, {}});
  sections.push_back({kDirect3DSection, false, {{kLibraryKey, SettingValue::Text, false, nullptr, {}}}});
  return sections;
}

// Changes only A to Z, so the outcome does not depend on the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Edits (insert, delete, change a character; case ignored) that turn a into b; any number above
// most once the count must exceed it.
size_t Distance(std::string_view a, std::string_view b, size_t most) {
  // A single row of the edit table is kept: after pass i, row[j] is the number of edits from the
  // first i characters of a to the first j of b. The diagonal variable saves the value of the
  // previous row that the loop has just overwritten. "cat" and "cart" end with 1.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    size_t least = row[0];
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1)});
      diagonal = above;
      least = std::min(least, row[j]);
    }
    // Each cell of the next row is built from this row or from its left neighbour without ever
    // subtracting, so the smallest value cannot fall again.
    if (least > most) return most + 1;  // no row after this one has less
  }
  return row[b.size()];
}

// The closest of the names, when it is close enough to be what was meant; empty otherwise.
template <typename Names>
std::string Closest(std::string_view name, const Names& names) {
  // No name further than this is ever close enough, whichever is closest: such names are only
  // counted up to it, and those whose length alone is further are passed over.
  const size_t limit = std::max<size_t>(2, name.size() / 3);
  std::string best;
  size_t bestDistance = SIZE_MAX;
  for (const std::string& candidate : names) {
    const size_t apart = name.size() > candidate.size() ? name.size() - candidate.size()
                                                        : candidate.size() - name.size();
    // The difference in length is the least number of edits possible, so this skips candidates
    // that cannot win. Among equally close names the first one stays.
    if (apart > limit || apart >= bestDistance) continue;
    // bestDistance is at least 1 here, because 0 would have skipped the candidate above; the
    // subtraction therefore cannot wrap around.
    const size_t d = Distance(name, candidate, std::min(limit, bestDistance - 1));
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate;
    }
  }
  // The shorter name sets the final bound, which is never above limit: names of 9 and 12
  // characters may differ by 3 edits. A first candidate kept with the capped count of limit + 1 is
  // therefore turned down here, and so is the untouched SIZE_MAX when no candidate was kept.
  const size_t allowed = std::max<size_t>(2, std::min(name.size(), best.size()) / 3);
  return bestDistance <= allowed ? best : std::string();
}

std::string Number(int64_t value) {
  // The longest 64-bit number takes 20 characters with its minus sign, so 24 is enough.
  char text[24];
  std::snprintf(text, sizeof(text), "%" PRId64, value);
  return text;
}

const char* WidthOf(Encoding encoding) {
  switch (encoding) {
    case Encoding::PushImm8:
    case Encoding::CmpEdxImm8:
    case Encoding::CmpEsiImm8:
    case Encoding::CmpEaxImm8: return "one signed byte (-128 to 127)";
    case Encoding::DataByte: return "one byte (0 to 255)";
    default: return "a signed 32-bit number";
  }
}

// What the game reads back from a value written with an encoding; false for encodings that do
// not carry the value itself.
bool GameReads(Encoding encoding, uint32_t bits, int64_t* read) {
  // Signed byte operands are widened with their sign: 200 is stored as 0xC8 and read as -56, while
  // DataByte gives 200 back.
  switch (encoding) {
    case Encoding::PushImm8:
    case Encoding::CmpEdxImm8:
    case Encoding::CmpEsiImm8:
    case Encoding::CmpEaxImm8: *read = static_cast<int8_t>(bits & 0xFF); return true;
    case Encoding::DataByte: *read = bits & 0xFF; return true;
    case Encoding::PushImm32:
    case Encoding::Word32:
    case Encoding::ImulEaxImm32:
    case Encoding::MovEsp14Imm32: *read = static_cast<int32_t>(bits); return true;
    default: return false;
  }
}

// The warning for a known key's value, or empty text.
std::string CheckValue(const KnownKey& key, std::string_view value) {
  // A string_view need not end in a zero, which the scanning functions need, hence the copy.
  const std::string text(value);
  switch (key.kind) {
    case SettingValue::Text:
      if (key.formatText) {
        // What the proxy reads of it, and refuses as it would.
        const std::string read = text.substr(0, kLongestSettingText);
        if (!IsNumberFormatText(read.c_str()))
          return "only whole-number conversions (%d, %i, %u, %o, %x, %X, %c) and %% may be used; "
                 "nothing is written for this key";
        const uint32_t longest = LongestFormatOutput(read.c_str());
        if (longest > kLongestHudText)
          return "can print up to " + Number(longest) + " characters, more than the " +
                 Number(kLongestHudText) + " the game's buffer holds; nothing is written for this key";
      }
      // Reached by format texts only when their readable part passed both tests, so a refused text
      // is reported as refused and not as too long.
      if (text.size() > kLongestSettingText)
        return "longer than " + Number(kLongestSettingText) + " characters; only the first " +
               Number(kLongestSettingText) + " are read";
      return {};
    case SettingValue::Float: {
      float f = 0;
      if (!ScanSettingFloat(text.c_str(), &f)) return "not a number; the number of the key read before it is used";
      return {};
    }
    case SettingValue::Hex: {
      uint32_t bits = 0;
      bool overflow = false;
      if (!ScanSettingInteger(text.c_str(), 16, &bits, &overflow))
        return "not a hexadecimal number; the number of the key read before it is used";
      if (overflow) return "more than 8 hexadecimal digits; only the last 8 are used";
      return {};
    }
    case SettingValue::Int: break;
  }
  uint32_t bits = 0;
  bool overflow = false;
  if (!ScanSettingInteger(text.c_str(), 0, &bits, &overflow))
    return "not a number; the number of the key read before it is used";
  const size_t first = text.find_first_not_of(" \t");
  const bool minus = first != std::string::npos && text[first] == '-';
  const int32_t used = static_cast<int32_t>(bits);
  // A changed sign shows that the number left the signed range even if its bits still fit:
  // 3000000000 becomes -1294967296.
  if (overflow || (!minus && used < 0) || (minus && used > 0))
    return "too large for a 32-bit number; the proxy reads it as " + Number(used);
  if (key.limit != nullptr) {
    // Comes before the block sizes, so that these are computed from a count of at least 1.
    if (used < 1) return "must be 1 or more; nothing is written for this key";
    for (uint32_t b = 0; b < key.limit->blockCount; ++b) {
      uint32_t size = 0;
      if (!StaticBlockSize(key.limit->blocks[b], used, &size))
        return "too many: the memory block would not fit in 32 bits; nothing is written for this key";
    }
  } else if (key.count && used < 0) {
    return "a negative number of things; the game gets " + Number(used);
  }
  // The first store that changes the number decides the warning, so a key gets one at most.
  for (const ValueStore& store : key.stores) {
    // Worked out in 64 bits, so that the adjusted and shifted number stays whole for the
    // comparison with what the game reads.
    int64_t meant = int64_t{used} + store.adjust;
    if (store.lowByte) {
      // For example, 300 leaves 44 and -1 leaves 255. The shift plays no part in such a store.
      if (meant < 0 || meant > 255) return "only its lowest byte is used (0 to 255), so the game gets " + Number(meant & 0xFF);
      continue;
    }
    // Multiplying instead of shifting keeps negative numbers well defined.
    meant *= int64_t{1} << store.shift;
    int64_t read = 0;
    // The cast drops what does not fit in 32 bits. With Word32 and a shift of 20, 4096 becomes
    // 2^32 and reads back as 0, which is reported; encodings that GameReads cannot judge are
    // passed over.
    if (!GameReads(store.encoding, static_cast<uint32_t>(meant), &read) || read == meant) continue;
    std::string what = "written as " + std::string(WidthOf(store.encoding));
    if (store.adjust != 0) what += " after adding " + Number(store.adjust);
    if (store.shift != 0) what += " in units of " + Number(int64_t{1} << store.shift);
    what += ", so the game gets " + Number(read);
    if (read < 0 && meant >= 0) what += " (negative)";
    return what;
  }
  return {};
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

const std::vector<KnownSection>& SettingsCatalogue() {
  // Built at the first call and never changed afterwards, so the pointers that FindKnownSection
  // and FindKnownKey hand out stay valid.
  static const std::vector<KnownSection> catalogue = BuildCatalogue();
  return catalogue;
}

const KnownSection* FindKnownSection(std::string_view name) {
  for (const KnownSection& section : SettingsCatalogue())
    if (IniSameName(section.name, name)) return &section;
  return nullptr;
}

const KnownKey* FindKnownKey(const KnownSection& section, std::string_view name) {
  for (const KnownKey& key : section.keys)
    if (IniSameName(key.name, name)) return &key;
  return nullptr;
}

std::vector<SettingWarning> CheckSettings(std::string_view text) {
  std::vector<SettingWarning> warnings;
  // With whole set, the warning points at the section's own line and leaves key and value empty,
  // which FormatWarning then omits.
  auto warn = [&](const IniEntry& e, bool whole, std::string what) {
    warnings.push_back({whole ? e.sectionLine : e.line, std::string(e.section), whole ? std::string() : std::string(e.key),
                        whole ? std::string() : std::string(e.value), std::move(what)});
  };
  std::vector<std::string> sectionNames;
  for (const KnownSection& s : SettingsCatalogue()) sectionNames.push_back(s.name);

  const std::vector<IniEntry> entries = IniEntries(text);
  unsigned warnedSectionLine = 0;  // a whole section is warned about once
  std::vector<std::pair<std::string_view, std::string_view>> seenKeys;
  for (const IniEntry& e : entries) {
    // Must precede the section lookup, or such a line would be reported as being in an unknown
    // section.
    if (e.sectionLine == 0) {
      warn(e, false, "comes before any section; it is not read");
      continue;
    }
    const KnownSection* section = FindKnownSection(e.section);
    if (!e.firstOfName || section == nullptr) {
      // Tested before the closest name is searched for, so the remaining keys of the section add
      // neither work nor warnings.
      if (warnedSectionLine == e.sectionLine) continue;
      warnedSectionLine = e.sectionLine;
      if (!e.firstOfName) {
        warn(e, true, "a second section of this name is not read; move its keys into the first one");
      } else {
        std::string what = "the proxy reads no section of this name; its keys change nothing";
        const std::string closest = Closest(e.section, sectionNames);
        if (!closest.empty()) what += " (did you mean [" + closest + "]?)";
        warn(e, true, what);
      }
      continue;
    }
    if (e.key.empty() || section->anyKey) continue;
    bool again = false;
    // The list covers the whole file, so section and key must both match. Unknown keys are listed
    // too; their second line is reported as a repeat.
    for (const auto& seen : seenKeys) again = again || (IniSameName(seen.first, e.section) && IniSameName(seen.second, e.key));
    if (again) {
      warn(e, false, "this key came before in this section; only its first line is read");
      continue;
    }
    seenKeys.emplace_back(e.section, e.key);
    if (const KnownKey* key = FindKnownKey(*section, e.key)) {
      if (e.value.empty()) continue;  // an empty key leaves the game as it is
      const std::string what = CheckValue(*key, e.value);
      if (!what.empty()) warn(e, false, what);
      continue;
    }
    // A key that exists under another heading is a surer hint than a similar spelling, so this is
    // tried first. Sections with anyKey list no keys and cannot be found here.
    const KnownSection* home = nullptr;
    for (const KnownSection& other : SettingsCatalogue())
      if (&other != section && FindKnownKey(other, e.key) != nullptr) home = &other;
    if (home != nullptr) {
      warn(e, false, "this key belongs in [" + home->name + "]; here it changes nothing");
      continue;
    }
    std::vector<std::string> keyNames;
    for (const KnownKey& k : section->keys) keyNames.push_back(k.name);
    std::string what = "[" + section->name + "] has no key of this name; it changes nothing";
    const std::string closest = Closest(e.key, keyNames);
    if (!closest.empty()) what += " (did you mean " + Quoted(closest) + "?)";
    warn(e, false, what);
  }
  return warnings;
}

std::string FormatWarning(const SettingWarning& w) {
  std::string text = "line " + Number(w.line) + ": [" + w.section + "]";
  if (!w.key.empty()) text += " " + w.key + "=" + w.value;
  return text + ": " + w.what;
}

std::vector<std::string> SettingsWarnings(std::string_view text) {
  std::vector<std::string> lines;
  for (const SettingWarning& w : CheckSettings(text)) lines.push_back(FormatWarning(w));
  return lines;
}
