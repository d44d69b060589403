// Mods as layers: the records, the graph of what each mod did to which entry.
#include <algorithm>
#include <set>

#include "ModStoreParts.h"

namespace img {

using namespace modstore;

ModStore::Rec* ModStore::Touch(std::uint64_t id) {
  auto it = state_->recs.find(id);
  if (it == state_->recs.end()) return nullptr;
  if (cmd_ && !cmd_->saved.count(id)) cmd_->saved.emplace(id, it->second);
  return &it->second;
}

ModStore::Rec& ModStore::NewRec() {
  const std::uint64_t id = state_->nextId++;
  if (cmd_) cmd_->saved.emplace(id, std::nullopt);
  Rec& r = state_->recs[id];
  r.id = id;
  r.mod = openMod_;
  return r;
}

void ModStore::Erase(std::uint64_t id) {
  Rec* r = Touch(id);
  if (!r) return;
  auto range = byName_.equal_range(Lower(r->name));
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == id) {
      byName_.erase(it);
      break;
    }
  state_->recs.erase(id);
}

ModStore::Rec* ModStore::TopAt(const std::string& name, std::uint32_t rank) {
  auto range = byName_.equal_range(Lower(name));
  for (auto it = range.first; it != range.second; ++it) {
    Rec& r = state_->recs.at(it->second);
    if (r.hasAfter && r.rank == rank && r.succ == 0) return &r;
  }
  return nullptr;
}

ModStore::Rec* ModStore::TopTombstone(const std::string& name) {
  Rec* best = nullptr;
  auto range = byName_.equal_range(Lower(name));
  for (auto it = range.first; it != range.second; ++it) {
    Rec& r = state_->recs.at(it->second);
    if (!r.hasAfter && r.succ == 0 && (!best || r.id > best->id)) best = &r;
  }
  return best;
}

// Ranks move when an entry of the same name comes or goes: by -1 for those after `from`, by +1 for
// those at `from` and after.
void ModStore::Shift(const std::string& name, std::uint32_t from, int by, std::uint64_t except) {
  auto range = byName_.equal_range(Lower(name));
  for (auto it = range.first; it != range.second; ++it) {
    Rec& r = state_->recs.at(it->second);
    if (!r.hasAfter || r.id == except || r.rank == kLost) continue;
    if (by < 0 ? r.rank > from : r.rank >= from) {
      Touch(r.id)->rank = static_cast<std::uint32_t>(static_cast<std::int64_t>(r.rank) + by);
    }
  }
}

void ModStore::Recount(const std::string& name, int by) {
  auto range = byName_.equal_range(Lower(name));
  for (auto it = range.first; it != range.second; ++it) {
    const Rec& r = state_->recs.at(it->second);
    if (r.hasAfter || r.rank == kLost || (by < 0 && r.left == 0)) continue;
    Touch(r.id)->left = static_cast<std::uint32_t>(static_cast<std::int64_t>(r.left) + by);
  }
}

std::uint32_t ModStore::Present(const std::string& name) const {
  std::uint32_t n = 0;
  while (a_.FindNth(name, n) != a_.EndOfEntries()) ++n;
  return n;
}

bool ModStore::BroughtBackOutside(const Rec& r, bool asRecorded) const {
  if (r.rank == kLost) return true;  // this program saw it come back
  const std::uint32_t now = Present(r.name);
  if (format_ >= kFormat) return now > r.left;
  // An older store does not say how many the mods left. While the archive's names are the ones it
  // recorded, every change of them was made here and is known; otherwise an entry of that name
  // may have been brought back by another program, and the mod's entry is not put beside it.
  return now > 0 && !(asRecorded && format_ > kFormatWithoutRenames);
}

// Every count, link and offset of the records, checked before any of them is used: what is wrong,
// or empty. `length` is the store's.
std::string ModStore::CheckRecords(std::uint64_t length) const {
  std::set<std::uint64_t> mods;
  for (const ModRec& m : state_->mods)
    if (m.id == 0 || m.id >= state_->nextId || !mods.insert(m.id).second) return "a mod of a wrong number";
  for (const auto& [id, r] : state_->recs) {
    if (id != r.id || id == 0 || id >= state_->nextId) return "a record of a wrong number";
    if (!mods.count(r.mod)) return "a record of no recorded mod";
    const std::uint64_t self = id;
    const auto linked = [&](std::uint64_t other, bool back) {
      if (!other) return true;
      const auto it = state_->recs.find(other);
      return other != self && it != state_->recs.end() && (back ? it->second.succ : it->second.pred) == self;
    };
    if (!linked(r.pred, true) || !linked(r.succ, false)) return "a record linked to one that does not link back";
    if (r.hadBefore && (r.blobAt < headerEnd_ || r.blobLen > length || r.blobAt > length - r.blobLen))
      return "kept bytes outside the store";
  }
  // Each chain from its oldest record on; a record that none reaches lies in a cycle.
  std::size_t reached = 0;
  for (const auto& [id, r] : state_->recs) {
    if (r.pred) continue;
    for (std::uint64_t at = id; at && reached <= state_->recs.size(); at = state_->recs.at(at).succ) ++reached;
  }
  if (reached != state_->recs.size()) return "records linked in a circle";
  return {};
}

// The open mod's record of an entry it has just changed: the newest record when it is the mod's
// own, else a new one on top of it, holding the kept bytes.
ModStore::Rec& ModStore::Claim(Rec* top, const Blob& blob, const std::string& name, std::uint32_t rank) {
  if (top && top->mod == openMod_) return *Touch(top->id);
  const std::uint64_t topId = top ? top->id : 0;
  Rec& n = NewRec();
  n.hadBefore = true;
  n.beforeName = name;
  n.blobAt = blob.at, n.blobLen = blob.len, n.blobSum = blob.sum;
  n.name = name;
  n.rank = rank;
  n.hasAfter = true;
  if (topId) {
    n.pred = topId;
    Touch(topId)->succ = n.id;
  }
  byName_.emplace(Lower(name), n.id);
  return n;
}

// An entry that has just come into the archive under the open mod (added, or renamed to its
// name): it takes up the newest deletion of that name, if any.
ModStore::Rec& ModStore::LinkAdded(ImgArchive::EntryRef entry, std::uint32_t sum) {
  const std::uint32_t rank = static_cast<std::uint32_t>(a_.NthOf(entry));
  Shift(entry->name, rank, +1);
  Recount(entry->name, +1);
  Rec* t = TopTombstone(entry->name);
  Rec* r = nullptr;
  if (t && t->mod == openMod_) {
    r = Touch(t->id);
    r->renamedTo = 0;  // the name is back under this mod: what went from it is an entry of its own now
  } else {
    const std::uint64_t tid = t ? t->id : 0;
    Rec& n = NewRec();
    n.name = entry->name;
    byName_.emplace(Lower(n.name), n.id);
    if (tid) {
      n.pred = tid;
      Touch(tid)->succ = n.id;
    }
    r = &n;
  }
  r->hasAfter = true;
  r->name = entry->name;
  r->rank = rank;
  r->size = entry->EntryBytes();
  r->sum = sum;
  return *r;
}

// An entry of a name that a mod deleted came back by something that is no mod: taking that mod
// out leaves it as it is and names it (putting the mod's entry back would make two of that name).
void ModStore::BroughtBack(const std::string& name) {
  auto range = byName_.equal_range(Lower(name));
  for (auto it = range.first; it != range.second; ++it) {
    const Rec& r = state_->recs.at(it->second);
    if (!r.hasAfter && !r.succ && r.rank != kLost) Touch(r.id)->rank = kLost;
  }
}

void ModStore::Gone(Rec& r, const std::string& name) {
  r.hasAfter = false;
  r.name = name;
  if (!r.hadBefore && !r.pred && !r.succ) Erase(r.id);  // added and taken away by the same mod
}

std::vector<ModStore::ModInfo> ModStore::Mods() const {
  std::vector<ModInfo> out;
  std::map<std::uint64_t, std::size_t> at;
  for (const ModRec& m : state_->mods) {
    at[m.id] = out.size();
    ModInfo info;
    info.name = m.name;
    info.finished = m.finished && m.id != openMod_;
    out.push_back(info);
  }
  for (const auto& [id, r] : state_->recs) {
    auto it = at.find(r.mod);
    if (it == at.end()) continue;
    ++out[it->second].entries;
    if (r.hadBefore) out[it->second].keptBytes += r.blobLen;
  }
  return out;
}

std::vector<ModStore::Overlap> ModStore::Overlaps() const {
  std::map<std::uint64_t, std::string> names;
  for (const ModRec& m : state_->mods) names[m.id] = m.name;
  std::vector<Overlap> out;
  for (const auto& [id, r] : state_->recs) {
    if (r.pred || !r.succ) continue;
    Overlap o;
    const Rec* top = &r;
    o.mods.push_back(names[r.mod]);
    for (auto it = state_->recs.find(r.succ); it != state_->recs.end(); it = state_->recs.find(it->second.succ)) {
      top = &it->second;
      o.mods.push_back(names[top->mod]);
      if (!top->succ) break;
    }
    o.entry = top->name;
    o.holder = names[top->mod];
    o.deleted = !top->hasAfter;
    out.push_back(o);
  }
  std::stable_sort(out.begin(), out.end(), [](const Overlap& a, const Overlap& b) { return Lower(a.entry) < Lower(b.entry); });
  return out;
}

}  // namespace img
