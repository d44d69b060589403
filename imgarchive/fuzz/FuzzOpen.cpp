// libFuzzer target for the archive reader, on in-memory files. The input becomes an archive file
// (the first byte chooses one file, or a data file and a version-1 directory file split at the
// second byte, and may add a journal that the open applies first); when it opens, every entry is
// looked up and read, and a few edits and a rebuild run on it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "ImgArchive.h"
#include "platform_memory.h"

namespace {

const std::string kFolder = "/fuzz";

void Write(const std::string& path, const std::uint8_t* data, std::size_t size) {
  platform::memory::Put(path, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string img = kFolder + "/a.img", dir = kFolder + "/a.dir", journal = img + ".journal";
  platform::memory::Clear();
  const bool version1 = data[0] & 1;
  // Bit 1: the input's tail (up to 64 times the byte after the first) is a journal left beside
  // the archive, which the open applies first.
  if ((data[0] & 2) && size > 2) {
    std::size_t tail = std::min<std::size_t>(data[1] * 64u, size - 2);
    Write(journal, data + size - tail, tail);
    size -= tail;
    data += 1;
    size -= 1;
  }
  data += 1;
  size -= 1;
  if (size < 1) return 0;
  if (version1) {
    std::size_t split = std::min<std::size_t>(data[0] * 8u, size - 1);
    Write(img, data + 1, split);
    Write(dir, data + 1 + split, size - 1 - split);
  } else {
    Write(img, data, size);
  }
  img::ImgArchive a;
  if (!a.Open(img)) {
    if (a.IsOpen() || !a.Entries().empty()) std::abort();
    return 0;
  }
  std::uint64_t furthest = 0;
  std::vector<std::uint8_t> buffer;
  std::size_t looked = 0;
  for (auto it = a.Entries().begin(); it != a.Entries().end(); ++it) {
    // Every name is found again (the first 64: many entries of one name make each look-up long).
    if (++looked <= 64 && a.Find(it->name) == a.EndOfEntries() && it->name.size() <= a.MaxNameLength())
      std::abort();
    furthest = std::max<std::uint64_t>(furthest, it->offset * 2048ull + it->PaddedBytes());
    if (it->EntryBytes() <= (64u << 10)) a.ReadData(it, buffer);
  }
  (void)a.GetUnusedSpace();
  (void)a.CollectGroup("road1.ipl");
  // Edits only where the files stay small.
  if (furthest <= (256u << 10)) {
    const std::uint8_t bytes[3000] = {1, 2, 3};
    a.AddFile("fuzz1.ipl", bytes, sizeof bytes);
    a.ImportFile(a.Entries().empty() ? "x.dff" : a.Entries().front().name, bytes, 100);
    if (!a.Entries().empty()) a.Delete(std::prev(a.Entries().end()));
    a.Rebuild();
    if (a.IsOpen() && a.Version() != 4) {
      std::size_t count = a.Entries().size();
      img::ImgArchive b;
      if (!b.Open(img) || b.Entries().size() != count) std::abort();  // what was written reads back
    }
  }
  return 0;
}
