// Mods as layers. A reference model follows entries by identity (the library by name and rank)
// and keeps each mod's records as plain chains; random sequences of commands (mods that overlap,
// deletes and renames inside mods, duplicate names, changes outside any mod, uninstalls in random
// order, the archive closed and opened again) must leave the real archive exactly as the model's
// after every command. Then the store's own faults: missing, damaged, from another archive.
#include "TestSupport.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "Checksum.h"
#include "ModStore.h"

using namespace imgtest;

namespace {

Bytes Padded(Bytes b) {
  b.resize((b.size() + 2047) / 2048 * 2048, 0);
  return b;
}

// Another program (an editor knowing nothing of the store) adds an entry to a version-2 archive's
// bytes as such programs do: its record in the directory's room, its data at the end of the file.
// False where the record does not fit there beside the store's stamp, before the first entry's data.
bool AddAsAnEditorDoes(Bytes& b, const std::string& name, const Bytes& data) {
  const std::uint32_t count = Le32(b, 4), end = 8 + 32 * (count + 1);
  std::uint32_t first = static_cast<std::uint32_t>(b.size() / 2048);
  for (std::uint32_t i = 0; i < count; ++i) first = std::min(first, Le32(b, 8 + 32 * i));
  const std::uint32_t room = (end + 2047) / 2048 * 2048;
  if (room != (end - 32 + 2047) / 2048 * 2048 || end + img::ImgArchive::kStampBytes > room ||
      end > std::uint64_t{first} * 2048 || b.size() % 2048 != 0)
    return false;
  Bytes rec(32, 0);
  PutLe32(rec, 0, static_cast<std::uint32_t>(b.size() / 2048));
  PutLe16(rec, 4, static_cast<std::uint16_t>(data.size() / 2048));
  std::memcpy(&rec[8], name.data(), name.size());
  std::copy(rec.begin(), rec.end(), b.begin() + 8 + 32 * count);
  PutLe32(b, 4, count + 1);
  b.insert(b.end(), data.begin(), data.end());
  return true;
}

struct Item {
  std::string name;
  Bytes bytes;
  bool operator==(const Item& o) const { return name == o.name && bytes == o.bytes; }
};
using Content = std::vector<Item>;

Content Read(img::ImgArchive& a) {
  Content c;
  for (auto it = a.Entries().begin(); it != a.Entries().end(); ++it) {
    Bytes b;
    EXPECT_EQ(a.ReadData(it, b), it->EntryBytes());
    c.push_back({it->name, b});
  }
  return c;
}

Content Sorted(Content c) {
  std::stable_sort(c.begin(), c.end(), [](const Item& x, const Item& y) {
    return x.name != y.name ? x.name < y.name : x.bytes < y.bytes;
  });
  return c;
}

std::string Describe(const Content& c) {
  std::string s;
  for (const Item& i : c) s += i.name + "(" + std::to_string(i.bytes.size()) + ":" + std::to_string(img::Crc32(i.bytes.data(), i.bytes.size()) & 0xFFFF) + ") ";
  return s;
}

// ---- The reference model ---------------------------------------------------------------------

class Model {
 public:
  struct Entry {
    std::uint64_t uid;
    std::string name;
    Bytes bytes;
  };
  struct Rec {
    std::uint64_t order;
    int mod;
    bool hadBefore = false;
    std::string beforeName;
    Bytes before;
    bool hasAfter = false;
    Bytes after;
    std::string goneName;
    std::uint64_t renamedTo = 0;  // the order of the mod's record of the entry under its new name
    bool broughtBack = false;     // deleted, and its name brought back since outside any mod
    // Deleted: the entries of its name the mods left, followed through the later changes of the
    // name but adds outside any mod (more of them when it comes out: one was brought back so).
    int left = 0;
  };
  std::vector<Entry> entries;
  std::map<std::uint64_t, std::vector<Rec>> chains;  // by entry identity, oldest mod first
  std::vector<std::pair<int, std::string>> mods;
  int open = 0;
  std::uint64_t nextUid = 1, nextOrder = 1;
  int nextMod = 1;

  int Find(const std::string& n) const {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (img::SameName(entries[i].name, n)) return static_cast<int>(i);
    return -1;
  }
  int Present(const std::string& n) const {
    int k = 0;
    for (const Entry& e : entries) k += img::SameName(e.name, n);
    return k;
  }
  void Recount(const std::string& name, int by) {
    for (auto& [uid, c] : chains)
      for (Rec& r : c)
        if (!r.hasAfter && !r.broughtBack && img::SameName(r.goneName, name)) r.left = std::max(0, r.left + by);
  }
  Rec& Touch(const Entry& e) {
    auto& c = chains[e.uid];
    if (c.empty() || c.back().mod != open) {
      Rec r;
      r.order = nextOrder++;
      r.mod = open;
      r.hadBefore = true;
      r.beforeName = e.name;
      r.before = e.bytes;
      c.push_back(r);
    }
    return c.back();
  }
  // An entry that comes in under the open mod takes up the newest deletion of its name.
  std::uint64_t Link(const std::string& name, const Bytes& bytes) {
    if (!open) {
      BroughtBack(name);
      return nextUid++;
    }
    Recount(name, +1);
    std::uint64_t best = 0, bestOrder = 0;
    for (auto& [uid, c] : chains)
      if (!c.empty() && !c.back().hasAfter && img::SameName(c.back().goneName, name) && c.back().order > bestOrder)
        best = uid, bestOrder = c.back().order;
    std::uint64_t uid = best ? best : nextUid++;
    auto& c = chains[uid];
    if (c.empty() || c.back().mod != open) {
      Rec r;
      r.order = nextOrder++;
      r.mod = open;
      c.push_back(r);
    }
    c.back().hasAfter = true;
    c.back().after = bytes;
    c.back().renamedTo = 0;
    c.back().broughtBack = false;
    return uid;
  }
  void BroughtBack(const std::string& name) {
    for (auto& [uid, c] : chains)
      if (!c.empty() && !c.back().hasAfter && img::SameName(c.back().goneName, name)) c.back().broughtBack = true;
  }
  Rec* ByOrder(std::uint64_t order, std::uint64_t* uidOut = nullptr) {
    for (auto& [uid, c] : chains)
      for (Rec& r : c)
        if (r.order == order) {
          if (uidOut) *uidOut = uid;
          return &r;
        }
    return nullptr;
  }
  void Gone(std::uint64_t uid, const std::string& name) {
    auto& c = chains[uid];
    c.back().hasAfter = false;
    c.back().goneName = name;
    if (c.size() == 1 && !c.back().hadBefore) chains.erase(uid);
  }
  void Import(const std::string& name, const Bytes& data) {
    const int i = Find(name);
    if (i < 0) return Add(name, data);
    if (open) Touch(entries[i]);
    entries[i].bytes = Padded(data);
    if (open) {
      chains[entries[i].uid].back().hasAfter = true;
      chains[entries[i].uid].back().after = entries[i].bytes;
    }
  }
  // Where the archive puts a new entry: at the end, or beside the first of its name, in name order
  // (as a group).
  std::ptrdiff_t InsertPos(const std::string& name) const {
    const int i = Find(name);
    if (i < 0) return static_cast<std::ptrdiff_t>(entries.size());
    return entries[i].name < name ? i + 1 : i;
  }
  void Add(const std::string& name, const Bytes& data) {
    const Bytes b = Padded(data);
    const std::ptrdiff_t at = InsertPos(name);
    entries.insert(entries.begin() + at, {Link(name, b), name, b});
  }
  void Delete(int i) {
    const Entry e = entries[i];
    Recount(e.name, -1);
    if (open) {
      Touch(e);
      Gone(e.uid, e.name);
    }
    entries.erase(entries.begin() + i);
    if (open && chains.count(e.uid)) chains[e.uid].back().left = Present(e.name);
  }
  void Rename(int i, const std::string& to) {
    Entry& e = entries[i];
    const std::string from = e.name;
    Recount(from, -1);
    if (open) {
      const std::uint64_t was = Touch(e).order;
      Gone(e.uid, e.name);
      e.name = to;  // for the count of the name it left
      if (Rec* w = ByOrder(was)) w->left = Present(from);
      e.name = from;
      const bool kept = ByOrder(was) != nullptr;
      e.uid = Link(to, e.bytes);
      const std::uint64_t now = chains[e.uid].back().order;
      if (now != was) {
        if (kept) {
          ByOrder(was)->renamedTo = now;
        } else {
          for (auto& [uid, c] : chains)
            for (Rec& r : c)
              if (r.renamedTo == was && r.mod == open) r.renamedTo = now;
        }
      }
    } else {
      e.uid = nextUid++;  // renamed by something that is no mod: no mod's entry any more
      BroughtBack(to);
    }
    e.name = to;
  }
  std::vector<std::string> Uninstall(int mod) {
    std::vector<std::string> left;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> mine;  // order, uid
    for (auto& [uid, c] : chains)
      for (const Rec& r : c)
        if (r.mod == mod) mine.push_back({r.order, uid});
    std::sort(mine.rbegin(), mine.rend());
    for (auto [order, uid] : mine) {
      if (!chains.count(uid)) continue;  // handed on with the entry it was renamed to
      auto& c = chains[uid];
      std::size_t pos = 0;
      while (c[pos].order != order) ++pos;
      const Rec r = c[pos];
      if (pos + 1 < c.size()) {
        // A later mod inherits the state before; of an entry this mod renamed, the one under the
        // old name (its chain goes on in this one).
        std::uint64_t fromUid = 0, fromOrder = 0;
        if (!r.hadBefore && pos == 0)
          for (auto& [u, fc] : chains)
            if (u != uid && !fc.empty() && fc.back().mod == mod && fc.back().renamedTo == r.order && !fc.back().hasAfter &&
                !fc.back().broughtBack && (!fromOrder || fc.back().order < fromOrder))
              fromUid = u, fromOrder = fc.back().order;
        Rec& s = c[pos + 1];
        if (fromUid) {
          std::vector<Rec> from = chains[fromUid];
          const Rec t = from.back();
          from.pop_back();
          s.hadBefore = t.hadBefore, s.beforeName = t.beforeName, s.before = t.before;
          chains.erase(fromUid);
          c.erase(c.begin());
          c.insert(c.begin(), from.begin(), from.end());
          continue;
        }
        s.hadBefore = r.hadBefore, s.beforeName = r.beforeName, s.before = r.before;
      } else {
        auto e = std::find_if(entries.begin(), entries.end(), [&](const Entry& x) { return x.uid == uid; });
        if (r.hasAfter) {
          if (e == entries.end() || e->bytes != r.after) {
            left.push_back(e == entries.end() ? "?" : e->name);
          } else if (r.hadBefore) {
            e->bytes = r.before;
            if (!img::SameName(e->name, r.beforeName)) Recount(e->name, -1), Recount(r.beforeName, +1);
            e->name = r.beforeName;
          } else {
            Recount(e->name, -1);
            entries.erase(e);
          }
        } else if (r.hadBefore && (r.broughtBack || Present(r.goneName) > r.left)) {
          left.push_back(r.goneName);  // no second entry of that name
        } else if (r.hadBefore) {
          entries.insert(entries.begin() + InsertPos(r.beforeName), {uid, r.beforeName, r.before});
          Recount(r.beforeName, +1);
        }
      }
      c.erase(c.begin() + static_cast<std::ptrdiff_t>(pos));
      if (c.empty()) chains.erase(uid);
    }
    mods.erase(std::remove_if(mods.begin(), mods.end(), [&](auto& m) { return m.first == mod; }), mods.end());
    return left;
  }
  std::size_t Count(int mod) const {
    std::size_t n = 0;
    for (auto& [uid, c] : chains)
      for (const Rec& r : c) n += r.mod == mod;
    return n;
  }
  Content Contents() const {
    Content c;
    for (const Entry& e : entries) c.push_back({e.name, e.bytes});
    return c;
  }
};

// ---- Random sequences ------------------------------------------------------------------------

const char* const kNames[] = {"a.dff", "b.dff", "c.txd", "d.col", "e.dff", "f.ifp"};

struct Runner {
  std::mt19937 rng;
  ScratchDir dir;
  std::string path;
  img::ImgArchive a;
  img::ModStore mods{a};
  Model m;
  bool outsideTouched = false;
  std::string last;  // what the last change did, for the log

  explicit Runner(std::uint32_t seed, std::uint32_t version) : rng(seed) {
    path = dir / "a.img";
    EXPECT_TRUE(a.Create(path, version)) << a.LastError();
    mods.Attach();
  }
  std::size_t Pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
  Bytes Data() {
    Bytes b(1 + Pick(6000));
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
  }
  std::string Name() { return kNames[Pick(std::size(kNames))]; }

  void Import(bool batch) {
    const std::string n = Name();
    const Bytes d = Data();
    ASSERT_NE(mods.ImportFile(n, d.data(), d.size()), a.EndOfEntries()) << mods.LastError() << a.LastError();
    if (!m.open && m.Find(n) >= 0) outsideTouched = true;
    m.Import(n, d);
    last = "import " + n + "; ";
    (void)batch;
  }
  void Add() {
    const std::string n = Name();
    const Bytes d = Data();
    ASSERT_NE(mods.AddFile(n, d.data(), d.size()), a.EndOfEntries()) << mods.LastError();
    m.Add(n, d);
    last = "add " + n + "; ";
  }
  void Delete() {
    const std::string n = Name();
    const int i = m.Find(n);
    last.clear();
    if (i < 0) return;
    ASSERT_NE(mods.Delete(a.Find(n)), a.Find(n)) << mods.LastError();
    m.Delete(i);
    last = "delete " + n + "; ";
  }
  void Rename() {
    const std::string n = Name(), to = Name();
    const int i = m.Find(n);
    last.clear();
    if (i < 0) return;
    ASSERT_TRUE(mods.Rename(a.Find(n), to)) << mods.LastError();
    m.Rename(i, to);
    last = "rename " + n + " " + to + "; ";
  }
  // Another program adds an entry, with the archive closed here (an open mod ends).
  void AddRaw(std::string& log) {
    mods.Detach();
    a.Close();
    m.open = 0;
    Bytes b = ReadFile(path);
    const std::string n = Name();
    const Bytes d = Padded(Data());
    if (AddAsAnEditorDoes(b, n, d)) {
      WriteFile(path, b);
      m.entries.push_back({m.Link(n, d), n, d});
      log += "another program adds " + n + "; ";
    }
    ASSERT_TRUE(a.Open(path)) << a.LastError();
    mods.Attach();
    ASSERT_NE(mods.GetStatus(), img::ModStore::Status::kForeign) << log << mods.Problem();
    ASSERT_NE(mods.GetStatus(), img::ModStore::Status::kDamaged) << log << mods.Problem();
  }
  void Step(std::string& log) {
    const std::size_t op = Pick(100);
    if (a.Version() == 2 && Pick(40) == 0) return AddRaw(log);
    if (op < 8 && !m.open) {
      std::string name = "mod" + std::to_string(m.nextMod);
      if (!m.mods.empty() && Pick(3) == 0) {
        // An installer run again: the old version goes first, whole or not at all.
        const auto old = m.mods[Pick(m.mods.size())];
        Model after = m;
        const bool whole = after.Uninstall(old.first).empty();
        std::string tookOut;
        log += "again " + old.second + "; ";
        ASSERT_EQ(mods.BeginMod(old.second, &tookOut), whole) << log << mods.LastError();
        if (!whole) return;
        EXPECT_EQ(tookOut, old.second);
        m = after;
        name = old.second;
      } else {
        ASSERT_TRUE(mods.BeginMod(name)) << mods.LastError();
      }
      m.open = m.nextMod++;
      m.mods.push_back({m.open, name});
      log += "begin " + name + "; ";
    } else if (op < 8) {
      // Refused while one is open: nothing changes.
      EXPECT_FALSE(mods.BeginMod(Pick(2) ? "other" : m.mods.back().second));
      log += "begin refused; ";
    } else if (op < 14 && m.open) {
      ASSERT_TRUE(mods.EndMod());
      m.open = 0;
      log += "end; ";
    } else if (op < 20 && !m.mods.empty()) {
      const auto mod = m.mods[Pick(m.mods.size())];
      if (mod.first == m.open) return;
      std::vector<std::string> left;
      const bool ok = mods.UninstallMod(mod.second, left);
      const std::vector<std::string> want = m.Uninstall(mod.first);
      log += "uninstall " + mod.second + "; ";
      EXPECT_EQ(ok, want.empty()) << log << mods.LastError();
      EXPECT_EQ(left.size(), want.size()) << log;
    } else if (op < 23) {
      // Closed and opened again: an open mod ends.
      mods.Detach();
      a.Close();
      ASSERT_TRUE(a.Open(path)) << a.LastError();
      mods.Attach();
      ASSERT_EQ(mods.GetStatus(), m.mods.empty() && !platform::PathExists(mods.StorePath()) ? img::ModStore::Status::kNone
                                                                                          : img::ModStore::Status::kReady)
          << mods.Problem();
      m.open = 0;
      log += "reopen; ";
    } else if (op < 26) {
      ASSERT_TRUE(a.Rebuild()) << a.LastError();
      log += "rebuild; ";
    } else if (op < 33 && m.open) {
      // Several changes as one command, as -importFromDirectory and -deleteMatching make them.
      ASSERT_TRUE(mods.BeginChanges()) << mods.LastError();
      for (std::size_t k = 1 + Pick(4); k--;) {
        if (Pick(3) == 0) Delete(); else Import(true);
      }
      ASSERT_TRUE(mods.EndChanges()) << mods.LastError();
      log += "batch; ";
    } else if (op < 55) {
      Import(false);
      log += std::string(m.open ? "" : "outside ") + "import; ";
    } else if (op < 65) {
      Add();
      log += std::string(m.open ? "" : "outside ") + "add; ";
    } else if (op < 85 && (m.open || op < 70)) {
      Delete();
      log += std::string(m.open ? "" : "outside ") + "delete; ";
    } else if (m.open || op > 95) {
      Rename();
      log += std::string(m.open ? "" : "outside ") + "rename; ";
    }
  }
  void Compare(const std::string& log) {
    const Content got = Read(a);
    const Content want = m.Contents();
    ASSERT_EQ(got.size(), want.size()) << log << "\n got " << Describe(got) << "\nwant " << Describe(want);
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_TRUE(got[i] == want[i]) << log << "\n got " << Describe(got) << "\nwant " << Describe(want);
    const auto listed = mods.Mods();
    ASSERT_EQ(listed.size(), m.mods.size()) << log;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(listed[i].name, m.mods[i].second) << log;
      EXPECT_EQ(listed[i].entries, m.Count(m.mods[i].first)) << log << " mod " << listed[i].name;
    }
  }
};

TEST(Mods, RandomSequencesMatchTheModel) {
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    Runner r(seed, seed % 3 == 0 ? 1 : 2);
    std::string log = "seed " + std::to_string(seed) + ": ";
    for (int step = 0; step < 70 && !::testing::Test::HasFatalFailure(); ++step) {
      r.Step(log);
      if (::testing::Test::HasFatalFailure()) return;
      r.Compare(log);
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Every mod out, in random order.
    if (r.m.open) {
      ASSERT_TRUE(r.mods.EndMod());
      r.m.open = 0;
    }
    while (!r.m.mods.empty()) {
      const auto mod = r.m.mods[r.Pick(r.m.mods.size())];
      std::vector<std::string> left;
      r.mods.UninstallMod(mod.second, left);
      const std::vector<std::string> want = r.m.Uninstall(mod.first);
      EXPECT_EQ(left.size(), want.size()) << log;
      log += "uninstall " + mod.second + "; ";
      r.Compare(log);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Only mods change the archive: taking them all out, in any order, gives back every entry of the
// archive before the first of them, byte for byte.
TEST(Mods, TakingEveryModOutGivesBackTheOriginal) {
  for (std::uint32_t seed = 100; seed < 140; ++seed) {
    Runner r(seed, 2);
    for (int i = 0; i < 5; ++i) r.Add(), r.Import(false);
    const Content original = Sorted(Read(r.a));
    std::string log = "seed " + std::to_string(seed) + ": ";
    for (int step = 0; step < 60; ++step) {
      if (!r.m.open) {
        const std::string name = "mod" + std::to_string(r.m.nextMod);
        ASSERT_TRUE(r.mods.BeginMod(name));
        r.m.open = r.m.nextMod++;
        r.m.mods.push_back({r.m.open, name});
      }
      const std::size_t op = r.Pick(10);
      if (op < 4) r.Import(false); else if (op < 6) r.Add(); else if (op < 8) r.Delete(); else r.Rename();
      log += r.last;
      if (r.Pick(6) == 0) {
        ASSERT_TRUE(r.mods.EndMod());
        r.m.open = 0;
        log += "end; ";
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
    if (r.m.open) {
      ASSERT_TRUE(r.mods.EndMod());
    }
    std::vector<std::string> names;
    for (const auto& info : r.mods.Mods()) names.push_back(info.name);
    std::shuffle(names.begin(), names.end(), r.rng);
    for (const std::string& n : names) {
      std::vector<std::string> left;
      log += "uninstall " + n + "; ";
      int id = 0;
      for (const auto& mm : r.m.mods)
        if (mm.second == n) id = mm.first;
      const std::vector<std::string> want = r.m.Uninstall(id);
      EXPECT_TRUE(want.empty()) << log;
      ASSERT_TRUE(r.mods.UninstallMod(n, left)) << log << r.mods.LastError();
      r.Compare(log);
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_TRUE(Sorted(Read(r.a)) == original) << log << "\n got " << Describe(Sorted(Read(r.a))) << "\nwant "
                                               << Describe(original);
    EXPECT_TRUE(r.mods.Mods().empty());
  }
}

// ---- Rules of taking a mod out ---------------------------------------------------------------

struct Fixture {
  ScratchDir dir;
  std::string path = dir / "gta3.img";
  img::ImgArchive a;
  img::ModStore mods{a};
  Bytes before;  // a copy of the archive, where a case keeps one
  Fixture(std::uint32_t version = 2) {
    EXPECT_TRUE(a.Create(path, version));
    Put("car.dff", 3000, 1);
    Put("car.txd", 5000, 2);
    Put("map.col", 2000, 3);
    mods.Attach();
  }
  void Put(const std::string& n, std::size_t len, std::uint32_t seed) {
    const Bytes b = Pattern(len, seed);
    ASSERT_NE(mods.ImportFile(n, b.data(), b.size()), a.EndOfEntries()) << mods.LastError();
  }
  Bytes Get(const std::string& n) {
    Bytes b;
    a.ReadData(a.Find(n), b);
    return b;
  }
  void Reopen() {
    mods.Detach();
    a.Close();
    ASSERT_TRUE(a.Open(path));
    mods.Attach();
  }
};

TEST(Mods, AnEntryChangedOutsideAnyModIsLeftAndNamed) {
  Fixture f;
  const Bytes before = f.Get("car.txd");
  ASSERT_TRUE(f.mods.BeginMod("cars"));
  f.Put("car.dff", 9000, 10);
  f.Put("car.txd", 7000, 11);
  ASSERT_TRUE(f.mods.EndMod());
  f.Put("car.dff", 100, 12);  // another program's change, as a plain -import makes it
  const Bytes outside = f.Get("car.dff");
  std::vector<std::string> left;
  EXPECT_FALSE(f.mods.UninstallMod("cars", left));
  EXPECT_EQ(left, std::vector<std::string>{"car.dff"});
  EXPECT_EQ(f.Get("car.dff"), outside);
  EXPECT_EQ(f.Get("car.txd"), before);
  EXPECT_TRUE(f.mods.Mods().empty());
}

TEST(Mods, ALaterModKeepsItsBytesAndInheritsTheStateBefore) {
  Fixture f;
  const Bytes original = f.Get("car.dff");
  ASSERT_TRUE(f.mods.BeginMod("first"));
  f.Put("car.dff", 9000, 10);
  ASSERT_TRUE(f.mods.EndMod());
  ASSERT_TRUE(f.mods.BeginMod("second"));
  f.Put("car.dff", 4000, 11);
  ASSERT_TRUE(f.mods.EndMod());
  const Bytes second = f.Get("car.dff");
  const auto overlaps = f.mods.Overlaps();
  ASSERT_EQ(overlaps.size(), 1u);
  EXPECT_EQ(overlaps[0].entry, "car.dff");
  EXPECT_EQ(overlaps[0].mods, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(overlaps[0].holder, "second");
  std::vector<std::string> left;
  ASSERT_TRUE(f.mods.UninstallMod("first", left));
  EXPECT_EQ(f.Get("car.dff"), second);
  f.Reopen();
  ASSERT_TRUE(f.mods.UninstallMod("second", left));
  EXPECT_EQ(f.Get("car.dff"), original);
}

TEST(Mods, NamesAreChecked) {
  Fixture f;
  EXPECT_FALSE(f.mods.BeginMod(""));
  EXPECT_FALSE(f.mods.BeginMod(std::string(65, 'x')));
  ASSERT_TRUE(f.mods.BeginMod(std::string(64, 'x')));
  ASSERT_TRUE(f.mods.EndMod());
  // 64 letters of two bytes each in UTF-8 are 64 characters.
  std::string wide;
  for (int i = 0; i < 64; ++i) wide += "\xC3\xA9";
  ASSERT_TRUE(f.mods.BeginMod(wide));
  const auto open = ReadFile(f.mods.StorePath());
  EXPECT_FALSE(f.mods.BeginMod("other"));  // one is open
  EXPECT_FALSE(f.mods.BeginMod(wide));     // that one too
  EXPECT_EQ(ReadFile(f.mods.StorePath()), open);
  ASSERT_TRUE(f.mods.EndMod());
  const auto before = ReadFile(f.mods.StorePath());
  std::vector<std::string> left;
  EXPECT_FALSE(f.mods.UninstallMod("nothing", left));
  // The error names what is installed.
  EXPECT_NE(f.mods.LastError().find("\"" + std::string(64, 'x') + "\", \"" + wide + "\""), std::string::npos)
      << f.mods.LastError();
  EXPECT_EQ(ReadFile(f.mods.StorePath()), before);
}

// Mod names are text: one installed by a script in the ANSI code page is found by one in UTF-8,
// and names ignore case (of accented letters too).
TEST(Mods, NamesAreTextWithoutRegardToCase) {
  Fixture f;
  ASSERT_TRUE(f.mods.BeginMod("Pacote \xD4nibus"));  // ANSI, as an older store may hold it
  f.Put("car.dff", 9000, 10);
  ASSERT_TRUE(f.mods.EndMod());
  std::vector<std::string> left;
  EXPECT_TRUE(f.mods.UninstallMod("PACOTE \xC3\xB4NIBUS", left)) << f.mods.LastError();  // UTF-8, other case
  EXPECT_TRUE(f.mods.Mods().empty());
  ASSERT_TRUE(f.mods.BeginMod("\xC3\x89t\xC3\xA9"));  // Été
  ASSERT_TRUE(f.mods.EndMod());
  EXPECT_TRUE(f.mods.UninstallMod("\xC3\xA9T\xC3\x89", left)) << f.mods.LastError();  // éTÉ
  ASSERT_TRUE(f.mods.BeginMod("a\xC3\x97"));  // a×: no letter, no other case
  ASSERT_TRUE(f.mods.EndMod());
  EXPECT_FALSE(f.mods.UninstallMod("a\xC3\xB7", left));  // a÷
}

// An installer run again (after an update, or after it was interrupted) updates the mod: its old
// version is taken out first, and the originals stay what they were before the first run.
TEST(Mods, AnInstallerRunAgainTakesTheOldVersionOutFirst) {
  for (const bool finished : {true, false}) {
    SCOPED_TRACE(finished ? "installed" : "unfinished");
    Fixture f;
    const Bytes car = f.Get("car.dff"), txd = f.Get("car.txd");
    ASSERT_TRUE(f.mods.BeginMod("Kestrel"));
    f.Put("car.dff", 9000, 10);
    f.Put("new.dff", 3000, 11);
    ASSERT_NE(f.mods.Delete(f.a.Find("map.col")), f.a.Find("map.col"));
    if (finished) {
      ASSERT_TRUE(f.mods.EndMod());
    } else {
      // Interrupted: the archive and its store as the installer left them, the mod not ended.
      CopyFile(f.path, f.dir / "copy.img");
      CopyFile(f.mods.StorePath(), f.dir / "copy.img.mods");
      f.mods.Detach();
      f.a.Close();
      WriteFile(f.path, ReadFile(f.dir / "copy.img"));
      WriteFile(f.mods.PathFor(f.path), ReadFile(f.dir / "copy.img.mods"));
      ASSERT_TRUE(f.a.Open(f.path));
      f.mods.Attach();
      ASSERT_EQ(f.mods.Mods().size(), 1u);
      ASSERT_FALSE(f.mods.Mods()[0].finished);
    }
    std::string tookOut;
    ASSERT_TRUE(f.mods.BeginMod("kestrel", &tookOut)) << f.mods.LastError();
    EXPECT_EQ(tookOut, "Kestrel");
    EXPECT_EQ(f.Get("car.dff"), car);  // the old version is out
    EXPECT_EQ(f.a.Find("new.dff"), f.a.EndOfEntries());
    EXPECT_NE(f.a.Find("map.col"), f.a.EndOfEntries());
    f.Put("car.dff", 7000, 12);
    f.Put("car.txd", 6000, 13);
    ASSERT_TRUE(f.mods.EndMod());
    ASSERT_EQ(f.mods.Mods().size(), 1u);
    EXPECT_EQ(f.mods.Mods()[0].name, "kestrel");
    std::vector<std::string> left;
    ASSERT_TRUE(f.mods.UninstallMod("Kestrel", left)) << f.mods.LastError();
    EXPECT_EQ(f.Get("car.dff"), car);
    EXPECT_EQ(f.Get("car.txd"), txd);
  }
}

// Where the old version cannot be taken out whole (an entry it left was changed since by
// something that is no mod), nothing changes and the new version is not begun.
TEST(Mods, AnInstallerRunAgainFailsWhereTheOldVersionCannotGoWhole) {
  Fixture f;
  ASSERT_TRUE(f.mods.BeginMod("Kestrel"));
  f.Put("car.dff", 9000, 10);
  f.Put("car.txd", 7000, 11);
  ASSERT_TRUE(f.mods.EndMod());
  f.Put("car.txd", 100, 12);  // outside any mod
  const Content archive = Read(f.a);
  const Bytes store = ReadFile(f.mods.StorePath());
  EXPECT_FALSE(f.mods.BeginMod("Kestrel"));
  EXPECT_NE(f.mods.LastError().find("\"car.txd\""), std::string::npos) << f.mods.LastError();
  EXPECT_FALSE(f.mods.ModOpen());
  EXPECT_TRUE(Read(f.a) == archive);
  EXPECT_EQ(ReadFile(f.mods.StorePath()), store);
  ASSERT_EQ(f.mods.Mods().size(), 1u);
  f.Reopen();
  EXPECT_TRUE(Read(f.a) == archive);
  EXPECT_EQ(f.mods.Mods().size(), 1u);
}

// Rule 1 across renames: a later mod's change of an entry an earlier mod renamed stays when the
// earlier one is taken out, and the later one inherits the state before the rename.
TEST(Mods, ALaterChangeOfARenamedEntryStays) {
  struct Case {
    const char* what;
    int later;  // 0: deletes car2.dff, 1: replaces it, 2: renames it to car3.dff
  };
  for (const Case& c : {Case{"deleted", 0}, Case{"replaced", 1}, Case{"renamed again", 2}}) {
    for (const bool firstOutFirst : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (firstOutFirst ? ", first mod out first" : ", later mod out first"));
      Fixture f;
      const Content original = Sorted(Read(f.a));
      const Bytes car = f.Get("car.dff");
      ASSERT_TRUE(f.mods.BeginMod("A"));
      ASSERT_TRUE(f.mods.Rename(f.a.Find("car.dff"), "car2.dff"));
      ASSERT_TRUE(f.mods.EndMod());
      ASSERT_TRUE(f.mods.BeginMod("B"));
      Bytes later;
      if (c.later == 0) {
        ASSERT_NE(f.mods.Delete(f.a.Find("car2.dff")), f.a.Find("car2.dff"));
      } else if (c.later == 1) {
        f.Put("car2.dff", 6000, 30);
        later = f.Get("car2.dff");
      } else {
        ASSERT_TRUE(f.mods.Rename(f.a.Find("car2.dff"), "car3.dff"));
      }
      ASSERT_TRUE(f.mods.EndMod());
      f.Reopen();
      std::vector<std::string> left;
      if (firstOutFirst) {
        ASSERT_TRUE(f.mods.UninstallMod("A", left)) << f.mods.LastError();
        // B's state stays: no car.dff comes back beside what B left.
        EXPECT_EQ(f.a.Find("car.dff"), f.a.EndOfEntries());
        if (c.later == 0) {
          EXPECT_EQ(f.a.Find("car2.dff"), f.a.EndOfEntries());
        } else if (c.later == 1) {
          EXPECT_EQ(f.Get("car2.dff"), later);
        } else {
          EXPECT_EQ(f.Get("car3.dff"), car);
        }
        EXPECT_EQ(Read(f.a).size(), original.size() - (c.later == 0 ? 1 : 0));
        f.Reopen();
        ASSERT_TRUE(f.mods.UninstallMod("B", left)) << f.mods.LastError();
      } else {
        ASSERT_TRUE(f.mods.UninstallMod("B", left)) << f.mods.LastError();
        EXPECT_EQ(f.Get("car2.dff"), car);
        ASSERT_TRUE(f.mods.UninstallMod("A", left)) << f.mods.LastError();
      }
      EXPECT_TRUE(Sorted(Read(f.a)) == original) << Describe(Read(f.a));
    }
  }
}

// Rule 2 for an entry of a name a mod deleted that came back outside any mod: taking the mod out
// leaves it, names it and fails; it makes no second entry of that name.
TEST(Mods, AnEntryBroughtBackOutsideAnyModGetsNoTwin) {
  for (const bool byRename : {false, true}) {
    SCOPED_TRACE(byRename ? "renamed to the name" : "added");
    Fixture f;
    ASSERT_TRUE(f.mods.BeginMod("A"));
    ASSERT_NE(f.mods.Delete(f.a.Find("car.dff")), f.a.Find("car.dff"));
    ASSERT_TRUE(f.mods.EndMod());
    if (byRename) {
      ASSERT_TRUE(f.mods.Rename(f.a.Find("map.col"), "CAR.dff"));
    } else {
      f.Put("car.dff", 100, 40);
    }
    const Bytes outside = f.Get("car.dff");
    f.Reopen();
    std::vector<std::string> left;
    EXPECT_FALSE(f.mods.UninstallMod("A", left));
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(f.a.FindNth("car.dff", 1), f.a.EndOfEntries());
    EXPECT_EQ(f.Get("car.dff"), outside);
    EXPECT_TRUE(f.mods.Mods().empty());
  }
}

TEST(Mods, DuplicateNamesAreKeptApart) {
  Fixture f;
  const Bytes first = f.Get("car.dff");
  const Bytes dup = Pattern(4000, 20);
  ASSERT_NE(f.mods.AddFile("car.dff", dup.data(), dup.size()), f.a.EndOfEntries());
  ASSERT_TRUE(f.mods.BeginMod("m"));
  // The mod changes the second car.dff and deletes the first.
  const Bytes mine = Pattern(6000, 21);
  ASSERT_TRUE(f.a.FindNth("car.dff", 1) != f.a.EndOfEntries());
  ASSERT_TRUE(f.mods.Rename(f.a.FindNth("car.dff", 1), "tmp.dff"));
  ASSERT_NE(f.mods.ImportFile("tmp.dff", mine.data(), mine.size()), f.a.EndOfEntries());
  ASSERT_NE(f.mods.Delete(f.a.Find("car.dff")), f.a.Find("car.dff"));
  ASSERT_TRUE(f.mods.EndMod());
  EXPECT_EQ(f.a.Find("car.dff"), f.a.EndOfEntries());
  std::vector<std::string> left;
  ASSERT_TRUE(f.mods.UninstallMod("m", left)) << f.mods.LastError();
  EXPECT_EQ(f.a.Find("tmp.dff"), f.a.EndOfEntries());
  Bytes b0, b1;
  f.a.ReadData(f.a.FindNth("car.dff", 0), b0);
  f.a.ReadData(f.a.FindNth("car.dff", 1), b1);
  EXPECT_EQ(Sorted({{"x", b0}, {"x", b1}}), Sorted({{"x", first}, {"x", Padded(dup)}}));
}

// An archive that held two entries of a name before a mod deleted one: taking the mod out brings
// it back beside the other, as the second entry of the name again; brought back by another program since (the archive written as an
// editor writes it, knowing nothing of the store), it is left as it is and named, with no twin.
TEST(Mods, ADeletedEntryOfTwoOfItsNameComesBackAsTheSecond) {
  struct Case {
    const char* what;
    std::size_t deleted;  // which of the two the mod deletes
    bool broughtBack;     // another program adds an entry of the name since
  };
  const Case cases[] = {
      {"the first deleted", 0, false},
      {"the second deleted", 1, false},
      {"the first deleted, one brought back by another program", 0, true},
      {"the second deleted, one brought back by another program", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    const Bytes dup = Pattern(4000, 20);
    ASSERT_NE(f.mods.AddFile("car.dff", dup.data(), dup.size()), f.a.EndOfEntries());
    Bytes both[2];
    f.a.ReadData(f.a.FindNth("car.dff", 0), both[0]);
    f.a.ReadData(f.a.FindNth("car.dff", 1), both[1]);
    ASSERT_NE(both[0], both[1]);
    ASSERT_TRUE(f.mods.BeginMod("m"));
    const img::ImgArchive::EntryRef gone = f.a.FindNth("car.dff", c.deleted);
    ASSERT_NE(f.mods.Delete(gone), gone);
    ASSERT_TRUE(f.mods.EndMod());
    const Bytes back = Padded(Pattern(2500, 96));
    if (c.broughtBack) {
      f.mods.Detach();
      f.a.Close();
      Bytes b = ReadFile(f.path);
      ASSERT_TRUE(AddAsAnEditorDoes(b, "car.dff", back));
      WriteFile(f.path, b);
      ASSERT_TRUE(f.a.Open(f.path));
      f.mods.Attach();
      ASSERT_EQ(f.mods.GetStatus(), img::ModStore::Status::kReady) << f.mods.Problem();
    } else {
      f.Reopen();
    }
    std::vector<std::string> left;
    EXPECT_EQ(f.mods.UninstallMod("m", left), !c.broughtBack) << f.mods.LastError();
    Bytes b0, b1;
    f.a.ReadData(f.a.FindNth("car.dff", 0), b0);
    f.a.ReadData(f.a.FindNth("car.dff", 1), b1);
    EXPECT_EQ(f.a.FindNth("car.dff", 2), f.a.EndOfEntries());
    const Bytes second = c.broughtBack ? back : both[c.deleted];
    EXPECT_EQ(Sorted({{"car.dff", b0}, {"car.dff", b1}}), Sorted({{"car.dff", both[1 - c.deleted]}, {"car.dff", second}}));
    EXPECT_EQ(left, c.broughtBack ? std::vector<std::string>{"car.dff"} : std::vector<std::string>{});
    EXPECT_TRUE(f.mods.Mods().empty());
  }
}

TEST(Mods, AnEntryThatWasEmptyComesBackEmpty) {
  Fixture f;
  f.Put("empty.dat", 0, 4);
  ASSERT_TRUE(f.mods.BeginMod("fill"));
  f.Put("car.dff", 4000, 11);
  f.Put("empty.dat", 3000, 10);  // taken out first: its kept bytes (none) are the first asked for
  ASSERT_TRUE(f.mods.EndMod());
  const Bytes car = Pattern(3000, 1);
  std::vector<std::string> left;
  ASSERT_TRUE(f.mods.UninstallMod("fill", left)) << f.mods.LastError();
  EXPECT_TRUE(f.Get("empty.dat").empty());
  EXPECT_EQ(f.Get("car.dff"), Padded(car));
}

// The store goes once no mod is left: not at -uninstallMod itself but when the archive is let go
// of, or (had that never come) when it is next opened.
TEST(Mods, TheStoreGoesOnceNoModIsLeft) {
  for (bool closedFirst : {true, false}) {
    SCOPED_TRACE(closedFirst ? "let go of before the close" : "closed without letting go");
    Fixture f;
    ASSERT_TRUE(f.mods.BeginMod("big"));
    f.Put("car.dff", 60000, 10);
    f.Put("car.txd", 50000, 11);
    ASSERT_TRUE(f.mods.EndMod());
    ASSERT_TRUE(f.mods.BeginMod("small"));
    f.Put("map.col", 4000, 12);
    ASSERT_TRUE(f.mods.EndMod());
    const std::string store = img::ModStore::PathFor(f.path);
    std::vector<std::string> left;
    ASSERT_TRUE(f.mods.UninstallMod("big", left)) << f.mods.LastError();
    f.mods.Detach();
    // One mod is still recorded: the store keeps its bytes.
    EXPECT_GT(ReadFile(store).size(), 2000u);
    f.mods.Attach();
    ASSERT_TRUE(f.mods.UninstallMod("small", left)) << f.mods.LastError();
    EXPECT_GT(ReadFile(store).size(), 2000u);
    if (closedFirst) f.mods.Detach();
    f.a.Close();
    if (closedFirst) {
      EXPECT_FALSE(FileExists(store));
    }
    ASSERT_TRUE(f.a.Open(f.path));
    f.mods.Attach();
    EXPECT_FALSE(FileExists(store));
    EXPECT_EQ(f.mods.GetStatus(), img::ModStore::Status::kNone);
    EXPECT_TRUE(f.mods.Mods().empty());
    EXPECT_EQ(f.Get("car.dff"), Padded(Pattern(3000, 1)));
    EXPECT_EQ(f.Get("map.col"), Padded(Pattern(2000, 3)));
    // The store goes on as before.
    ASSERT_TRUE(f.mods.BeginMod("again"));
    f.Put("car.dff", 9000, 13);
    ASSERT_TRUE(f.mods.EndMod());
    f.Reopen();
    ASSERT_EQ(f.mods.Mods().size(), 1u);
    ASSERT_TRUE(f.mods.UninstallMod("again", left)) << f.mods.LastError();
    EXPECT_EQ(f.Get("car.dff"), Padded(Pattern(3000, 1)));
  }
}

// ---- The store's own faults ------------------------------------------------------------------

TEST(Mods, AStoreThatIsMissingForgetsTheModsAndTheArchiveStays) {
  Fixture f;
  ASSERT_TRUE(f.mods.BeginMod("m"));
  f.Put("car.dff", 9000, 10);
  ASSERT_TRUE(f.mods.EndMod());
  const Bytes modded = f.Get("car.dff");
  f.mods.Detach();
  f.a.Close();
  ASSERT_TRUE(platform::RemoveFile(img::ModStore::PathFor(f.path)));
  ASSERT_TRUE(f.a.Open(f.path));
  f.mods.Attach();
  EXPECT_EQ(f.mods.GetStatus(), img::ModStore::Status::kNone);
  EXPECT_TRUE(f.mods.Mods().empty());
  std::vector<std::string> left;
  EXPECT_FALSE(f.mods.UninstallMod("m", left));
  EXPECT_EQ(f.Get("car.dff"), modded);
}

// The frames' ends in a store's bytes, from their heads (magic, type, blob length, meta length).
std::vector<std::size_t> FrameEnds(const Bytes& store) {
  std::vector<std::size_t> ends;
  for (std::size_t at = 0; at + 28 <= store.size();) {
    std::uint64_t blob = 0, meta = 0;
    for (int i = 7; i >= 0; --i) blob = blob << 8 | store[at + 8 + i], meta = meta << 8 | store[at + 16 + i];
    at += 28 + blob + meta + 4;
    ends.push_back(at);
  }
  return ends;
}

TEST(Mods, AStoreThatIsDamagedOrForeignChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(const std::string& store, Fixture& f)> spoil;
    img::ModStore::Status status;
  };
  const std::vector<Case> cases = {
      {"a byte of a record changed",
       [](const std::string& s, Fixture&) {
         Bytes b = ReadFile(s);
         b[b.size() / 2] ^= 0x55;
         WriteFile(s, b);
       },
       img::ModStore::Status::kDamaged},
      {"not a store at all",
       [](const std::string& s, Fixture&) { WriteFile(s, Bytes(300, 'x')); },
       img::ModStore::Status::kDamaged},
      {"the store of another archive",
       [](const std::string& s, Fixture& f) {
         // The store of another archive, copied beside this one.
         ScratchDir other;
         img::ImgArchive a;
         ASSERT_TRUE(a.Create(other / "other.img", 2));
         img::ModStore m(a);
         m.Attach();
         ASSERT_TRUE(m.BeginMod("x"));
         ASSERT_TRUE(m.EndMod());
         m.Detach();
         a.Close();
         platform::RemoveFile(s);
         CopyFile(img::ModStore::PathFor(other / "other.img"), s);
         (void)f;
       },
       img::ModStore::Status::kForeign},
      {"the store of another archive of the same name",
       [](const std::string& s, Fixture&) {
         Fixture g;
         ASSERT_TRUE(g.mods.BeginMod("m"));
         g.Put("car.dff", 4000, 20);
         g.Put("new.dff", 5000, 21);
         ASSERT_TRUE(g.mods.EndMod());
         g.Put("other.txd", 100, 22);
         g.mods.Detach();
         g.a.Close();
         WriteFile(s, ReadFile(img::ModStore::PathFor(g.path)));
       },
       img::ModStore::Status::kForeign},
      {"the store of another archive of the same name, its last change without its mark",
       [](const std::string& s, Fixture&) {
         Fixture g;
         ASSERT_TRUE(g.mods.BeginMod("m"));
         g.Put("car.dff", 4000, 20);
         g.Put("new.dff", 5000, 21);
         ASSERT_TRUE(g.mods.EndMod());
         g.mods.Detach();
         g.a.Close();
         const Bytes other = ReadFile(img::ModStore::PathFor(g.path));
         const std::vector<std::size_t> ends = FrameEnds(other);
         ASSERT_GE(ends.size(), 3u);
         WriteFile(s, Bytes(other.begin(), other.begin() + static_cast<std::ptrdiff_t>(ends[ends.size() - 3])));
       },
       img::ModStore::Status::kForeign},
      {"the store beside the archive as it was before the mods (a copy put back)",
       [](const std::string&, Fixture& f) { WriteFile(f.path, f.before); },
       img::ModStore::Status::kForeign},
      {"an older copy of the store put back",
       [](const std::string& s, Fixture& f) {
         const Bytes older = ReadFile(s);
         ASSERT_TRUE(f.a.Open(f.path));
         f.mods.Attach();
         ASSERT_TRUE(f.mods.BeginMod("later"));
         f.Put("map.col", 7000, 23);
         f.Put("later.dff", 100, 24);
         ASSERT_TRUE(f.mods.EndMod());
         f.mods.Detach();
         f.a.Close();
         WriteFile(s, older);
       },
       img::ModStore::Status::kForeign},
      {"the store beside an older copy of the archive",
       [](const std::string& s, Fixture& f) {
         const Bytes older = ReadFile(f.path);
         ASSERT_TRUE(f.a.Open(f.path));
         f.mods.Attach();
         f.Put("plain2.dff", 3000, 25);  // outside any mod: the store follows it too
         f.mods.Detach();
         f.a.Close();
         WriteFile(f.path, older);
         (void)s;
       },
       img::ModStore::Status::kForeign},
      {"cut to half its length",
       [](const std::string& s, Fixture&) {
         Bytes b = ReadFile(s);
         b.resize(b.size() / 2);
         WriteFile(s, b);
       },
       img::ModStore::Status::kDamaged},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.mods.Detach();
    f.a.Close();
    f.before = ReadFile(f.path);
    ASSERT_TRUE(f.a.Open(f.path));
    f.mods.Attach();
    ASSERT_TRUE(f.mods.BeginMod("m"));
    f.Put("car.dff", 9000, 10);
    f.Put("new.dff", 3000, 11);
    ASSERT_TRUE(f.mods.EndMod());
    f.mods.Detach();
    f.a.Close();
    const std::string store = img::ModStore::PathFor(f.path);
    c.spoil(store, f);
    if (::testing::Test::HasFatalFailure()) return;
    const Bytes spoiled = ReadFile(store);
    ASSERT_TRUE(f.a.Open(f.path));
    f.mods.Attach();
    EXPECT_EQ(f.mods.GetStatus(), c.status) << c.what << ": " << f.mods.Problem();
    EXPECT_FALSE(f.mods.Problem().empty()) << c.what;
    EXPECT_TRUE(f.mods.Mods().empty()) << c.what;
    const Bytes modded = f.Get("car.dff");
    std::vector<std::string> left;
    EXPECT_FALSE(f.mods.UninstallMod("m", left)) << c.what;
    EXPECT_FALSE(f.mods.BeginMod("n")) << c.what;
    EXPECT_EQ(f.Get("car.dff"), modded) << c.what;
    // Plain commands work as usual.
    f.Put("plain.dff", 1000, 12);
    EXPECT_NE(f.a.Find("plain.dff"), f.a.EndOfEntries()) << c.what;
    EXPECT_EQ(ReadFile(store), spoiled) << c.what;
  }
}

// Another program (a GUI editor) changes the archive with plain writes to its file, knowing
// nothing of the store: the store still belongs to the archive, every entry the program did not
// touch comes out as the mod left it, and the ones it changed are left as they are and named.
TEST(Mods, AnArchiveChangedByAnotherProgramKeepsItsStore) {
  // The directory of the version-2 file as records.
  const auto records = [](const Bytes& b) {
    std::vector<Rec> recs;
    for (std::uint32_t i = 0; i < Le32(b, 4); ++i) {
      const std::size_t at = 8 + 32 * i;
      recs.push_back({std::string(reinterpret_cast<const char*>(&b[at + 8])).substr(0, 23), Le32(b, at),
                      Le16(b, at + 4), Le16(b, at + 6)});
    }
    return recs;
  };
  const auto sectors = [](const Rec& r) -> std::uint32_t { return r.archiveSize ? r.archiveSize : r.size; };
  const Bytes outside = Padded(Pattern(9000, 99));  // what the other program puts into car.dff
  const auto addRaw = [](Bytes& b, const char* name, const Bytes& data) { ASSERT_TRUE(AddAsAnEditorDoes(b, name, data)); };
  const Bytes back = Padded(Pattern(2500, 96));  // a map.col the other program brings back
  struct Case {
    const char* what;
    std::function<void(Bytes&)> edit;
    std::vector<std::string> left;  // entries the take-out leaves as they are
    Bytes car;                      // car.dff after it (empty: as before the mod)
    std::vector<std::string> laterLeft = {};  // the same for the later mod (which deleted map.col)
  };
  const Bytes rewritten = Padded(Pattern(5000, 97));
  const std::vector<Case> cases = {
      {"an entry replaced in place",
       [&](Bytes& b) {
         for (const Rec& r : records(b))
           if (r.name == "car.dff") std::copy(outside.begin(), outside.end(), b.begin() + 2048 * r.offset);
       },
       {"car.dff"}, outside},
      {"an entry added in the directory's room, its data at the end",
       [&](Bytes& b) { addRaw(b, "extra.dff", Padded(Pattern(2000, 98))); }, {}, {}},
      // Rule 2: the later mod's map.col does not come back beside the one now there.
      {"an entry of a name a mod deleted brought back, in the directory's room",
       [&](Bytes& b) { addRaw(b, "map.col", back); }, {}, {}, {"map.col"}},
      {"the whole archive written again, one entry replaced",
       [&](Bytes& b) {
         // Entries packed from the first sector in reverse order, car.dff with other bytes and size.
         std::vector<Rec> recs = records(b), packed;
         std::vector<Bytes> data;
         std::uint32_t at = 1;
         for (auto r = recs.rbegin(); r != recs.rend(); ++r) {
           Bytes d = r->name == "car.dff" ? rewritten
                                          : Bytes(b.begin() + 2048 * r->offset, b.begin() + 2048 * (r->offset + sectors(*r)));
           packed.push_back({r->name, at, static_cast<std::uint32_t>(d.size() / 2048)});
           at += static_cast<std::uint32_t>(d.size() / 2048);
           data.push_back(d);
         }
         b = MakeVersion2(packed);
         for (std::size_t i = 0; i < packed.size(); ++i) std::copy(data[i].begin(), data[i].end(), b.begin() + 2048 * packed[i].offset);
       },
       {"car.dff"}, rewritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    const Bytes car = f.Get("car.dff"), txd = f.Get("car.txd"), col = f.Get("map.col");
    ASSERT_TRUE(f.mods.BeginMod("m"));
    f.Put("car.dff", 9000, 10);
    f.Put("car.txd", 7000, 11);
    f.Put("new.dff", 3000, 12);
    ASSERT_TRUE(f.mods.EndMod());
    ASSERT_TRUE(f.mods.BeginMod("later"));
    ASSERT_NE(f.mods.Delete(f.a.Find("map.col")), f.a.Find("map.col"));
    ASSERT_TRUE(f.mods.EndMod());
    f.mods.Detach();
    f.a.Close();
    Bytes file = ReadFile(f.path);
    c.edit(file);
    if (::testing::Test::HasFatalFailure()) return;
    WriteFile(f.path, file);
    ASSERT_TRUE(f.a.Open(f.path));
    f.mods.Attach();
    ASSERT_EQ(f.mods.GetStatus(), img::ModStore::Status::kReady) << f.mods.Problem();
    std::vector<std::string> left;
    EXPECT_EQ(f.mods.UninstallMod("later", left), c.laterLeft.empty()) << f.mods.LastError();
    EXPECT_EQ(left, c.laterLeft);
    EXPECT_EQ(f.Get("map.col"), c.laterLeft.empty() ? col : back);
    EXPECT_EQ(f.a.FindNth("map.col", 1), f.a.EndOfEntries());
    EXPECT_EQ(f.mods.UninstallMod("m", left), c.left.empty()) << f.mods.LastError();
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(f.Get("car.txd"), txd);
    EXPECT_EQ(f.a.Find("new.dff"), f.a.EndOfEntries());
    EXPECT_EQ(f.Get("car.dff"), c.car.empty() ? car : c.car);
    EXPECT_TRUE(f.mods.Mods().empty());
  }
}

// A command cut short after its change reached the archive, before its mark, settled where the
// archive carries no stamp (another program wrote the directory since, or it leaves no room): a
// replacement in its own place leaves the directory as it was, and the entries then tell that the
// change was made, also over an entry an earlier mod had replaced.
TEST(Mods, AChangeCutShortIsSettledByTheEntriesWhereTheStampIsGone) {
  Fixture f;
  const Bytes original = f.Get("car.dff");
  ASSERT_TRUE(f.mods.BeginMod("m"));
  f.Put("car.dff", 9000, 10);
  ASSERT_TRUE(f.mods.EndMod());
  const std::uint32_t at = f.a.Find("car.dff")->offset;
  ASSERT_TRUE(f.mods.BeginMod("n"));
  f.Put("car.dff", 9000, 20);
  ASSERT_EQ(f.a.Find("car.dff")->offset, at);  // in its place: the directory is as it was
  const Bytes later = f.Get("car.dff");
  ASSERT_TRUE(f.mods.EndMod());
  f.mods.Detach();
  f.a.Close();
  // The mark after the change and the end of the mod lost; the stamp gone.
  const std::string store = img::ModStore::PathFor(f.path);
  const Bytes full = ReadFile(store);
  const std::vector<std::size_t> ends = FrameEnds(full);
  ASSERT_GE(ends.size(), 3u);
  WriteFile(store, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(ends[ends.size() - 3])));
  Bytes archive = ReadFile(f.path);
  std::fill(archive.begin() + 2048 - img::ImgArchive::kStampBytes, archive.begin() + 2048, 0);
  WriteFile(f.path, archive);
  ASSERT_TRUE(f.a.Open(f.path));
  f.mods.Attach();
  ASSERT_EQ(f.mods.GetStatus(), img::ModStore::Status::kReady) << f.mods.Problem();
  EXPECT_NE(f.mods.Note().find("had reached the archive"), std::string::npos) << f.mods.Note();
  ASSERT_EQ(f.mods.Mods().size(), 2u);
  EXPECT_EQ(f.mods.Mods()[1].entries, 1u);
  EXPECT_EQ(f.Get("car.dff"), later);
  std::vector<std::string> left;
  EXPECT_TRUE(f.mods.UninstallMod("n", left)) << f.mods.LastError();
  EXPECT_TRUE(f.mods.UninstallMod("m", left)) << f.mods.LastError();
  EXPECT_EQ(f.Get("car.dff"), original);
}

// A rebuild, either way, writes the stamp into the archive it makes: the store still belongs to
// it without a word, and an older copy of the store is still told from it.
TEST(Mods, ARebuildKeepsTheStamp) {
  for (const auto way : {img::ImgArchive::RebuildWay::kNewFile, img::ImgArchive::RebuildWay::kInPlace}) {
    SCOPED_TRACE(way == img::ImgArchive::RebuildWay::kNewFile ? "a new file" : "in place");
    Fixture f;
    ASSERT_TRUE(f.mods.BeginMod("first"));
    f.Put("car.dff", 9000, 10);
    ASSERT_TRUE(f.mods.EndMod());
    const std::string store = img::ModStore::PathFor(f.path);
    const Bytes older = ReadFile(store);
    ASSERT_TRUE(f.mods.BeginMod("second"));
    f.Put("car.txd", 7000, 11);
    ASSERT_NE(f.mods.Delete(f.a.Find("map.col")), f.a.Find("map.col"));
    ASSERT_TRUE(f.mods.EndMod());
    // Entries in directory order with a hole before the last of them: a rebuild in place can move them.
    ASSERT_TRUE(f.a.Rebuild(nullptr, img::ImgArchive::RebuildWay::kNewFile)) << f.a.LastError();
    ASSERT_TRUE(f.mods.BeginMod("third"));
    ASSERT_NE(f.mods.Delete(f.a.Find("car.dff")), f.a.Find("car.dff"));
    ASSERT_TRUE(f.mods.EndMod());
    std::uint8_t stamp[img::ImgArchive::kStampBytes], rebuilt[img::ImgArchive::kStampBytes];
    ASSERT_TRUE(f.a.ReadStamp(stamp));
    ASSERT_NE(Bytes(stamp, stamp + sizeof stamp), Bytes(sizeof stamp, 0));
    ASSERT_TRUE(f.a.Rebuild(nullptr, way)) << f.a.LastError();
    EXPECT_EQ(f.a.RebuiltInPlace(), way == img::ImgArchive::RebuildWay::kInPlace);
    ASSERT_TRUE(f.a.ReadStamp(rebuilt));
    EXPECT_EQ(Bytes(rebuilt, rebuilt + sizeof rebuilt), Bytes(stamp, stamp + sizeof stamp));
    f.Reopen();
    EXPECT_EQ(f.mods.GetStatus(), img::ModStore::Status::kReady) << f.mods.Problem();
    EXPECT_EQ(f.mods.Note(), "");
    f.mods.Detach();
    f.a.Close();
    const Bytes now = ReadFile(store);
    WriteFile(store, older);
    ASSERT_TRUE(f.a.Open(f.path));
    f.mods.Attach();
    EXPECT_EQ(f.mods.GetStatus(), img::ModStore::Status::kForeign) << f.mods.Problem();
    f.mods.Detach();
    f.a.Close();
    WriteFile(store, now);
    ASSERT_TRUE(f.a.Open(f.path));
    f.mods.Attach();
    const Bytes car = Pattern(3000, 1), txd = Pattern(5000, 2), col = Pattern(2000, 3);
    std::vector<std::string> left;
    for (const char* mod : {"third", "second", "first"}) EXPECT_TRUE(f.mods.UninstallMod(mod, left)) << f.mods.LastError();
    EXPECT_EQ(f.Get("car.dff"), Padded(car));
    EXPECT_EQ(f.Get("car.txd"), Padded(txd));
    EXPECT_EQ(f.Get("map.col"), Padded(col));
  }
}

// A version-1 pair keeps one store, beside its data file.
TEST(Mods, AVersion1PairKeepsOneStore) {
  Fixture f(1);
  const Bytes original = f.Get("car.dff");
  ASSERT_TRUE(f.mods.BeginMod("m"));
  f.Put("car.dff", 9000, 10);
  ASSERT_TRUE(f.mods.EndMod());
  EXPECT_TRUE(FileExists(f.dir / "gta3.img.mods"));
  EXPECT_FALSE(FileExists(f.dir / "gta3.dir.mods"));
  f.Reopen();
  std::vector<std::string> left;
  ASSERT_TRUE(f.mods.UninstallMod("m", left));
  EXPECT_EQ(f.Get("car.dff"), original);
}

// A store cut in the middle of its last record (a power cut while it was written) reads as if
// that record had never been begun.
TEST(Mods, AStoreCutShortLosesOnlyItsLastRecord) {
  Fixture f;
  ASSERT_TRUE(f.mods.BeginMod("m"));
  f.Put("car.dff", 9000, 10);
  ASSERT_TRUE(f.mods.EndMod());
  f.mods.Detach();
  f.a.Close();
  const std::string store = img::ModStore::PathFor(f.path);
  const Bytes full = ReadFile(store);
  for (std::size_t cut = full.size() - 27; cut < full.size(); cut += 5) {
    WriteFile(store, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
    ASSERT_TRUE(f.a.Open(f.path));
    f.mods.Attach();
    EXPECT_EQ(f.mods.GetStatus(), img::ModStore::Status::kReady) << cut << ": " << f.mods.Problem();
    ASSERT_EQ(f.mods.Mods().size(), 1u);
    EXPECT_FALSE(f.mods.Mods()[0].finished) << cut;  // the end of the mod was the last record
    f.mods.Detach();
    f.a.Close();
  }
}

// A store cut short anywhere, at a frame's end or inside one: either what is left still agrees
// with the archive (only records that changed no entry were lost), and taking every mod out gives
// back the original archive, or the store is damaged and no mod command changes anything.
TEST(Mods, AStoreCutShortAnywhereIsNeverTakenForWhole) {
  ScratchDir keep;
  Bytes archive, full;
  Content original;
  {
    Fixture f;
    original = Sorted(Read(f.a));
    ASSERT_TRUE(f.mods.BeginMod("one"));
    f.Put("car.dff", 9000, 10);
    ASSERT_TRUE(f.mods.EndMod());
    ASSERT_TRUE(f.mods.BeginMod("two"));
    ASSERT_TRUE(f.mods.Rename(f.a.Find("car.dff"), "car2.dff"));
    f.Put("new.dff", 3000, 11);
    ASSERT_NE(f.mods.Delete(f.a.Find("map.col")), f.a.Find("map.col"));
    ASSERT_TRUE(f.mods.EndMod());
    f.mods.Detach();
    f.a.Close();
    archive = ReadFile(f.path);
    full = ReadFile(img::ModStore::PathFor(f.path));
  }
  const std::vector<std::size_t> ends = FrameEnds(full);
  ASSERT_EQ(ends.back(), full.size());
  ASSERT_GT(ends.size(), 6u);
  std::vector<std::size_t> cuts(ends.begin(), ends.end() - 1);
  for (std::size_t at = ends[ends.size() - 4]; at < full.size(); at += 7) cuts.push_back(at);
  int whole = 0, refused = 0;
  for (std::size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string path = keep / "gta3.img";
    WriteFile(path, archive);
    WriteFile(img::ModStore::PathFor(path), Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
    img::ImgArchive a;
    ASSERT_TRUE(a.Open(path));
    img::ModStore mods(a);
    mods.Attach();
    if (mods.GetStatus() == img::ModStore::Status::kReady) {
      ++whole;
      for (const auto& info : mods.Mods()) {
        std::vector<std::string> left;
        EXPECT_TRUE(mods.UninstallMod(info.name, left)) << mods.LastError();
      }
      EXPECT_TRUE(Sorted(Read(a)) == original) << Describe(Read(a));
    } else {
      ++refused;
      EXPECT_EQ(mods.GetStatus(), cut < ends[0] ? img::ModStore::Status::kDamaged : mods.GetStatus());
      std::vector<std::string> left;
      EXPECT_FALSE(mods.UninstallMod("two", left));
      EXPECT_FALSE(mods.BeginMod("three"));
      EXPECT_EQ(ReadFile(path), archive);
    }
    mods.Detach();
  }
  // Only the last records (the end of the second mod, the mark after its last change) may go.
  EXPECT_GT(whole, 0);
  EXPECT_GT(refused, whole);
}

}  // namespace
