// Fuzzer of the readers of the game's data files. The first byte picks the reader (a data file,
// an IDE file, a text or binary placement file, a model file's frame names, an archive directory
// or a .dir file, the module list, an IMGLIST list, a mission script's header), the rest is the file. Every line a reader
// names must lie in the file, every placement of a binary file inside its bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t lines = 1;
  for (char c : bytes) lines += c == '\n';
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
