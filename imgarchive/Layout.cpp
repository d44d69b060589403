// Layout of the archive: the indexes beside the entry list (names, numbered placement files,
// occupied sectors and the holes between them), lookup, free room and the unused-space count.
#include <algorithm>
#include <cstring>

#include "Format.h"
#include "ImgArchive.h"
#include "Transaction.h"

namespace img {

using namespace format;

// ---- Indexes ---------------------------------------------------------------------------------

void ImgArchive::IndexEntry(ImgEntry& e) {
  // A hash may repeat, for equal names or by collision, so lookups through byHash_ must still
  // compare the names.
  byHash_.emplace(e.nameHash, &e);
  if (IsNumberedPlacementName(e.name)) placement_.insert(&e);
}

// Call this before the entry's name or hash changes: the hash bucket is found through e.nameHash,
// so a changed hash would leave a stale pointer behind in byHash_.
void ImgArchive::UnindexEntry(ImgEntry& e) {
  auto range = byHash_.equal_range(e.nameHash);
  // Entries with the same hash share the range, so the pointer, not the name, picks the one to
  // drop.
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == &e) {
      byHash_.erase(it);
      break;
    }
  // Does nothing for an entry that was not in the set.
  placement_.erase(&e);
}

// Adds (sign +1) or takes away (sign -1) what the neighbours a, b contribute to holes and overlaps.
void ImgArchive::LinkPair(std::multiset<detail::Span>::iterator a, std::multiset<detail::Span>::iterator b, int sign) {
  std::uint64_t end = a->offset + a->sectors;
  if (b->offset < end) {
    overlaps_ += static_cast<std::size_t>(sign);
  } else if (b->offset > end) {
    if (sign > 0)
      holes_.Set(end, b->offset - end);
    else
      holes_.Erase(end);
  }
}

// The span holds its own copy of offset and sector count, so a later change of either in the entry
// does not reach spans_ until the entry is erased and inserted again.
void ImgArchive::InsertSpan(ImgEntry& e) {
  auto it = spans_.insert(detail::Span{e.offset, e.EntrySectors(), &e});
  auto prev = it == spans_.begin() ? spans_.end() : std::prev(it);
  auto next = std::next(it);
  // The old pair must be unlinked before the new ones are linked. The hole between prev and next
  // and the one between prev and the new span share the key at prev's end, so erasing afterwards
  // would delete the new hole.
  if (prev != spans_.end() && next != spans_.end()) LinkPair(prev, next, -1);
  if (prev != spans_.end()) LinkPair(prev, it, +1);
  if (next != spans_.end()) LinkPair(it, next, +1);
  e.span_ = it;
  e.placed_ = true;
}

// Works from the stored span, not from the entry's fields, so it takes away exactly what
// InsertSpan added even if the offset or size has changed since. The entry must be placed, or
// span_ points nowhere.
void ImgArchive::EraseSpan(ImgEntry& e) {
  auto it = e.span_;
  auto prev = it == spans_.begin() ? spans_.end() : std::prev(it);
  auto next = std::next(it);
  if (prev != spans_.end()) LinkPair(prev, it, -1);
  if (next != spans_.end()) LinkPair(it, next, -1);
  // Comes after the two removals, because this hole reuses the key at prev's end that the first of
  // them erases.
  if (prev != spans_.end() && next != spans_.end()) LinkPair(prev, next, +1);
  spans_.erase(it);
  e.placed_ = false;
}

// Restores the rule that index_ equals the position in order_, from the first slot that shifted.
// The directory is marked for rewriting from there too, and so is its count, even when the last
// entry went and the loop has nothing to do.
void ImgArchive::Renumber(std::size_t from) {
  for (std::size_t i = from; i < order_.size(); ++i) order_[i]->index_ = i;
  if (from < dirtyFrom_) dirtyFrom_ = from;
  countDirty_ = true;
}

// Starts again from the entry list alone, so names, hashes, offsets, sizes and owners must be
// final by now. Every span_ iterator dies with spans_.clear() and is set anew by InsertSpan.
void ImgArchive::RebuildIndexes() {
  byHash_.clear();
  placement_.clear();
  spans_.clear();
  holes_.clear();
  overlaps_ = 0;
  order_.clear();
  order_.reserve(entries_.size());
  byHash_.reserve(entries_.size());
  for (Slot it = entries_.begin(); it != entries_.end(); ++it) {
    it->index_ = order_.size();
    order_.push_back(it);
    IndexEntry(*it);
    InsertSpan(*it);
  }
}

// Erasing an empty range removes nothing but returns a writable iterator, which turns a const
// reference into a slot without walking the list.
ImgArchive::Slot ImgArchive::Mutable(EntryRef ref) { return entries_.erase(ref, ref); }

ImgArchive::Slot ImgArchive::InsertEntry(Slot before) {
  // Read before the new element exists; inserting at the end has no entry to take an index from.
  std::size_t idx = before == entries_.end() ? order_.size() : before->index_;
  Slot it = entries_.emplace(before);
  it->owner = this;
  order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(idx), it);
  Renumber(idx);
  // The new entry is neither indexed by name nor placed here, as its name, offset and size are
  // still unset; the caller does that once they are known.
  if (undo_) undo_->actions.push_back({Undo::Action::kInsert, {}, &*it, Slot(), {}});
  return it;
}

void ImgArchive::RemoveEntry(Slot it) {
  ImgEntry& e = *it;
  std::size_t idx = e.index_;
  UnindexEntry(e);
  EraseSpan(e);
  if (dirtyEntries_.erase(&e) && undo_) undo_->NoteDirty(&e, false);
  order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(idx));
  Slot next = std::next(it);
  removed_.splice(removed_.end(), entries_, it);
  Renumber(idx);
  if (undo_) undo_->actions.push_back({Undo::Action::kRemove, {}, &e, next, {}});
}


std::uint32_t ImgArchive::HeaderSize() const {
  return static_cast<std::uint32_t>(HeaderSizeFor(entries_.size(), namesLength_));
}

std::uint64_t ImgArchive::HeaderSizeFor(std::uint64_t count, std::uint64_t namesLength) const {
  switch (version_) {
    case 1: return 32;
    case 2: return 32 * count + 40;
    case 3:
    case 4: return 16 * count + namesLength + 52;
    default: return 0xFFFFFFFFu;
  }
}

std::uint64_t ImgArchive::RoundedHeaderSize() const { return RoundUp(HeaderSize()); }


// ---- Lookup ----------------------------------------------------------------------------------

ImgArchive::EntryRef ImgArchive::Find(std::string_view name) const {
  name = CutAtNul(name);
  // A name longer than this version can store cannot match, so the hash is not even computed.
  if (entries_.empty() || name.size() > maxNameLength_) return entries_.end();
  auto range = byHash_.equal_range(NameHash(name));
  const ImgEntry* best = nullptr;
  for (auto it = range.first; it != range.second; ++it)
    if (SameName(it->second->name, name) && (!best || it->second->index_ < best->index_)) best = it->second;
  // Among equal names the one first in directory order wins, whatever order the hash table yields.
  // order_ turns the pointer back into a list iterator.
  return best ? EntryRef(order_[best->index_]) : entries_.end();
}

ImgArchive::EntryRef ImgArchive::FindNth(std::string_view name, std::size_t n) const {
  name = CutAtNul(name);
  if (entries_.empty() || name.size() > maxNameLength_) return entries_.end();
  auto range = byHash_.equal_range(NameHash(name));
  std::vector<const ImgEntry*> same;
  for (auto it = range.first; it != range.second; ++it)
    if (SameName(it->second->name, name)) same.push_back(it->second);
  if (n >= same.size()) return entries_.end();
  std::nth_element(same.begin(), same.begin() + static_cast<std::ptrdiff_t>(n), same.end(),
                   [](const ImgEntry* a, const ImgEntry* b) { return a->index_ < b->index_; });
  return EntryRef(order_[same[n]->index_]);
}

std::size_t ImgArchive::NthOf(EntryRef entry) const {
  std::size_t n = 0;
  auto range = byHash_.equal_range(entry->nameHash);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second->index_ < entry->index_ && SameName(it->second->name, entry->name)) ++n;
  return n;
}

ImgArchive::Group ImgArchive::PlacementGroup() const {
  Group g;
  g.reserve(placement_.size());
  for (const ImgEntry* e : placement_) g.push_back(order_[e->index_]);
  return g;
}

ImgArchive::Group ImgArchive::CollectGroup(std::string_view name) const {
  name = CutAtNul(name);
  // One numbered placement name stands for the whole set, whether or not that very name is in the
  // archive. Other names give the first match or an empty group.
  if (IsNumberedPlacementName(name)) return PlacementGroup();
  Group g;
  EntryRef e = Find(name);
  if (e != entries_.end()) g.push_back(e);
  return g;
}

// ---- Free room -------------------------------------------------------------------------------

std::uint64_t ImgArchive::FreeSpaceQuery(std::uint64_t byteCount, bool intoFree) const {
  const std::uint64_t need = (byteCount + kSectorSize - 1) / kSectorSize;
  // Planned imports keep clear of the room their records will take.
  const bool batch = change_->InBatch();
  const std::uint64_t r = std::max(RoundedHeaderSize(), batch ? reservedHeader_ : 0), h = r / kSectorSize;
  if (intoFree && batch && overlaps_ == 0 && need > 0) {
    // Past the last entry, in room that was free when the batch began too (it ends in room without
    // end): blocks put there one after another follow each other on the disk.
    const std::uint64_t end = spans_.empty() ? h : std::max<std::uint64_t>(spans_.rbegin()->offset + spans_.rbegin()->sectors, h);
    auto f = std::upper_bound(batchFree_.begin(), batchFree_.end(), std::pair<std::uint64_t, std::uint64_t>(end * kSectorSize, ~0ull));
    if (f != batchFree_.begin()) --f;
    for (; f != batchFree_.end(); ++f) {
      const std::uint64_t lo = std::max(end * kSectorSize, (f->first + kSectorSize - 1) / kSectorSize * kSectorSize);
      if (f->second > lo && f->second - lo >= need * kSectorSize) return lo;
    }
    // Were nothing free then, the journal saves what the block overwrites.
    return end * kSectorSize;
  }
  if (spans_.empty()) return r;
  if (spans_.begin()->offset >= h && spans_.begin()->offset - h > need) return r;
  // Nothing is placed inside the directory area, even where an entry (empty, or one of a damaged
  // archive) lies in it: the block would overwrite the header.
  if (overlaps_ == 0 && need > 0) {
    // The first hole that fits, found without walking the holes before it.
    const std::uint64_t fit = holes_.FirstFit(h, need, ~0ull);
    if (fit != ~0ull) return fit * kSectorSize;
    return std::max<std::uint64_t>(spans_.rbegin()->offset + spans_.rbegin()->sectors, h) * kSectorSize;
  }
  // Overlapping neighbours (a damaged archive) or an empty block: walk every neighbour, with the
  // furthest end seen so far, so that a block never lands on data that an earlier entry covers.
  const detail::Span& first = *spans_.begin();
  std::uint64_t end = std::max<std::uint64_t>(first.offset + first.sectors, h);
  for (auto it = std::next(spans_.begin()); it != spans_.end(); ++it) {
    if (it->offset >= end && it->offset - end >= need) return end * kSectorSize;
    end = std::max(end, it->offset + it->sectors);
  }
  return end * kSectorSize;
}

// Answers as if the group's entries were gone, so that a replacement may land on the sectors they
// hold now. They are lifted out of spans_ for the query only and put back with unchanged offsets.
std::uint64_t ImgArchive::FindFreeSpace(std::uint64_t byteCount, const Group& group) {
  std::vector<ImgEntry*> taken;
  for (EntryRef ref : group) {
    ImgEntry& e = *Mutable(ref);
    if (e.placed_) {
      EraseSpan(e);
      taken.push_back(&e);
    }
  }
  std::uint64_t pos = FreeSpaceQuery(byteCount);
  for (ImgEntry* e : taken) InsertSpan(*e);
  return pos;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> ImgArchive::FreeRanges() const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> free;
  // Overlapping neighbours (a damaged archive): every byte counts as used.
  if (overlaps_ != 0) return free;
  // The directory area is never free, nor its room up to the first sector (the stamp lies there).
  const std::uint64_t h = RoundedHeaderSize();
  auto add = [&](std::uint64_t first, std::uint64_t end) {
    first = std::max(first, h);
    if (end > first) free.emplace_back(first, end);
  };
  if (spans_.empty()) {
    add(0, ~0ull);
    return free;
  }
  add(0, spans_.begin()->offset * kSectorSize);
  for (const auto& hole : holes_) add(hole.first * kSectorSize, (hole.first + hole.second) * kSectorSize);
  const detail::Span& last = *spans_.rbegin();
  add((last.offset + last.sectors) * kSectorSize, ~0ull);
  return free;
}

std::uint64_t ImgArchive::DataEnd() const {
  std::uint64_t end = RoundedHeaderSize();
  if (!spans_.empty()) {
    if (overlaps_ == 0) {
      // Without overlaps the ends rise with the offsets, so the last span ends furthest. With
      // overlaps an earlier, longer one may reach beyond it, hence the full walk below.
      const detail::Span& last = *spans_.rbegin();
      end = (last.offset + last.sectors) * kSectorSize;
    } else {
      end = 0;
      for (const auto& s : spans_) end = std::max(end, (s.offset + s.sectors) * kSectorSize);
    }
    // Never cut into the directory area itself.
    end = std::max<std::uint64_t>(end, HeaderSize());
  }
  return end;
}


// ---- Unused space ----------------------------------------------------------------------------

std::uint64_t ImgArchive::GetUnusedSpace() const {
  const std::int64_t r = static_cast<std::int64_t>(RoundedHeaderSize());
  const std::int64_t size = static_cast<std::int64_t>(ArchiveFileSize());
  if (spans_.empty()) return size > r ? static_cast<std::uint64_t>(size - r) : 0;
  std::int64_t sum = static_cast<std::int64_t>(spans_.begin()->offset * kSectorSize) - r;
  for (auto a = spans_.begin(), b = std::next(a); b != spans_.end(); ++a, ++b) {
    // Signed, because overlapping neighbours give a negative gap, which is then left out.
    std::int64_t gap = static_cast<std::int64_t>(b->offset) - static_cast<std::int64_t>(a->sectors) -
                       static_cast<std::int64_t>(a->offset);
    if (gap > 0) sum += gap * kSectorSize;
  }
  const detail::Span& last = *spans_.rbegin();
  // Adds the tail after the last entry. In sectors, with a directory of 1, entries at 1 (two long)
  // and 5 (one long) and a file of 8, the sum is 0 + 2 + 2 = 4.
  sum += size - static_cast<std::int64_t>((last.offset + last.sectors) * kSectorSize);
  return static_cast<std::uint64_t>(sum);
}

}  // namespace img
