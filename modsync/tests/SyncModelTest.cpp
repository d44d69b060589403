// The sync against a model of what the archives must hold: random mod folders added, changed,
// emptied, removed and reordered, overlapping each other, with files in folders named after an
// archive, files no archive holds, files of other kinds, and entries changed outside any mod.
// After every sync both archives hold exactly what the model says; with every folder gone they
// hold the game's own bytes again.
#include <algorithm>
#include <random>

#include "ModStore.h"
#include "ModSync.h"
#include "SyncTestSupport.h"

using namespace synctest;

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}
std::string FileName(const std::string& rel) {
  const std::size_t cut = rel.find_last_of('/');
  return cut == std::string::npos ? rel : rel.substr(cut + 1);
}

// 0 (gta3.img) or 1 (gta_int.img) for a file under a folder named after one, else -1.
int Named(const std::string& rel) {
  std::size_t begin = 0;
  for (std::size_t cut; (cut = rel.find('/', begin)) != std::string::npos; begin = cut + 1) {
    const std::string part = Lower(rel.substr(begin, cut - begin));
    if (part == "gta3.img") return 0;
    if (part == "gta_int.img") return 1;
  }
  return -1;
}

struct Model {
  Contents base3, baseInt;                             // the game's bytes, changes outside included
  std::map<std::string, std::map<std::string, Bytes>> mods;  // folder -> relative path -> bytes
  std::vector<std::string> order;                      // order.txt
  Contents now3, nowInt;                               // what the archives hold after the last sync

  std::vector<std::string> Ordered() const {
    std::vector<std::string> out;
    for (const std::string& o : order)
      if (mods.count(o) && std::find(out.begin(), out.end(), o) == out.end()) out.push_back(o);
    std::vector<std::string> rest;
    for (const auto& m : mods)
      if (std::find(out.begin(), out.end(), m.first) == out.end()) rest.push_back(m.first);
    std::sort(rest.begin(), rest.end(), [](const std::string& a, const std::string& b) {
      return Lower(a) != Lower(b) ? Lower(a) < Lower(b) : a < b;
    });
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  }

  // What the archives must hold after a sync: the rules of what goes where, entries held by the
  // archives as they were before it.
  void Sync() {
    // Held: by the archives as they were, or by a folder named after the archive.
    Contents held3 = now3, heldInt = nowInt;
    for (const auto& m : mods)
      for (const auto& f : m.second) {
        const int named = Named(f.first);
        if (named >= 0) (named == 0 ? held3 : heldInt)[Lower(FileName(f.first))];
      }
    Contents n3 = base3, nInt = baseInt;
    for (const std::string& name : Ordered()) {
      std::vector<std::string> rels;
      for (const auto& f : mods.at(name)) rels.push_back(f.first);
      std::sort(rels.begin(), rels.end(), [](const std::string& a, const std::string& b) {
        return Lower(a) != Lower(b) ? Lower(a) < Lower(b) : a < b;
      });
      std::set<std::pair<int, std::string>> taken;
      for (const std::string& rel : rels) {
        const std::string entry = Lower(FileName(rel));
        int target = Named(rel);
        if (target < 0 && held3.count(entry)) target = 0;
        if (target < 0 && heldInt.count(entry)) target = 1;
        const std::string ext = entry.size() > 4 ? entry.substr(entry.size() - 4) : "";
        if (target < 0 && (ext == ".dff" || ext == ".txd" || ext == ".ipl" || ext == ".col")) target = 0;
        if (target < 0 || !taken.insert({target, entry}).second) continue;
        (target == 0 ? n3 : nInt)[entry] = Stored(mods.at(name).at(rel));
      }
    }
    now3 = n3;
    nowInt = nInt;
  }
};

std::string Describe(const Contents& c) {
  std::string s;
  for (const auto& e : c) s += e.first + "(" + std::to_string(e.second.size()) + ") ";
  return s;
}

void ExpectHolds(const Game& game, const Model& model, const std::string& where) {
  const Contents g3 = game.Read(game.Gta3()), gi = game.Read(game.GtaInt());
  EXPECT_TRUE(g3 == model.now3) << where << "\n gta3.img: " << Describe(g3) << "\n model:    " << Describe(model.now3);
  EXPECT_TRUE(gi == model.nowInt) << where << "\n gta_int.img: " << Describe(gi) << "\n model:       "
                                  << Describe(model.nowInt);
}

}  // namespace

TEST(SyncModel, RandomFoldersAgainstTheModel) {
  const char* const names[] = {"a1.dff", "a2.dff", "A3.DFF", "i1.ipl", "n1.dff", "n2.txd", "N1.dff", "n3.col",
                               "readme.txt", "setup.ini"};
  const char* const folders[] = {"", "", "sub/", "Sub Folder/deeper/", "gta_int.img/", "GTA3.IMG/"};
  const char* const modNames[] = {"Big Map", "Fast Car", "better car", "Zeta", "Ölmod", "Машина"};
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) { return std::size_t(rng() % n); };
    Game game;
    Model model;
    model.base3 = model.now3 = game.BaseGta3();
    model.baseInt = model.nowInt = game.BaseGtaInt();
    std::uint32_t dataSeed = seed * 1000;
    for (int step = 0; step < 14; ++step) {
      std::string what;
      const std::size_t op = model.mods.empty() ? 0 : pick(7);
      std::vector<std::string> present;
      for (const auto& m : model.mods) present.push_back(m.first);
      if (op <= 1 || present.empty()) {  // a new mod folder, or more files in one
        const std::string mod = op == 0 || present.empty() ? modNames[pick(6)] : present[pick(present.size())];
        const std::size_t files = 1 + pick(4);
        for (std::size_t f = 0; f < files; ++f) {
          const std::string rel = std::string(folders[pick(6)]) + names[pick(10)];
          const Bytes b = Data(++dataSeed);
          game.Put(mod + "/" + rel, b);
          model.mods[mod][rel] = b;
        }
        what = "files into " + mod;
      } else if (op == 2) {  // a file changed
        const std::string mod = present[pick(present.size())];
        if (model.mods[mod].empty()) continue;
        auto it = model.mods[mod].begin();
        std::advance(it, pick(model.mods[mod].size()));
        const Bytes b = Data(++dataSeed);
        game.Put(mod + "/" + it->first, b);
        it->second = b;
        what = "changed " + mod + "/" + it->first;
      } else if (op == 3) {  // a mod folder taken away
        const std::string mod = present[pick(present.size())];
        game.Remove(mod);
        model.mods.erase(mod);
        what = "removed " + mod;
      } else if (op == 4) {  // a file taken away (the folder may become empty)
        const std::string mod = present[pick(present.size())];
        if (model.mods[mod].empty()) continue;
        auto it = model.mods[mod].begin();
        std::advance(it, pick(model.mods[mod].size()));
        game.Remove(mod + "/" + it->first);
        what = "removed " + mod + "/" + it->first;
        model.mods[mod].erase(it);
      } else if (op == 5) {  // a new order
        std::shuffle(present.begin(), present.end(), rng);
        present.resize(1 + pick(present.size()));
        std::string text = "; the order of the mods\n";
        for (const std::string& p : present) text += p + (pick(2) ? "   # a comment\n" : "\r\n");
        game.WriteOrder(text);
        model.order = present;
        what = "order " + text;
      } else {  // an entry that no mod touches, changed outside any mod
        std::vector<std::string> free;
        for (const auto& e : model.base3) {
          bool touched = false;
          for (const auto& m : model.mods)
            for (const auto& f : m.second) touched = touched || Lower(FileName(f.first)) == e.first;
          if (!touched && model.now3.at(e.first) == e.second) free.push_back(e.first);
        }
        if (free.empty()) continue;
        const std::string entry = free[pick(free.size())];
        // A plain -import of img-console, which its store follows.
        img::ImgArchive a;
        img::ModStore store{a};
        ASSERT_TRUE(a.Open(game.Gta3()));
        store.Attach();
        const Bytes b = Data(++dataSeed);
        ASSERT_NE(store.ImportFile(entry, b.data(), b.size()), a.EndOfEntries()) << store.LastError();
        store.Detach();
        model.base3[entry] = model.now3[entry] = Stored(b);
        what = "changed " + entry + " outside";
      }
      const modsync::Report report = modsync::SyncMods(game.root());
      model.Sync();
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " (" + what +
                                "):\n" + report.Text();
      EXPECT_FALSE(report.failed) << where;
      ExpectHolds(game, model, where);
      // A second sync finds nothing to do.
      const modsync::Report again = modsync::SyncMods(game.root());
      EXPECT_EQ(again.lines[0].find("installed"), std::string::npos) << where << again.Text();
      EXPECT_EQ(again.lines[0].find("took out"), std::string::npos) << where << again.Text();
      if (HasFailure()) return;
    }
    for (const auto& m : model.mods) game.Remove(m.first);
    model.mods.clear();
    const modsync::Report report = modsync::SyncMods(game.root());
    EXPECT_FALSE(report.failed) << report.Text();
    EXPECT_TRUE(game.Read(game.Gta3()) == model.base3) << "seed " << seed << ": every mod out\n" << report.Text();
    EXPECT_TRUE(game.Read(game.GtaInt()) == model.baseInt) << "seed " << seed << ": every mod out";
  }
}
