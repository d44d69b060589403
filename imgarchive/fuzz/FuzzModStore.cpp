// libFuzzer target for the mod store's loader, on in-memory files. Beside a small archive made
// anew for each input lies a store made of the input: either the input's bytes as they are (first
// byte odd), or frames built from it, each with the checksums and the archive's identity a store
// written by this program has, so that the records themselves (counts, links, offsets, names) are
// what the fuzzer varies. When the store loads, its mods are listed and taken out, and a mod is
// installed again.
//
// The frames: [type u8][blob length u32][meta length u32][blob][meta], one after another after
// the store's first frame (made by the target, or by the input when the second bit is set; of
// the format before stores had an id, stamped into their archive, when the third bit is set). The
// archive carries no stamp: the store is checked against its entries' names and sizes. With
// MODSTORE_FUZZ_SEEDS naming a folder, the target writes such inputs there from stores the
// library makes (installs and take-outs of overlapping mods) and ends.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Checksum.h"
#include "Format.h"
#include "ImgArchive.h"
#include "ModStore.h"
#include "platform_memory.h"

namespace {

const std::string kImg = "/fuzz/a.img";

void PutU32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t GetU32(const std::uint8_t* p) { return img::format::Get32(p); }

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 31 + seed * 17) ^ (i >> 7));
  return b;
}

// The archive every input's store lies beside.
bool MakeArchive(img::ImgArchive& a) {
  if (!a.Create(kImg, 2)) return false;
  const char* names[] = {"car.dff", "car.txd", "map.col", "road1.ipl"};
  for (std::uint32_t i = 0; i < 4; ++i) {
    const auto b = Pattern(1000 + 1500 * i, i);
    if (a.AddFile(names[i], b.data(), b.size()) == a.EndOfEntries()) return false;
  }
  return true;
}

// As the store computes it: the entries' names and sizes, in order.
std::uint32_t Identity(const img::ImgArchive& a) {
  std::uint32_t crc = img::Crc32("IMG", 3);
  std::uint8_t rec[8];
  for (const img::ImgEntry& e : a.Entries()) {
    crc = img::Crc32(e.name.data(), e.name.size(), crc);
    img::format::Put32(rec, e.EntryBytes());
    img::format::Put32(rec + 4, static_cast<std::uint32_t>(e.name.size()));
    crc = img::Crc32(rec, sizeof rec, crc);
  }
  return crc;
}

void Frame(std::vector<std::uint8_t>& out, std::uint32_t type, const std::uint8_t* blob, std::size_t blobLength,
           const std::vector<std::uint8_t>& metaIn) {
  std::vector<std::uint8_t> meta(4, 0);
  meta.insert(meta.end(), metaIn.begin(), metaIn.end());
  std::uint8_t head[28];
  img::format::Put32(head, 0x464D4749);
  img::format::Put32(head + 4, type);
  for (int i = 0; i < 8; ++i) {
    head[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(blobLength) >> (8 * i));
    head[16 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(meta.size()) >> (8 * i));
  }
  img::format::Put32(head + 24, img::Crc32(head, 24));
  std::uint32_t crc = img::Crc32(head, 28);
  crc = img::Crc32(meta.data(), meta.size(), crc);
  out.insert(out.end(), head, head + 28);
  out.insert(out.end(), blob, blob + blobLength);
  out.insert(out.end(), meta.begin(), meta.end());
  PutU32(out, crc);
}

std::vector<std::uint8_t> Header(std::uint32_t identity, std::uint32_t format) {
  std::vector<std::uint8_t> m = {'I', 'M', 'G', 'M', 'O', 'D', 'S', 0};
  PutU32(m, format);
  PutU32(m, 5);
  for (char c : std::string("a.img")) m.push_back(static_cast<std::uint8_t>(c));
  PutU32(m, 2);
  PutU32(m, identity);
  if (format >= 3) PutU32(m, 0x12345678), PutU32(m, 0x9ABCDEF0);  // the store's id
  return m;
}

// The store the input describes.
std::vector<std::uint8_t> Store(const std::uint8_t* data, std::size_t size, std::uint32_t identity) {
  if (size && (data[0] & 1)) return std::vector<std::uint8_t>(data + 1, data + size);
  const bool ownHeader = size && (data[0] & 2);
  const std::uint32_t format = size && (data[0] & 4) ? 2 : 3;
  // Where a change's meta holds the archive's identity after it: last (format 2), or before the
  // number and token of the change.
  const std::size_t tail = format >= 3 ? 12 : 4;
  std::vector<std::uint8_t> out;
  if (!ownHeader) Frame(out, 1, nullptr, 0, Header(identity, format));
  std::size_t at = size ? 1 : 0;
  while (size - at >= 9) {
    const std::uint32_t type = data[at];
    std::size_t blob = GetU32(data + at + 1), meta = GetU32(data + at + 5);
    at += 9;
    blob = std::min(blob, size - at);
    meta = std::min(meta, size - at - blob);
    std::vector<std::uint8_t> m(data + at + blob, data + at + blob + meta);
    if ((type == 2 || type == 3) && m.size() >= tail) img::format::Put32(m.data() + m.size() - tail, identity);
    Frame(out, type, data + at, blob, m);
    at += blob + meta;
  }
  return out;
}

void Exercise(img::ImgArchive& a, img::ModStore& m) {
  if (m.GetStatus() != img::ModStore::Status::kReady) return;
  for (const auto& o : m.Overlaps())
    if (o.mods.size() < 2) std::abort();
  const auto mods = m.Mods();
  for (const auto& info : mods) {
    std::vector<std::string> left;
    m.UninstallMod(info.name, left);
  }
  if (m.BeginMod("fuzz")) {
    const auto b = Pattern(700, 9);
    m.ImportFile("car.dff", b.data(), b.size());
    if (a.Find("map.col") != a.EndOfEntries()) m.Delete(a.Find("map.col"));
    m.EndMod();
    std::vector<std::string> left;
    m.UninstallMod("fuzz", left);
  }
}

// Turns a store the library wrote into an input of this target.
std::vector<std::uint8_t> AsInput(const std::vector<std::uint8_t>& store) {
  std::vector<std::uint8_t> in = {0};
  std::size_t at = 0;
  bool first = true;
  while (store.size() - at >= 28) {
    const std::uint8_t* h = store.data() + at;
    const std::uint64_t blob = GetU32(h + 8), meta = GetU32(h + 16);
    if (store.size() - at - 28 < blob + meta + 4 || meta < 4) break;
    if (!first) {
      in.push_back(static_cast<std::uint8_t>(GetU32(h + 4)));
      PutU32(in, static_cast<std::uint32_t>(blob));
      PutU32(in, static_cast<std::uint32_t>(meta - 4));
      in.insert(in.end(), h + 28, h + 28 + blob);
      in.insert(in.end(), h + 28 + blob + 4, h + 28 + blob + meta);
    }
    first = false;
    at += 28 + blob + meta + 4;
  }
  return in;
}

void WriteSeeds(const std::string& folder) {
  int n = 0;
  const auto save = [&](const std::vector<std::uint8_t>& input) {
    const std::string path = folder + "/seed" + std::to_string(n++);
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(input.data(), 1, input.size(), f);
      std::fclose(f);
    }
  };
  for (int steps = 1; steps <= 6; ++steps) {
    platform::memory::Clear();
    img::ImgArchive a;
    if (!MakeArchive(a)) return;
    img::ModStore m(a);
    m.Attach();
    const auto b = Pattern(5000, 3);
    if (steps >= 1) m.BeginMod("first"), m.ImportFile("car.dff", b.data(), b.size()), m.EndMod();
    if (steps >= 2) m.BeginMod("second"), m.Rename(a.Find("car.dff"), "car2.dff"), m.Delete(a.Find("map.col")), m.EndMod();
    if (steps >= 3) m.BeginMod("third"), m.Delete(a.Find("car2.dff")), m.AddFile("map.col", b.data(), 100), m.EndMod();
    if (steps >= 4) m.AddFile("car.txd", b.data(), 300);  // a second entry of a name, outside any mod
    std::vector<std::string> left;
    if (steps >= 5) m.UninstallMod("second", left);
    if (steps >= 6) m.BeginMod("FIRST"), m.ImportFile("road1.ipl", b.data(), 4000);
    std::vector<std::uint8_t> store;
    if (platform::memory::Get(img::ModStore::PathFor(kImg), store)) save(AsInput(store));
    m.Detach();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("MODSTORE_FUZZ_SEEDS")) {
    WriteSeeds(folder);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::memory::Clear();
  std::uint32_t identity = 0;
  {
    img::ImgArchive a;
    if (!MakeArchive(a)) std::abort();
    identity = Identity(a);
    a.Close();
  }
  const std::vector<std::uint8_t> store = Store(data, size, identity);
  platform::memory::Put(img::ModStore::PathFor(kImg), store.data(), store.size());
  img::ImgArchive a;
  if (!a.Open(kImg)) std::abort();
  img::ModStore m(a);
  m.Attach();
  Exercise(a, m);
  m.Detach();
  return 0;
}
