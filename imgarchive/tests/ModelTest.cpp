// The library keeps indexes (sorted occupied sectors, holes, changed records) so that it does not
// sort every entry and rewrite the whole directory on each change. This test holds a plain model
// that does exactly that, on bytes in memory, and checks on random edit sequences that the files
// the library writes are byte for byte the model's.
#include "TestSupport.h"

#include <algorithm>
#include <cstring>
#include <random>

using namespace imgtest;

namespace {

// The 64-bit type matters: entry offsets are 32-bit, and the products offset * S below would wrap
// at 4 GiB if S were 32 bits wide too.
const std::uint64_t S = 2048;

// Versions 1 and 2 use the sector counts ss and as, of which as wins when it is not 0. Version 3
// uses the exact length in bytes and leaves both counts at 0.
struct MEntry {
  std::string name;
  std::uint32_t offset = 0;
  std::uint16_t ss = 0, as = 0;
  std::uint32_t bytes = 0, type = 0;
};

// The straightforward archive: sorts and rewrites everything every time.
class Model {
 public:
  // Has no default: Load sets it before any other method runs, as nearly every size below depends
  // on it.
  int version;
  // The entries in directory order. Positions in this vector are what the methods pass around as
  // entry numbers, so an insert or erase shifts those behind it.
  std::vector<MEntry> e;
  Bytes data, dir;
  // Sum of name length + 1 over the entries of a version-3 archive, and 0 for the others. Add,
  // Delete and Rename update it before they write, because H() is computed from it.
  std::uint32_t namesLength = 0;

  // Version 3 rounds up: 5000 bytes give (5000 + 2047) / 2048 = 3 sectors, and 0 bytes give 0.
  std::uint64_t Sectors(const MEntry& x) const {
    return version == 3 ? (x.bytes + S - 1) / S : (x.as ? x.as : x.ss);
  }
  std::uint64_t Padded(const MEntry& x) const { return Sectors(x) * S; }
  std::uint64_t EntryBytes(const MEntry& x) const { return version == 3 ? x.bytes : Padded(x); }
  // Exact header length in bytes. Version 1 has just the 32-byte block at the start of the data
  // file; version 2 adds identifier, count and records; version 3 has 20 bytes, the records, the
  // names and the block. R() rounds this up to a sector: 62 entries in version 2 make 2024 bytes
  // and R() = 2048, while 63 make 2056 and R() = 4096.
  std::uint64_t H() const {
    return version == 1 ? 32 : version == 2 ? 32 * e.size() + 40 : 16 * e.size() + namesLength + 52;
  }
  std::uint64_t R() const { return (H() + S - 1) / S * S; }
  static bool Numbered(const std::string& n) { return img::IsNumberedPlacementName(n); }

  // Gives the first match in directory order, or -1. A name over the limit is not looked for at
  // all, even though an archive made by another tool may hold one of 24 characters.
  int Find(const std::string& n) const {
    if (n.size() > MaxName()) return -1;
    for (std::size_t i = 0; i < e.size(); ++i)
      if (img::SameName(e[i].name, n)) return static_cast<int>(i);
    return -1;
  }
  std::size_t MaxName() const { return version == 3 ? 255 : 23; }
  // A numbered placement name collects every numbered entry whatever its stem, even when the name
  // itself is absent. Another name yields its first match or nothing. The result is in directory
  // order.
  std::vector<int> Group(const std::string& n) const {
    std::vector<int> g;
    if (Numbered(n)) {
      for (std::size_t i = 0; i < e.size(); ++i)
        if (Numbered(e[i].name)) g.push_back(static_cast<int>(i));
    } else if (Find(n) >= 0) {
      g.push_back(Find(n));
    }
    return g;
  }

  // Takes a length in bytes and returns a byte position. The entries in g are left out, so the
  // space they hold now counts as free and may be given back to them.
  std::uint64_t FindFreeSpace(std::uint64_t count, const std::vector<int>& g) const {
    std::uint64_t need = (count + S - 1) / S;
    std::vector<const MEntry*> v;
    for (std::size_t i = 0; i < e.size(); ++i)
      if (std::find(g.begin(), g.end(), static_cast<int>(i)) == g.end()) v.push_back(&e[i]);
    std::stable_sort(v.begin(), v.end(), [&](const MEntry* a, const MEntry* b) {
      return a->offset != b->offset ? a->offset < b->offset : Padded(*a) < Padded(*b);
    });
    if (v.empty()) return R();
    std::uint64_t h = R() / S;
    // The space before the first entry has to be larger than the need, while a hole between
    // entries may fit exactly. With 3 free sectors in front, a 3-sector run goes elsewhere. Making
    // the two tests alike would choose other positions than the library does.
    if (v[0]->offset >= h && v[0]->offset - h > need) return R();
    std::uint64_t end = v[0]->offset + Sectors(*v[0]);
    for (std::size_t i = 1; i < v.size(); ++i) {
      // The first comparison keeps the unsigned subtraction from wrapping when entries overlap.
      if (v[i]->offset >= end && v[i]->offset - end >= need) return end * S;
      // The maximum matters when a long entry covers later short ones; the end of the last entry
      // alone could lie inside the long one.
      end = std::max<std::uint64_t>(end, v[i]->offset + Sectors(*v[i]));
    }
    return end * S;
  }

  // Bytes past the end of f come back as zeros, so an entry that runs beyond the file still gives
  // n bytes.
  Bytes Read(const Bytes& f, std::uint64_t pos, std::uint64_t n) const {
    Bytes out(n, 0);
    for (std::uint64_t i = 0; i < n && pos + i < f.size(); ++i) out[i] = f[pos + i];
    return out;
  }
  static void Write(Bytes& f, std::uint64_t pos, const Bytes& b) {
    if (f.size() < pos + b.size()) f.resize(pos + b.size(), 0);
    std::copy(b.begin(), b.end(), f.begin() + static_cast<std::ptrdiff_t>(pos));
  }

  // Works on the buffer it is given, since Rebuild passes a new one. It first sets the length,
  // then moves entries out of the way of the header, and writes the header last so that it cannot
  // overwrite data not yet moved.
  void WriteDirectory(Bytes& f) {
    std::uint64_t end = R();
    if (!e.empty()) {
      end = 0;
      for (const MEntry& x : e) end = std::max<std::uint64_t>(end, x.offset * S + Padded(x));
      // Cuts off whatever lies behind the furthest entry, but keeps at least the unrounded header
      // length.
      end = std::max<std::uint64_t>(end, H());
    }
    f.resize(end, 0);
    // Move out of the header area.
    for (std::size_t i = 0; i < e.size(); ++i) {
      // Offsets are whole sectors, so comparing with H() gives the same answer as comparing with
      // R(). An entry at sector 1 stays with 62 entries in version 2 (2024 bytes) and has to move
      // with 63 (2056 bytes).
      if (e[i].offset * S >= H()) continue;
      // A numbered placement entry takes its whole group along, so that the group stays one
      // consecutive run.
      std::vector<int> g = Numbered(e[i].name) ? Group(e[i].name) : std::vector<int>{static_cast<int>(i)};
      Bytes buf;
      for (int m : g) {
        Bytes d = Read(f, e[m].offset * S, Padded(e[m]));
        buf.insert(buf.end(), d.begin(), d.end());
      }
      // The run is counted in sectors here, in WriteGroup in bytes. The contents are already in
      // buf, so the new place may overlap the old one.
      std::uint64_t p = FindFreeSpace(buf.size(), g), run = p / S;
      for (int m : g) {
        e[m].offset = static_cast<std::uint32_t>(run);
        run += Sectors(e[m]);
      }
      Write(f, p, buf);
    }
    Bytes block = ExpectedWriterBlock();
    if (version == 1) {
      Write(f, 0, block);
      dir.assign(32 * e.size(), 0);
      for (std::size_t i = 0; i < e.size(); ++i) Record(e[i], dir, 32 * i);
    } else if (version == 2) {
      // Starts at byte 4 and leaves the identifier alone. Bytes between the end of the block and
      // the next sector keep their old content, unlike in version 3, which writes zeros up to R().
      Bytes d(4 + 32 * e.size() + 32, 0);
      PutLe32(d, 0, static_cast<std::uint32_t>(e.size()));
      for (std::size_t i = 0; i < e.size(); ++i) Record(e[i], d, 4 + 32 * i);
      std::copy(block.begin(), block.end(), d.end() - 32);
      Write(f, 4, d);
    } else {
      Bytes d(R(), 0);
      PutLe32(d, 0, 0xA94E2A52);
      PutLe32(d, 4, 3);
      PutLe32(d, 8, static_cast<std::uint32_t>(e.size()));
      PutLe32(d, 12, static_cast<std::uint32_t>(16 * e.size() + namesLength));
      PutLe16(d, 16, 16);
      std::size_t at = 20 + 16 * e.size();
      for (std::size_t i = 0; i < e.size(); ++i) {
        PutLe32(d, 20 + 16 * i, e[i].bytes);
        PutLe32(d, 24 + 16 * i, e[i].type);
        PutLe32(d, 28 + 16 * i, e[i].offset);
        PutLe16(d, 32 + 16 * i, static_cast<std::uint16_t>(Sectors(e[i])));
        std::memcpy(&d[at], e[i].name.data(), e[i].name.size());
        // The extra 1 skips a byte that is already zero and ends the name.
        at += e[i].name.size() + 1;
      }
      std::copy(block.begin(), block.end(), d.begin() + static_cast<std::ptrdiff_t>(at));
      Write(f, 0, d);
    }
  }
  // The name field is cleared and at most 23 characters are copied, so its last byte stays 0. A
  // 24-character name taken from another tool's archive loses its last letter here.
  static void Record(const MEntry& x, Bytes& d, std::size_t at) {
    PutLe32(d, at, x.offset);
    PutLe16(d, at + 4, x.ss);
    PutLe16(d, at + 6, x.as);
    std::memset(&d[at + 8], 0, 24);
    std::memcpy(&d[at + 8], x.name.data(), std::min<std::size_t>(x.name.size(), 23));
  }

  // Rewrites the group as one run in the order of g, with d as the new content of target. All
  // contents are gathered before any offset or size changes, because Read needs the old ones.
  void WriteGroup(std::vector<int> g, int target, const Bytes& d) {
    std::uint64_t padded = (d.size() + S - 1) / S * S;
    Bytes buf;
    for (int m : g) {
      if (m == target) {
        Bytes x = d;
        x.resize(padded, 0);
        buf.insert(buf.end(), x.begin(), x.end());
      } else {
        // In version 3 just the exact bytes are copied and the rest of the last sector is filled
        // with zeros, so old padding does not travel along.
        Bytes x = Read(data, e[m].offset * S, EntryBytes(e[m]));
        x.resize(Padded(e[m]), 0);
        buf.insert(buf.end(), x.begin(), x.end());
      }
    }
    std::uint64_t p = FindFreeSpace(buf.size(), g), run = p;
    for (int m : g) {
      if (m == target) {
        if (version == 3)
          e[m].bytes = static_cast<std::uint32_t>(d.size());
        else if (e[m].as)
          e[m].as = static_cast<std::uint16_t>(padded / S);
        else
          e[m].ss = static_cast<std::uint16_t>(padded / S);
      }
      e[m].offset = static_cast<std::uint32_t>(run / S);
      run += Padded(e[m]);
    }
    Write(data, p, buf);
    // Comes after the offsets are updated, since it cuts the file at the furthest entry and moves
    // entries that a grown header now reaches.
    WriteDirectory(data);
  }

  // A name that exists already is not refused. Its entry forms the group, and the new one goes in
  // beside it: before an identical name, but after "B.TXD" when "b.txd" is added, as capitals sort
  // first.
  bool Add(const std::string& n, const Bytes& d) {
    if (n.size() > MaxName()) return false;
    std::vector<int> g = Group(n);
    int at;
    if (g.empty()) {
      at = static_cast<int>(e.size());
      e.emplace_back();
      g.push_back(at);
    } else {
      // From here g is in byte order of the names, not in directory order. With road1.ipl and
      // road2.ipl present, road10.ipl goes directly behind road1.ipl, because "." sorts before "0"
      // and "1" before "2".
      std::stable_sort(g.begin(), g.end(), [&](int a, int b) { return e[a].name < e[b].name; });
      int lower = -1;
      for (int k = static_cast<int>(g.size()) - 1; k >= 0; --k)
        if (e[g[k]].name < n) {
          lower = k;
          break;
        }
      at = lower >= 0 ? g[lower] + 1 : g[0];
      e.insert(e.begin() + at, MEntry());
      // The insert moved each entry from at onwards by one, so the positions kept in g have to
      // follow before the new one joins them.
      for (int& m : g)
        if (m >= at) ++m;
      g.insert(g.begin() + (lower + 1), at);
    }
    e[at].name = n;
    if (version == 3) namesLength += static_cast<std::uint32_t>(n.size() + 1);
    WriteGroup(g, at, d);
    return true;
  }
  // Unlike Add, this keeps the group in directory order when it writes the run.
  void Replace(int i, const Bytes& d) {
    std::vector<int> g = Numbered(e[i].name) ? Group(e[i].name) : std::vector<int>{i};
    WriteGroup(g, i, d);
  }
  bool Import(const std::string& n, const Bytes& d) {
    int i = Find(n);
    if (i >= 0) {
      Replace(i, d);
      return true;
    }
    return Add(n, d);
  }
  // The name is read before the entry goes. The data stays in the file unless it lay at the end,
  // where WriteDirectory cuts it off.
  void Delete(int i) {
    if (version == 3) namesLength -= static_cast<std::uint32_t>(e[i].name.size() + 1);
    e.erase(e.begin() + i);
    WriteDirectory(data);
  }
  bool Rename(int i, const std::string& n) {
    if (n.size() > MaxName()) return false;
    // A shorter name makes the unsigned difference wrap, and the addition wraps back to the right
    // sum. Neither duplicates nor groups are looked at.
    if (version == 3) namesLength += static_cast<std::uint32_t>(n.size()) - static_cast<std::uint32_t>(e[i].name.size());
    e[i].name = n;
    WriteDirectory(data);
    return true;
  }
  std::uint64_t Unused() const {
    std::vector<const MEntry*> v;
    for (const MEntry& x : e) v.push_back(&x);
    std::stable_sort(v.begin(), v.end(), [&](const MEntry* a, const MEntry* b) {
      return a->offset != b->offset ? a->offset < b->offset : Padded(*a) < Padded(*b);
    });
    const std::int64_t r = static_cast<std::int64_t>(R()), size = static_cast<std::int64_t>(data.size());
    if (v.empty()) return size > r ? static_cast<std::uint64_t>(size - r) : 0;
    std::int64_t sum = static_cast<std::int64_t>(v[0]->offset * S) - r;
    for (std::size_t i = 1; i < v.size(); ++i) {
      // The gap is measured from the preceding entry, not from the furthest end. With a at 1 for
      // 10 sectors, b at 2 for 1 and c at 5, the two sectors between b and c count although a
      // covers them. Signed arithmetic lets negative gaps be skipped, while the first and last
      // terms may be negative.
      std::int64_t gap = static_cast<std::int64_t>(v[i]->offset) - static_cast<std::int64_t>(Sectors(*v[i - 1])) -
                         static_cast<std::int64_t>(v[i - 1]->offset);
      if (gap > 0) sum += gap * static_cast<std::int64_t>(S);
    }
    sum += size - static_cast<std::int64_t>(v.back()->offset * S + Padded(*v.back()));
    return static_cast<std::uint64_t>(sum);
  }

  void Rebuild() {
    Bytes f;
    // WriteDirectory starts at byte 4 for version 2, so a new buffer needs its identifier from
    // here.
    if (version == 2) f = {'V', 'E', 'R', '2'};
    std::uint64_t pos = R();
    for (MEntry& x : e) {
      // The entry is read from the old data at its old offset before the offset changes; data
      // itself is replaced at the very end.
      Bytes d = Read(data, x.offset * S, Padded(x));
      x.offset = static_cast<std::uint32_t>(pos / S);
      Write(f, pos, d);
      pos += d.size();
    }
    WriteDirectory(f);
    data = f;
  }
};

struct Layout {
  int version;
  std::vector<Rec> recs;
};

// The pool is small on purpose of the checks: repeated names, names differing in case and numbered
// groups turn up often. 23 characters is the longest name versions 1 and 2 accept, 24 the shortest
// they refuse.
std::string RandomName(std::mt19937& rng, int version) {
  static const char* pool[] = {"a.dff", "B.TXD", "b.txd", "road1.ipl", "road2.ipl", "road10.ipl", "Road3.IPL",
                               "x.ipl", "x1.ipl", "11.ipl", "c.col", "d.ifp", "e.dat", "f.dff"};
  int k = static_cast<int>(rng() % 18);
  if (k < 14) return pool[k];
  if (k == 14) return std::string(23, 'm');
  if (k == 15) return std::string(24, 'L');  // too long for versions 1 and 2
  if (k == 16 && version == 3) return "v3_" + std::string(100 + rng() % 100, 'n');
  return "n" + std::to_string(rng() % 40) + (rng() % 2 ? ".ipl" : ".dff");
}

Layout RandomSetup(std::mt19937& rng, int version) {
  Layout s{version, {}};
  // One version-2 layout in three may have up to 69 entries, enough for the directory to cross
  // from one sector to two at 63.
  int n = static_cast<int>(rng() % (version == 2 && rng() % 3 == 0 ? 70 : 12));
  if (version == 3) n += 1;  // a version-3 archive without names does not open
  std::uint64_t header = version == 1 ? 32 : version == 2 ? 32 * n + 40 : 16 * n + 40 * n + 52;
  std::uint32_t pos = static_cast<std::uint32_t>((header + S - 1) / S);
  if (version == 1) pos = 0;  // real version-1 archives start at sector 0
  if (version == 2 && n > 62 && rng() % 2) pos = 1;  // another tool's layout: first entry in the header area
  for (int i = 0; i < n; ++i) {
    Rec r;
    r.name = RandomName(rng, version);
    if (r.name.size() > (version == 3 ? 255u : 24u)) r.name.resize(20);
    std::uint32_t sectors = rng() % 4;
    // Taking off at most 1999 bytes leaves at least 49 in the last sector, so the number of
    // sectors stays the same.
    r.size = version == 3 ? sectors * 2048 - (sectors && rng() % 2 ? rng() % 2000 : 0) : sectors;
    if (version != 3 && rng() % 8 == 0) r.archiveSize = static_cast<std::uint16_t>(1 + rng() % 3);
    if (rng() % 5 == 0) pos += rng() % 4;                 // a hole
    r.offset = (rng() % 25 == 0 && pos > 2) ? pos - 2 : pos;  // now and then an overlap
    // The maximum keeps an overlapping entry from pulling the position back, which would make
    // later entries overlap as well.
    pos = std::max<std::uint32_t>(pos, r.offset + (version == 3 ? (r.size + 2047) / 2048 : (r.archiveSize ? r.archiveSize : sectors)));
    s.recs.push_back(r);
  }
  return s;
}

void Load(Model& m, const Layout& s, const Bytes& data) {
  m.version = s.version;
  m.data = data;
  for (const Rec& r : s.recs) {
    MEntry x;
    x.name = s.version == 3 ? r.name : r.name.substr(0, 24);
    x.offset = r.offset;
    if (s.version == 3) {
      x.bytes = r.size;
      // WriteDirectory writes this type back into each record, so it has to equal the one in the
      // file or the bytes would differ.
      x.type = 0x1234;
      m.namesLength += static_cast<std::uint32_t>(x.name.size() + 1);
    } else {
      x.ss = static_cast<std::uint16_t>(r.size);
      x.as = r.archiveSize;
    }
    m.e.push_back(x);
  }
  if (s.version == 1) m.dir = MakeVersion1Dir(s.recs);
}

void Compare(const Model& m, img::ImgArchive& a, const std::string& data, const std::string& dir, const std::string& step) {
  ASSERT_EQ(a.Entries().size(), m.e.size()) << step;
  std::size_t i = 0;
  for (const auto& x : a.Entries()) {
    ASSERT_EQ(x.name, m.e[i].name) << step << " entry " << i;
    ASSERT_EQ(x.offset, m.e[i].offset) << step << " entry " << i;
    ++i;
  }
  Bytes onDisk = ReadFile(data);
  ASSERT_EQ(onDisk.size(), m.data.size()) << step;
  // Compared inside ASSERT_TRUE so that a failure does not print two whole archives. A failure
  // here leaves just this function, which is why the test asks HasFatalFailure after each call.
  ASSERT_TRUE(onDisk == m.data) << step;
  if (m.version == 1) {
    ASSERT_TRUE(ReadFile(dir) == m.dir) << step;
  }
  ASSERT_EQ(a.GetUnusedSpace(), m.Unused()) << step;
}

}  // namespace

TEST(ReferenceModel, RandomEditSequencesGiveTheModelsBytes) {
  // Thousands of changes: the flushes to the disk are left out, the bytes written are the same.
  platform::crash::SetDiskFlushes(false);
  for (std::uint32_t seed = 1; seed <= 90; ++seed) {
    std::mt19937 rng(seed);
    // The 90 seeds give 30 runs for each version, and a seed named in a failure message repeats
    // the same run.
    const int version = 1 + static_cast<int>(seed % 3);
    Layout s = RandomSetup(rng, version);
    ScratchDir dir;
    const std::string data = dir / "m.img", dirFile = dir / "m.dir";
    Bytes initial;
    if (version == 1) {
      std::uint64_t end = 2048;
      for (const Rec& r : s.recs)
        end = std::max<std::uint64_t>(end, (r.offset + (r.archiveSize ? r.archiveSize : r.size)) * S);
      initial = MakeVersion2({}, end);  // any bytes: the data file of version 1 has no header
      // The fill value is taken from the sector number, so that a sector copied from the wrong
      // place can show up in the comparison.
      for (std::size_t k = 0; k < initial.size(); ++k) initial[k] = FillByte(k / S);
      WriteFile(dirFile, MakeVersion1Dir(s.recs));
    } else if (version == 2) {
      initial = MakeVersion2(s.recs);
    } else {
      initial = MakeVersion3(s.recs);
    }
    WriteFile(data, initial);
    img::ImgArchive a;
    ASSERT_TRUE(a.Open(data)) << "seed " << seed << ": " << a.LastError();
    Model m;
    Load(m, s, initial);
    for (int step = 0; step < 60; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      // Operations 0-2 add, 3-5 import, 6-7 replace, 8-9 delete, 10 renames and 11 rebuilds one
      // time in three. On an empty archive 6 to 10 change nothing, and the step just compares
      // again.
      int op = static_cast<int>(rng() % 12);
      std::size_t length = rng() % 4 == 0 ? 0 : rng() % (4 * 2048);
      Bytes d = Pattern(length, seed * 1000 + static_cast<std::uint32_t>(step));
      std::string name = RandomName(rng, version);
      if (op <= 2) {
        bool ok = a.AddFile(name, d.data(), d.size()) != a.EndOfEntries();
        ASSERT_EQ(ok, m.Add(name, d)) << where << " add " << name << " " << a.LastError();
      } else if (op <= 5) {
        bool ok = a.ImportFile(name, d.data(), d.size()) != a.EndOfEntries();
        ASSERT_EQ(ok, m.Import(name, d)) << where << " import " << name << " " << a.LastError();
      } else if (op <= 7 && !m.e.empty()) {
        int i = static_cast<int>(rng() % m.e.size());
        ASSERT_TRUE(a.ReplaceData(std::next(a.Entries().begin(), i), d.data(), d.size())) << where << a.LastError();
        m.Replace(i, d);
      } else if (op <= 9 && !m.e.empty()) {
        int i = static_cast<int>(rng() % m.e.size());
        auto next = a.Delete(std::next(a.Entries().begin(), i));
        ASSERT_TRUE(a.LastError().empty()) << where << " delete: " << a.LastError();
        // Delete returns the entry that followed the deleted one, which now stands at the same
        // position i.
        ASSERT_EQ(std::distance(a.Entries().begin(), next), i) << where;
        m.Delete(i);
      } else if (op == 10 && !m.e.empty()) {
        int i = static_cast<int>(rng() % m.e.size());
        bool ok = a.Rename(std::next(a.Entries().begin(), i), name);
        ASSERT_EQ(ok, m.Rename(i, name)) << where << " rename";
      } else if (op == 11 && rng() % 3 == 0) {
        ASSERT_TRUE(a.Rebuild()) << where << a.LastError();
        m.Rebuild();
        ASSERT_FALSE(a.Modified());
      }
      Compare(m, a, data, dirFile, where);
      if (HasFatalFailure()) return;
    }
    // What was written opens again as the same archive.
    a.Close();
    ASSERT_TRUE(a.Open(data));
    if (version != 3)
      for (MEntry& x : m.e) x.name = x.name.substr(0, 23);  // the stored form of a 24-character name
    Compare(m, a, data, dirFile, "reopened, seed " + std::to_string(seed));
    if (HasFatalFailure()) return;
  }
  platform::crash::SetDiskFlushes(true);
}
