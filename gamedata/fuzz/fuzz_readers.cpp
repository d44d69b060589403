// Fuzzer of the readers of the game's data files. The first byte picks the reader (a data file,
// an IDE file, a text or binary placement file, a model file's frame names, an archive directory
// or a .dir file, the module list, an IMGLIST list, a mission script's header), the rest is the file. Every line a reader
// names must lie in the file, every placement of a binary file inside its bytes. A first byte from
// 250 on reads the game's archives from files cut out of the rest at each 0xFE byte (saloader.ini,
// IMG_Manager.ini, default.dat, gta.dat and two list files, a.txt and b.txt).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <map>

#include "archives.h"
#include "readers.h"

using namespace gamedata;

namespace {

[[noreturn]] void Fail(const char* what, size_t n) {
  std::fprintf(stderr, "fuzzer: %s (%zu)\n", what, n);
  std::abort();
}

template <typename Lines>
void CheckLines(const Lines& lines, size_t count) {
  for (const auto& l : lines)
    if (l.line < 1 || l.line > count) Fail("a line outside the file", l.line);
}

size_t LineCount(std::string_view text) {
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  return lines;
}

// Files held in memory, by their names in lower case.
class MemoryFiles : public GameFiles {
 public:
  std::map<std::string, std::string> texts;
  bool Find(const std::string& relative, std::string& found) override {
    found = texts.count(Lower(relative)) ? Lower(relative) : std::string();
    return !found.empty();
  }
  bool Read(const std::string& relative, std::string& text, std::string& found, std::string& error) override {
    if (!Find(relative, found)) {
      error = "no such file";
      return false;
    }
    text = texts[found];
    return true;
  }
};

void FuzzGameArchives(std::string_view bytes) {
  static const char* const kNames[] = {"saloader.ini", "img_manager.ini", "data\\default.dat", "data\\gta.dat",
                                       "a.txt", "b.txt"};
  MemoryFiles files;
  for (const char* name : kNames) {
    const size_t cut = bytes.find('\xFE');
    files.texts[name] = std::string(bytes.substr(0, cut));
    if (cut == std::string_view::npos) break;
    bytes.remove_prefix(cut + 1);
  }
  const LoadedArchives loaded = ReadLoadedArchives(files);
  size_t builtIns = 0;
  for (const LoadedArchive& a : loaded.archives) {
    if (a.namedIn.empty()) {
      ++builtIns;
      continue;
    }
    std::string found;
    if (!files.Find(a.namedIn, found)) Fail("an archive named in no file", a.line);
    if (a.line < 1 || a.line > LineCount(files.texts[found])) Fail("an archive's line outside its file", a.line);
    if (a.path.empty()) Fail("an archive without a path", a.line);
  }
  if (builtIns != (loaded.builtInsOff ? 0 : 2)) Fail("the game's own archives miscounted", builtIns);
  if (loaded.builtInsOff && !loaded.plugin) Fail("IMG_Manager.ini read without the plug-in", 0);
  for (size_t i = 0; i < loaded.lists.size(); ++i) {
    const ArchiveListLine& l = loaded.lists[i];
    if (!loaded.plugin && l.state != ArchiveListLine::State::kPassedOver) Fail("a list read without the plug-in", i);
    if (l.state == ArchiveListLine::State::kAgain &&
        (l.first >= i || loaded.lists[l.first].state != ArchiveListLine::State::kRead))
      Fail("a list read again before it was read", i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t lines = LineCount(bytes);
  if (data[0] >= 250) {
    FuzzGameArchives(bytes);
    return 0;
  }
  switch (data[0] % 10) {
    case 0: {
      const DataFile f = ReadDataFile(bytes);
      CheckLines(f.lines, lines);
      CheckLines(f.damaged, lines);
      for (const DataLine& l : f.lines)
        if (l.path.empty()) Fail("a data line without a path", l.line);
      break;
    }
    case 1: {
      const IdeFile f = ReadIde(bytes);
      CheckLines(f.definitions, lines);
      CheckLines(f.parents, lines);
      CheckLines(f.damaged, lines);
      for (const IdeDefinition& d : f.definitions)
        if (d.model.empty() || d.dictionary.empty()) Fail("a definition without its names", d.line);
      break;
    }
    case 2: {
      const PlacementFile f = ReadTextIpl(bytes);
      CheckLines(f.placements, lines);
      CheckLines(f.damaged, lines);
      break;
    }
    case 3: {
      const PlacementFile f = ReadBinaryIpl(bytes);
      // Every record read lies inside the bytes (the two kinds may share them).
      size_t instances = 0, cars = 0;
      for (const Placement& p : f.placements) (p.car ? cars : instances)++;
      if (instances * kBinaryInstance > bytes.size() || cars * kBinaryParkedCar > bytes.size())
        Fail("more records than bytes", f.placements.size());
      break;
    }
    case 4: {
      const FrameNames f = ReadFrameNames(bytes);
      size_t total = 0;
      for (const std::string& name : f.names) total += name.size() + 24;
      if (total > bytes.size() + 24) Fail("more names than bytes", total);
      break;
    }
    case 5:
    case 6: {
      const bool dirFile = data[0] % 10 == 6;
      const ArchiveDirectory d = ReadArchiveDirectory(bytes, dirFile);
      (void)ArchiveDirectoryBytes(bytes);
      if (d.entries.size() * 16 > bytes.size()) Fail("more entries than bytes", d.entries.size());
      for (const ArchiveEntry& e : d.entries)
        if (e.name.size() > bytes.size()) Fail("a name longer than the bytes", e.name.size());
      break;
    }
    case 7:
      (void)ModuleListHasPlugin(bytes);
      break;
    case 8: {
      const ArchiveList list = ReadArchiveList(bytes);
      CheckLines(list.archives, lines);
      CheckLines(list.tooLong, lines);
      for (const DataLine& a : list.archives)
        if (a.path.size() >= 40 || a.path.empty() || a.path[0] == '#') Fail("a list line the plug-in skips", a.line);
      break;
    }
    case 9: {
      uint32_t mainSize = 0;
      std::string error;
      if (!ReadScriptMainSize(bytes, mainSize, error) && error.empty()) Fail("a header refused without a reason", 0);
      break;
    }
  }
  return 0;
}
