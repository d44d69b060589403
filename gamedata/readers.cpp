/*
 * Turns the bytes of game data files into records, with notes on what could not be read. The text
 * readers share ForEachLine, which hands numbered lines to a lambda; section state lives in locals
 * that the lambda captures, so each call starts afresh. The binary readers compare counts, offsets
 * and sizes with the bytes at hand before Get32 or Get16 loads a value, because those two check
 * nothing. Damage is written into the result instead of being thrown, and records already read
 * stay beside it. Results own their strings, so the input may go once a reader has returned.
 */
#include "readers.h"

#include <cstring>

namespace gamedata {

namespace {

// Changes only A to Z and ignores the locale; bytes from 0x80 on compare as they are.
char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Needs four readable bytes at p, lowest byte first, at any alignment: 52 2A 4E A9 gives
// 0xA94E2A52.
uint32_t Get32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  // The top byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int.
  return u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
}
uint16_t Get16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(u[0] | (u[1] << 8));
}

// Calls each(line number, text) for every line, without its line end.
template <typename Each>
void ForEachLine(std::string_view text, Each each) {
  unsigned number = 0;
  while (!text.empty()) {
    // Without a further line feed, end is npos and substr takes the whole rest as the last line. A
    // line feed at the very end of the text adds no empty line after it.
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Empty lines are handed out and counted too, so the numbers in the results match those of a
    // text editor.
    each(++number, line);
  }
}

// The line without its comment (from "#" on).
std::string_view WithoutComment(std::string_view line) {
  const size_t hash = line.find('#');
  return hash == std::string_view::npos ? line : line.substr(0, hash);
}

// A zero byte separates words like a blank does, so it can never become part of a word.
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\0'; }

// The words of a line, separated by commas and/or blanks, as the game's line reader sees them.
std::vector<std::string_view> Words(std::string_view line, size_t most = 16) {
  // The words are views into line and live only as long as its text. Empty fields vanish: "7,,box"
  // gives two words, 7 and box. Reading stops after most words, so a caller must ask for more
  // words than it needs if it wants to notice a longer line.
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size() && words.size() < most) {
    while (at < line.size() && IsSeparator(line[at])) ++at;
    const size_t begin = at;
    while (at < line.size() && !IsSeparator(line[at])) ++at;
    // Separators at the end of the line leave at equal to begin; the test keeps them from adding
    // an empty word.
    if (at > begin) words.push_back(line.substr(begin, at - begin));
  }
  return words;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A whole word as a decimal integer with an optional sign; false for anything else. Numbers of more
// than 15 digits are cut there: they lie outside every range of IDs anyway.
bool ParseId(std::string_view word, int64_t& id) {
  bool negative = false;
  if (!word.empty() && (word[0] == '-' || word[0] == '+')) {
    negative = word[0] == '-';
    word.remove_prefix(1);
  }
  // A sign alone is no number. On each false return id keeps its former value.
  if (word.empty()) return false;
  int64_t value = 0;
  size_t digits = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    // Digits after the fifteenth are still checked but no longer added, so value stays below 10^15
    // and cannot overflow: 1234567890123456 gives 123456789012345.
    if (++digits <= 15) value = value * 10 + (c - '0');
  }
  id = negative ? -value : value;
  return true;
}

// Makes a piece of a file fit for a message, at most 60 of its bytes. Quotes and backslashes are
// escaped as well, so the closing quote can be told from one in the text.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text.substr(0, 60)) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u >= 127 || c == '"' || c == '\\') {
      char hex[8];
      static const char digits[] = "0123456789ABCDEF";
      // The zero in hex[4] ends the string that the += below appends.
      hex[0] = '\\', hex[1] = 'x', hex[2] = digits[u >> 4], hex[3] = digits[u & 15], hex[4] = 0;
      out += hex;
    } else {
      out += c;
    }
  }
  if (text.size() > 60) out += "...";
  return out + "\"";
}

}  // namespace

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerChar(c);
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  // Equal sizes are a precondition of the loop, which indexes b by the length of a.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

// ---- data files ----

DataFile ReadDataFile(std::string_view text) {
  static const struct {
    const char* word;
    DataKeyword keyword;
  } kKeywords[] = {{"IDE", DataKeyword::Ide},
                   {"IPL", DataKeyword::Ipl},
                   {"IMG", DataKeyword::Img},
                   {"TEXDICTION", DataKeyword::TexDiction},
                   {"MODELFILE", DataKeyword::ModelFile},
                   {"COLFILE", DataKeyword::ColFile}};
  DataFile file;
  ForEachLine(text, [&](unsigned number, std::string_view raw) {
    std::string_view line = raw;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line[0] == '#') return;
    // Four words are enough here: COLFILE needs the most, its keyword, zone and path.
    const std::vector<std::string_view> words = Words(WithoutComment(line), 4);
    if (words.empty()) return;
    for (const auto& k : kKeywords) {
      // Keywords must match in their exact case, unlike the section names in ReadIde and
      // ReadTextIpl, which go through SameName.
      if (words[0] != k.word) continue;
      // For "COLFILE 0 a.col" the path is word 2 and the zone word 1; the other keywords have
      // their path in word 1.
      const size_t pathWord = k.keyword == DataKeyword::ColFile ? 2 : 1;
      if (words.size() <= pathWord) {
        file.damaged.push_back({number, std::string(k.word) + " without a file name"});
        return;
      }
      // IDE and IPL take the rest of the line as the file's name, blanks within it included.
      std::string path(words[pathWord]);
      if (k.keyword == DataKeyword::Ide || k.keyword == DataKeyword::Ipl) {
        // words[0] is a view into line, so the pointer difference is its position there; it is not
        // 0 when a comma precedes the keyword. "IDE data\my file.ide # x" leaves " data\my
        // file.ide ", which is then trimmed.
        const std::string_view rest =
            WithoutComment(line).substr(static_cast<size_t>(words[0].data() - line.data()) + words[0].size());
        path = std::string(TrimBlanks(rest));
        while (!path.empty() && (path.back() == '\r' || path.back() == '\0')) path.pop_back();
      }
      DataLine entry{number, k.keyword, std::move(path), {}};
      if (k.keyword == DataKeyword::ColFile) entry.zone = std::string(words[1]);
      file.lines.push_back(entry);
      return;
    }
    // tolvane-plugin's keyword: the first seven characters, the name from the ninth on.
    if (line.substr(0, 7) == "IMGLIST") {
      // Leading blanks are already gone, so the ninth character is counted from the keyword. The
      // size test keeps substr from throwing on a line that holds just the keyword. The comment is
      // not cut here: a "#" further on stays in the name.
      const std::string_view name = line.size() > 8 ? TrimBlanks(line.substr(8)) : std::string_view();
      if (name.empty()) {
        file.damaged.push_back({number, "IMGLIST without a file name"});
      } else {
        file.lines.push_back({number, DataKeyword::ImgList, std::string(name), {}});
      }
    }
  });
  return file;
}

// ---- IDE files ----

const char* IdeSectionName(IdeSection section) {
  // ReadIde recognises sections by comparing words with these names, so they are the spelling
  // expected in the files and not just labels for messages.
  switch (section) {
    case IdeSection::Objs: return "objs";
    case IdeSection::Tobj: return "tobj";
    case IdeSection::Anim: return "anim";
    case IdeSection::Peds: return "peds";
    case IdeSection::Cars: return "cars";
    case IdeSection::Weap: return "weap";
    case IdeSection::Hier: return "hier";
  }
  return "?";
}

IdeFile ReadIde(std::string_view text) {
  // The section being read. None leaves on a known name, and the other three return to None at
  // "end"; a section name met before "end" is handled as an ordinary line of the open section.
  enum class In { None, Definitions, Parents, Other };
  static const IdeSection kSections[] = {IdeSection::Objs, IdeSection::Tobj, IdeSection::Anim, IdeSection::Peds,
                                         IdeSection::Cars, IdeSection::Weap, IdeSection::Hier};
  IdeFile file;
  In in = In::None;
  IdeSection section = IdeSection::Objs;
  ForEachLine(text, [&](unsigned number, std::string_view line) {
    const std::vector<std::string_view> words = Words(WithoutComment(line), 4);
    if (words.empty()) return;
    if (in == In::None) {
      // Only a section's name begins a section; any other line outside one (a stray "end") is
      // passed over, as the game does.
      if (SameName(words[0], "txdp")) in = In::Parents;
      // These sections must still be entered, or their lines would be tested as section names and
      // could open a section by accident.
      for (const char* other : {"path", "2dfx"})
        if (SameName(words[0], other)) in = In::Other;  // sections the game reads and this check passes over
      for (IdeSection s : kSections) {
        if (SameName(words[0], IdeSectionName(s))) {
          in = In::Definitions;
          // Kept for the lines that follow: each definition is stamped with it until another
          // section opens.
          section = s;
        }
      }
      return;
    }
    if (SameName(words[0], "end")) {
      in = In::None;
      return;
    }
    if (in == In::Parents) {
      if (words.size() < 2) {
        file.damaged.push_back({number, "txdp line without a dictionary and its parent"});
      } else {
        file.parents.push_back({number, std::string(words[0]), std::string(words[1])});
      }
    } else if (in == In::Definitions) {
      IdeDefinition d{number, section, 0, {}, {}, 0};
      // The word count is tested first, so words[0] to words[2] exist from here on.
      if (words.size() < 3 || !ParseId(words[0], d.id)) {
        file.damaged.push_back({number, std::string(IdeSectionName(section)) + " line without an ID, a model and a "
                                "texture dictionary: " + Quote(line)});
        return;
      }
      d.model = std::string(words[1]);
      d.dictionary = std::string(words[2]);
      // Only objs lines have their flags read; definitions of the other sections keep 0.
      if (section == IdeSection::Objs) {
        // The flags are the last field of an objs line, after the draw distances.
        const std::vector<std::string_view> all = Words(WithoutComment(line), 16);
        int64_t flags = 0;
        // Five words are the least that can hold flags: ID, model, dictionary, one distance,
        // flags. "1000, box, boxes, 299, 4096" gives 4096, while without the last field 299 is not
        // mistaken for flags. A last field that is no number, or lies outside 32 bits, leaves 0.
        if (all.size() >= 5 && ParseId(all.back(), flags) && flags >= 0 && flags <= 0xFFFFFFFF)
          d.flags = static_cast<uint32_t>(flags);
      }
      file.definitions.push_back(std::move(d));
    }
  });
  return file;
}

// ---- placement files ----

PlacementFile ReadTextIpl(std::string_view text) {
  PlacementFile file;
  enum class In { None, Inst, Other } in = In::None;
  ForEachLine(text, [&](unsigned number, std::string_view line) {
    // Up to twelve words are cut where eleven are needed, so a count below eleven in the message
    // is exact.
    const std::vector<std::string_view> words = Words(WithoutComment(line), 12);
    if (words.empty()) return;
    if (in == In::None) {
      // Only a section's name begins a section; any other line outside one is passed over.
      static const char* const kOther[] = {"cull", "path", "grge", "enex", "pick", "cars", "jump",
                                           "tcyc", "auzo", "mult", "zone", "occl"};
      if (SameName(words[0], "inst")) in = In::Inst;
      for (const char* other : kOther)
        if (SameName(words[0], other)) in = In::Other;
      return;
    }
    if (SameName(words[0], "end")) {
      in = In::None;
      return;
    }
    if (in != In::Inst) return;
    Placement p{number, false, 0, {}};
    // The ID is checked before the number of fields, so a line that fails both is reported once,
    // for its ID.
    if (!ParseId(words[0], p.id)) {
      file.damaged.push_back({number, "inst line without an ID: " + Quote(line)});
      return;
    }
    if (words.size() < 11) {
      file.damaged.push_back({number, "inst line with " + std::to_string(words.size()) +
                                          " of its 11 fields (ID, model, interior, position, rotation, LOD): " +
                                          Quote(line)});
      return;
    }
    p.model = std::string(words[1]);
    file.placements.push_back(std::move(p));
  });
  return file;
}

// substr stops at the end of the bytes, so fewer than four simply compare unequal.
bool IsBinaryIpl(std::string_view bytes) { return bytes.substr(0, 4) == "bnry"; }

PlacementFile ReadBinaryIpl(std::string_view bytes) {
  PlacementFile file;
  if (!IsBinaryIpl(bytes)) {
    file.damaged.push_back({0, "does not begin with \"bnry\""});
    return file;
  }
  if (bytes.size() < kBinaryIplHeader) {
    file.damaged.push_back({0, "is " + std::to_string(bytes.size()) + " bytes long, shorter than its " +
                                   std::to_string(kBinaryIplHeader) + "-byte header"});
    return file;
  }
  const struct {
    size_t kind;  // which of the six counts and offsets
    size_t size;  // bytes of one record
    size_t idAt;  // where its model ID lies
    bool car;
    const char* what;
  } kKinds[] = {{0, kBinaryInstance, 28, false, "instances"}, {4, kBinaryParkedCar, 16, true, "parked cars"}};
  for (const auto& k : kKinds) {
    // Counts start at byte 4 with 4 bytes each, offsets at byte 28 with 8 bytes a pair. For parked
    // cars, kind 4, that is byte 20 and byte 60, both within the 76-byte header checked above.
    const uint64_t count = Get32(bytes.data() + 4 + 4 * k.kind);
    const uint64_t offset = Get32(bytes.data() + 28 + 8 * k.kind);
    // A kind without records is skipped before its offset is looked at, so a meaningless offset
    // there is no damage.
    if (count == 0) continue;
    // Testing offset first keeps the subtraction from wrapping. The product is taken in 64 bits,
    // where the largest 32-bit count times 48 still fits.
    if (offset > bytes.size() || count * k.size > bytes.size() - offset) {
      file.damaged.push_back({0, std::to_string(count) + " " + k.what + " of " + std::to_string(k.size) +
                                     " bytes from byte " + std::to_string(offset) + " run past its " +
                                     std::to_string(bytes.size()) + " bytes; none of them is read"});
      // Goes on to the next kind: damaged instances do not keep the parked cars from being read.
      continue;
    }
    for (uint64_t i = 0; i < count; ++i) {
      // The detour through int32_t keeps the sign: FF FF FF FF becomes -1 in the 64-bit id, not
      // 4294967295.
      const int32_t id = static_cast<int32_t>(Get32(bytes.data() + offset + i * k.size + k.idAt));
      file.placements.push_back({static_cast<unsigned>(i + 1), k.car, id, {}});
    }
  }
  return file;
}

// ---- RenderWare model files ----

namespace {

constexpr uint32_t kChunkExtension = 0x03;
constexpr uint32_t kChunkFrameList = 0x0E;
constexpr uint32_t kChunkClump = 0x10;
constexpr uint32_t kChunkFrameName = 0x0253F2FE;
constexpr size_t kChunkHeader = 12;

// Walks the chunks in bytes; descends into clumps, frame lists and extensions (at most depth
// levels); takes the names of frame-name chunks found inside a frame's extension.
void WalkChunks(std::string_view bytes, uint32_t parent, int depth, FrameNames& out) {
  size_t at = 0;
  // A nested call that finds damage stops its callers here too, so the first message stands. Fewer
  // than 12 bytes left over end the walk without a message.
  while (at + kChunkHeader <= bytes.size() && out.damaged.empty()) {
    const uint32_t type = Get32(bytes.data() + at);
    const uint64_t size = Get32(bytes.data() + at + 4);
    // The loop condition guarantees that a whole header is there, so the subtraction cannot wrap.
    if (size > bytes.size() - at - kChunkHeader) {
      out.damaged = "a chunk of " + std::to_string(size) + " bytes runs past the " +
                    std::to_string(bytes.size() - at - kChunkHeader) + " bytes that hold it";
      return;
    }
    const std::string_view payload = bytes.substr(at + kChunkHeader, size);
    if (type == kChunkFrameName && parent == kChunkExtension) {
      // Without a zero byte find gives npos, and the whole payload is the name.
      out.names.emplace_back(payload.substr(0, payload.find('\0')));
    } else if (depth > 0 && ((type == kChunkClump && parent == 0) || (type == kChunkFrameList && parent == kChunkClump) ||
                             (type == kChunkExtension && parent == kChunkFrameList))) {
      // The payload is all the nested call sees, so a child chunk cannot reach past its parent.
      WalkChunks(payload, type, depth - 1, out);
    }
    at += kChunkHeader + size;
  }
}

}  // namespace

FrameNames ReadFrameNames(std::string_view bytes) {
  FrameNames names;
  // Parent 0 stands for the top level. Three levels are just enough: clump, frame list, extension;
  // the names are then taken at depth 0.
  WalkChunks(bytes, 0, 3, names);
  return names;
}

// ---- IMG archive directories ----

namespace {

constexpr uint32_t kVersion3Id = 0xA94E2A52;

void ReadRecords12(std::string_view records, ArchiveDirectory& dir) {
  // Bytes after the last whole record are ignored; the callers report a directory that is cut
  // short.
  for (size_t at = 0; at + 32 <= records.size(); at += 32) {
    const char* r = records.data() + at;
    // The second size counts unless it is 0, then the first does. Both are in sectors: 3 gives
    // 6144 bytes.
    const uint16_t streamSize = Get16(r + 4), archiveSize = Get16(r + 6);
    const std::string_view field(r + 8, kArchiveNameField);
    const size_t zero = field.find('\0');
    // With no zero in the field, all 24 characters become the name and terminated is false.
    dir.entries.push_back({std::string(field.substr(0, zero)), zero != std::string_view::npos, Get32(r),
                           uint64_t{archiveSize != 0 ? archiveSize : streamSize} * kSectorBytes});
  }
}

}  // namespace

uint64_t ArchiveDirectoryBytes(std::string_view start) {
  // The product is formed in 64 bits because 2^27 entries of 32 bytes already exceed 32 bits.
  // Three entries give 8 + 96 = 104.
  if (start.size() >= 8 && start.substr(0, 4) == "VER2") return 8 + uint64_t{32} * Get32(start.data() + 4);
  if (start.size() >= 20 && Get32(start.data()) == kVersion3Id) return 20 + uint64_t{Get32(start.data() + 12)};
  return 0;
}

ArchiveDirectory ReadArchiveDirectory(std::string_view bytes, bool dirFile) {
  ArchiveDirectory dir;
  if (dirFile) {
    dir.version = 1;
    if (bytes.size() % 32 != 0)
      dir.damaged = "its directory file is " + std::to_string(bytes.size()) + " bytes long, not a multiple of 32";
    ReadRecords12(bytes, dir);
    return dir;
  }
  if (bytes.size() >= 8 && bytes.substr(0, 4) == "VER2") {
    dir.version = 2;
    const uint64_t count = Get32(bytes.data() + 4);
    const std::string_view records = bytes.substr(8);
    if (count * 32 > records.size()) {
      dir.damaged = "its directory of " + std::to_string(count) + " entries runs past the end of the file";
      // Reads the whole records that are there, so a damaged directory still has entries; callers
      // must look at damaged as well.
      ReadRecords12(records, dir);
    } else {
      ReadRecords12(records.substr(0, count * 32), dir);
    }
    return dir;
  }
  if (bytes.size() >= 20 && Get32(bytes.data()) == kVersion3Id) {
    dir.version = 3;
    const uint64_t count = Get32(bytes.data() + 8);
    const uint64_t table = Get32(bytes.data() + 12);
    if (Get32(bytes.data() + 4) != 3 || Get16(bytes.data() + 16) != 16) {
      dir.damaged = "its header is not that of a version 3 archive";
      return dir;
    }
    // The table holds count records of 16 bytes and then the names. The first test keeps table -
    // count * 16 below from wrapping, the second keeps records and names inside the bytes.
    if (table < count * 16 || table > bytes.size() - 20) {
      dir.damaged = "its directory runs past the end of the file";
      return dir;
    }
    std::string_view names = bytes.substr(20 + count * 16, table - count * 16);
    for (uint64_t i = 0; i < count; ++i) {
      const char* r = bytes.data() + 20 + i * 16;
      const size_t zero = names.find('\0');
      if (zero == std::string_view::npos) {
        dir.damaged = "its block of names ends before the name of entry " + std::to_string(i + 1);
        return dir;
      }
      // The length is in bytes already, unlike the sector counts of ReadRecords12.
      dir.entries.push_back({std::string(names.substr(0, zero)), true, Get32(r + 8), Get32(r)});
      // Names belong to records by order alone, so each must be taken off before the next record
      // is read.
      names.remove_prefix(zero + 1);
    }
    return dir;
  }
  dir.damaged = "it is no IMG archive (it begins neither with \"VER2\" nor with the version 3 identifier, and "
                "no .dir file lies beside it)";
  return dir;
}

// ---- the mission script ----

bool ReadScriptMainSize(std::string_view bytes, uint32_t& mainSize, std::string& error) {
  uint64_t at = 0;
  for (int segment = 1; segment <= 2; ++segment) {
    // The length 3 is given because the pattern holds a zero byte, at which a plain literal would
    // end.
    if (at + 8 > bytes.size() || bytes.substr(at, 3) != std::string_view("\x02\x00\x01", 3)) {
      error = "its header's jump to segment " + std::to_string(segment + 1) + " is missing";
      return false;
    }
    const uint64_t next = Get32(bytes.data() + at + 3);
    // A jump must lead forward; this also keeps at within the file for the next round. An offset
    // equal to the file's size passes here and fails at the length check that follows.
    if (next <= at || next > bytes.size()) {
      error = "its header's jump to segment " + std::to_string(segment + 1) + " leads outside the file";
      return false;
    }
    at = next;
  }
  if (at + 12 > bytes.size()) {
    error = "its header ends before the size of its main part";
    return false;
  }
  mainSize = Get32(bytes.data() + at + 8);
  return true;
}

// ---- the module list and the plug-in's archive lists ----

bool ModuleListHasPlugin(std::string_view text) {
  bool found = false;
  ForEachLine(text, [&](unsigned, std::string_view line) {
    // The proxy reads at most 99 characters of a name, and a zero byte ends it.
    line = line.substr(0, line.find('\0'));
    // Once found is true no later line is looked at; without that, the assignment below would set
    // it back to false.
    if (found || line.empty() || line[0] == ';' || line[0] == '#' || line.size() > 99) return;
    const size_t slash = line.find_last_of("\\/");
    const std::string_view name = slash == std::string_view::npos ? line : line.substr(slash + 1);
    found = SameName(name, "tolvane-plugin.dll") || SameName(name, "tolvane-plugin");
  });
  return found;
}

ArchiveList ReadArchiveList(std::string_view text) {
  ArchiveList list;
  ForEachLine(text, [&](unsigned number, std::string_view line) {
    if (line.empty() || line[0] == '#') return;
    // The limit counts the line as written, blanks included: 39 characters pass, 40 do not.
    if (line.size() >= 40) {
      list.tooLong.push_back({number, "a name of " + std::to_string(line.size()) +
                                          " characters; the game keeps at most 39, so the plug-in skips it"});
      return;
    }
    list.archives.push_back({number, DataKeyword::Img, std::string(line), {}});
  });
  return list;
}

}  // namespace gamedata
