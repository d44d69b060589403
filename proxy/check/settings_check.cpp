#include "check/settings_check.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "hooks/hook_sections.h"
#include "ini/ini_reader.h"
#include "d3d9wrap/chain_load.h"  // [DIRECT3D] Library: the d3d9.dll the proxy passes its calls to
#include "limits/dynamic_limits.h"
#include "limits/static_limits.h"
#include "../../modsync/ModsSettings.h"  // the [MODS] keys, named where the sync reads them
#include "patch/setting_text.h"
#include "pools/pools.h"

namespace {

std::vector<KnownSection> BuildCatalogue() {
  std::vector<KnownSection> sections;
  // Read first, by the mods sync; Enabled is text to it (only "0" switches the sync off).
  sections.push_back({kModsSection, false,
                      {{kModsFolderKey, SettingValue::Text, false, nullptr, {}},
                       {kModsEnabledKey, SettingValue::Text, false, nullptr, {}}}});
  AddLimitSections(sections);
  AddTweakSections(sections);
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

const char* WidthOf(Encoding encoding, uint8_t shift) {
  switch (encoding) {
    case Encoding::PushImm8:
    case Encoding::CmpEdxImm8:
    case Encoding::CmpEsiImm8:
    case Encoding::CmpEaxImm8: return "one signed byte (-128 to 127)";
    case Encoding::DataByte: return "one byte (0 to 255)";
    default: return shift != 0 ? "a 32-bit number of bytes" : "a signed 32-bit number";
  }
}

// What the game reads back, in the key's own units, from a value written with an encoding after
// shifting it left by shift bits; false for encodings that do not carry the value itself. A
// shifted word is a count of bytes, which the game takes as it is (unsigned).
bool GameReads(Encoding encoding, int64_t meant, uint8_t shift, int64_t* read) {
  const uint32_t bits = static_cast<uint32_t>(static_cast<uint64_t>(meant) << shift);
  switch (encoding) {
    case Encoding::PushImm8:
    case Encoding::CmpEdxImm8:
    case Encoding::CmpEsiImm8:
    case Encoding::CmpEaxImm8: *read = static_cast<int8_t>(bits & 0xFF); return true;
    case Encoding::DataByte: *read = bits & 0xFF; return true;
    case Encoding::Word32:
      if (shift != 0) {
        *read = bits >> shift;
        return true;
      }
      *read = static_cast<int32_t>(bits);
      return true;
    case Encoding::PushImm32:
    case Encoding::ImulEaxImm32:
    case Encoding::MovEsp14Imm32: *read = static_cast<int32_t>(bits); return true;
    default: return false;
  }
}

// The largest value an encoding carries whole, before adding adjust.
int64_t LargestCarried(Encoding encoding, uint8_t shift) {
  switch (encoding) {
    case Encoding::PushImm8:
    case Encoding::CmpEdxImm8:
    case Encoding::CmpEsiImm8:
    case Encoding::CmpEaxImm8: return 127;
    case Encoding::DataByte: return 255;
    default: return shift != 0 ? (int64_t{0xFFFFFFFF} >> shift) : 0x7FFFFFFF;
  }
}

// A key whose numbers the encoding carries but the game cannot use: the most to write, and why.
struct KeyCeiling {
  const char* section;
  const char* key;
  int64_t most;
  const char* why;
};
const KeyCeiling kCeilings[] = {
    {kDynamicLimitsSection, kStreamingKey, kMappableStreamingMegabytes,
     "more than a 32-bit game can map. The game has 2048 MB of addresses in all, shared with its code, models, "
     "textures and the graphics driver, and crashes when streaming grows past about 1 GB"},
};

const KeyCeiling* CeilingOf(std::string_view section, std::string_view key) {
  for (const KeyCeiling& c : kCeilings)
    if (IniSameName(c.section, section) && IniSameName(c.key, key)) return &c;
  return nullptr;
}

// The most a key's value may be for every place it goes to keep it whole.
int64_t MostCarried(const KnownKey& key) {
  int64_t most = 0x7FFFFFFF;
  for (const ValueStore& store : key.stores) {
    const int64_t carried = (store.lowByte ? 255 : LargestCarried(store.encoding, store.shift)) - store.adjust;
    most = std::min(most, carried);
  }
  if (key.limit != nullptr) {
    // The largest count whose memory blocks all fit in 32 bits.
    int64_t low = 0, high = most;
    while (low < high) {
      const int64_t mid = low + (high - low + 1) / 2;
      bool fits = true;
      for (uint32_t b = 0; b < key.limit->blockCount && fits; ++b) {
        uint32_t size = 0;
        fits = StaticBlockSize(key.limit->blocks[b], static_cast<int32_t>(mid), &size);
      }
      if (fits) low = mid; else high = mid - 1;
    }
    most = low;
  }
  return most;
}

// What a count key's value turns into in the game, as a warning; empty when it arrives whole.
// gets: the value the game gets.
std::string CutText(const KnownKey& key, int32_t used, int64_t* gets) {
  *gets = used;
  for (const ValueStore& store : key.stores) {
    const int64_t meant = int64_t{used} + store.adjust;
    if (store.lowByte) {
      if (meant < 0 || meant > 255) {
        *gets = meant & 0xFF;
        return "only its lowest byte is used (0 to 255), so the game gets " + Number(meant & 0xFF);
      }
      continue;
    }
    int64_t read = 0;
    if (!GameReads(store.encoding, meant, store.shift, &read) || read == meant) continue;
    *gets = read;
    std::string what = "written as " + std::string(WidthOf(store.encoding, store.shift));
    if (store.adjust != 0) what += " after adding " + Number(store.adjust);
    if (store.shift != 0) what += " (" + Number(int64_t{1} << store.shift) + " for each)";
    what += ", so the game gets " + Number(read);
    if (read < 0 && meant >= 0) what += " (negative)";
    return what;
  }
  return {};
}

const char* const kCountAdvice = "write 1 or more, or leave the key empty for the game's own size";

std::string NumberReadBefore(std::string_view text, const KnownKey* target);

// The warning for a known key's value, or empty text. whole: the settings text, for the number the
// proxy uses when this key's text is no number.
std::string CheckValue(const KnownSection& section, const KnownKey& key, std::string_view value,
                       std::string_view whole) {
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
      if (text.size() > kLongestSettingText)
        return "longer than " + Number(kLongestSettingText) + " characters; only the first " +
               Number(kLongestSettingText) + " are read";
      return {};
    case SettingValue::Float: {
      float f = 0;
      if (!ScanSettingFloat(text.c_str(), &f))
        return "\"" + text + "\" is not a number, so the proxy keeps the number of the key it read before this "
               "one; write a number after " + key.name + "=";
      return {};
    }
    case SettingValue::Hex: {
      uint32_t bits = 0;
      bool overflow = false;
      if (!ScanSettingInteger(text.c_str(), 16, &bits, &overflow))
        return "\"" + text + "\" is not a hexadecimal number, so the proxy keeps the number of the key it read "
               "before this one; write up to 8 hexadecimal digits after " + key.name + "=";
      if (overflow) return "more than 8 hexadecimal digits; only the last 8 are used";
      return {};
    }
    case SettingValue::Int: break;
  }
  uint32_t bits = 0;
  bool overflow = false;
  if (!ScanSettingInteger(text.c_str(), 0, &bits, &overflow)) {
    const std::string before = NumberReadBefore(whole, &key);
    return "\"" + text + "\" is not a number, so the proxy uses " +
           (before.empty() ? std::string("0 (no key read before it holds a number)")
                           : "the number of the key it read before this one (" + before + ")") +
           " instead; write a whole number after " + key.name + "=";
  }
  const int64_t most = MostCarried(key);
  const std::string writeMost = "write " + Number(most) + " or less";
  const size_t first = text.find_first_not_of(" \t");
  const bool minus = first != std::string::npos && text[first] == '-';
  const int32_t used = static_cast<int32_t>(bits);
  if (overflow || (!minus && used < 0) || (minus && used > 0))
    return "too large for a 32-bit number; the proxy reads it as " + Number(used) + "; " + writeMost;
  if (key.limit != nullptr) {
    if (used < 1) return "must be 1 or more; nothing is written for this key";
    for (uint32_t b = 0; b < key.limit->blockCount; ++b) {
      uint32_t size = 0;
      if (!StaticBlockSize(key.limit->blocks[b], used, &size))
        return "too many: the memory block would not fit in 32 bits; nothing is written for this key; " + writeMost;
    }
  }
  int64_t gets = used;
  const std::string cut = CutText(key, used, &gets);
  if (const KeyCeiling* ceiling = CeilingOf(section.name, key.name)) {
    if (used > ceiling->most || (used >= 1 && gets > ceiling->most))
      return (cut.empty() ? std::string() : cut + "; ") + ceiling->why + "; use " + Number(ceiling->most) + " or less";
  }
  if (key.limit == nullptr && key.count && used == 0)
    return "the game gets 0 and has room for none; " + std::string(kCountAdvice);
  if (key.limit == nullptr && key.count && used < 0)
    return "a negative number of things; the game gets " + Number(gets) + "; " + kCountAdvice;
  if (!cut.empty()) return cut + "; " + writeMost;
  return {};
}

// The key and number the proxy reads last before target (the keys in the order it reads them,
// "%i" keys only: they share one number), as "Buildings=13000"; empty when none of them holds a
// number.
std::string NumberReadBefore(std::string_view text, const KnownKey* target) {
  std::string last;
  for (const KnownSection& section : SettingsCatalogue()) {
    for (const KnownKey& key : section.keys) {
      if (&key == target) return last;
      if (key.kind != SettingValue::Int) continue;
      const std::string value(IniValue(text, section.name, key.name));
      uint32_t bits = 0;
      if (!value.empty() && ScanSettingInteger(value.substr(0, kLongestSettingText).c_str(), 0, &bits))
        last = key.name + "=" + Number(static_cast<int32_t>(bits));
    }
  }
  return last;
}

// Lines without "=" that begin with the name of a key the proxy reads (Peds 200, Peds: 200): the
// profile reader passes them over.
void WarnWithoutEquals(std::string_view text, std::vector<SettingWarning>& warnings) {
  unsigned number = 0;
  const KnownSection* section = nullptr;
  std::string sectionName;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      if (close != std::string_view::npos) {
        std::string_view name = line.substr(1, close - 1);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        sectionName = std::string(name);
        section = FindKnownSection(name);
        continue;
      }
    }
    if (line.find('=') != std::string_view::npos || section == nullptr || section->anyKey) continue;
    // The longest key of the section the line begins with, followed by no more of a name.
    const KnownKey* best = nullptr;
    for (const KnownKey& key : section->keys) {
      if (key.name.size() > line.size() || !IniSameName(line.substr(0, key.name.size()), key.name)) continue;
      const char next = key.name.size() < line.size() ? line[key.name.size()] : ' ';
      const bool more = (next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') || (next >= '0' && next <= '9');
      if (!more && (best == nullptr || key.name.size() > best->name.size())) best = &key;
    }
    if (best == nullptr) continue;
    std::string_view rest = line.substr(best->name.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == ':')) rest.remove_prefix(1);
    std::string what = "a line without \"=\" is not read, so this changes nothing; write " + best->name + "=" +
                       (rest.empty() ? std::string("and its value") : std::string(rest));
    SettingWarning w{number, sectionName, best->name, {}, std::move(what), {}};
    w.asWritten = std::string(line);
    warnings.push_back(std::move(w));
  }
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
  auto warn = [&](const IniEntry& e, bool whole, std::string what) {
    warnings.push_back({whole ? e.sectionLine : e.line, std::string(e.section), whole ? std::string() : std::string(e.key),
                        whole ? std::string() : std::string(e.value), std::move(what), {}});
  };
  std::vector<std::string> sectionNames;
  for (const KnownSection& s : SettingsCatalogue()) sectionNames.push_back(s.name);

  const std::vector<IniEntry> entries = IniEntries(text);
  unsigned warnedSectionLine = 0;  // a whole section is warned about once
  std::vector<std::pair<std::string_view, std::string_view>> seenKeys;
  for (const IniEntry& e : entries) {
    if (e.sectionLine == 0) {
      warn(e, false, "comes before any section; it is not read");
      continue;
    }
    const KnownSection* section = FindKnownSection(e.section);
    if (!e.firstOfName || section == nullptr) {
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
    for (const auto& seen : seenKeys) again = again || (IniSameName(seen.first, e.section) && IniSameName(seen.second, e.key));
    if (again) {
      warn(e, false, "this key came before in this section; only its first line is read");
      continue;
    }
    seenKeys.emplace_back(e.section, e.key);
    if (const KnownKey* key = FindKnownKey(*section, e.key)) {
      if (e.value.empty()) continue;  // an empty key leaves the game as it is
      const std::string what = CheckValue(*section, *key, e.value, text);
      if (!what.empty()) warn(e, false, what);
      continue;
    }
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
  WarnWithoutEquals(text, warnings);
  std::stable_sort(warnings.begin(), warnings.end(),
                   [](const SettingWarning& a, const SettingWarning& b) { return a.line < b.line; });
  return warnings;
}

bool SettingInForce(std::string_view text, std::string_view sectionName, std::string_view keyName, int64_t& value) {
  const KnownSection* section = FindKnownSection(sectionName);
  const KnownKey* key = section ? FindKnownKey(*section, keyName) : nullptr;
  if (key == nullptr || key->kind != SettingValue::Int) return false;
  const std::string read(IniValue(text, section->name, key->name).substr(0, kLongestSettingText));
  uint32_t bits = 0;
  if (read.empty() || !ScanSettingInteger(read.c_str(), 0, &bits)) return false;
  const int32_t used = static_cast<int32_t>(bits);
  if (key->limit != nullptr) {
    // A static limit sizes the moved arrays by the number itself.
    if (used < 1) return false;
    for (uint32_t b = 0; b < key->limit->blockCount; ++b) {
      uint32_t size = 0;
      if (!StaticBlockSize(key->limit->blocks[b], used, &size)) return false;
    }
    value = used;
    return true;
  }
  CutText(*key, used, &value);
  return true;
}

std::string FormatWarning(const SettingWarning& w) {
  std::string text = "line " + Number(w.line) + ": [" + w.section + "]";
  if (!w.asWritten.empty()) {
    text += " " + w.asWritten;
  } else if (!w.key.empty()) {
    text += " " + w.key + "=" + w.value;
  }
  return text + ": " + w.what;
}

std::vector<std::string> SettingsWarnings(std::string_view text) {
  std::vector<std::string> lines;
  for (const SettingWarning& w : CheckSettings(text)) lines.push_back(FormatWarning(w));
  return lines;
}
