// The directory writer: the file length, entries moved out of the header area, and the records of
// each layout.
#include <algorithm>
#include <cstring>

#include "Format.h"
#include "ImgArchive.h"
#include "Transaction.h"

namespace img {

using namespace format;

// ---- Directory writer ------------------------------------------------------------------------

void ImgArchive::EncodeRecord(const ImgEntry& e, std::uint32_t offset, std::uint8_t* out) const {
  Put32(out, offset);
  Put16(out + 4, e.streamSize);
  Put16(out + 6, e.archiveSize);
  std::memset(out + 8, 0, 24);
  std::memcpy(out + 8, e.name.data(), std::min<std::size_t>(e.name.size(), 23));
}

std::vector<std::uint8_t> ImgArchive::BuildVersion3Area(const std::vector<std::uint32_t>* offsets) const {
  const std::uint32_t n = static_cast<std::uint32_t>(entries_.size());
  std::vector<std::uint8_t> area(static_cast<std::size_t>(RoundedHeaderSize()), 0);
  Put32(area.data(), kVersion3Id);
  Put32(area.data() + 4, 3);
  Put32(area.data() + 8, n);
  // With no entries left the names block is one NUL, not empty: the reader refuses an empty names
  // block, so the archive would not open again after its last entry was deleted.
  const std::uint32_t namesBlock = n == 0 ? 1 : namesLength_;
  Put32(area.data() + 12, 16 * n + namesBlock);
  Put16(area.data() + 16, 16);
  std::uint8_t* r = area.data() + 20;
  std::uint8_t* names = r + 16ull * n;
  for (const ImgEntry& e : entries_) {
    Put32(r, e.byteSize);
    Put32(r + 4, e.resourceType);
    Put32(r + 8, offsets ? (*offsets)[e.index_] : e.offset);
    Put16(r + 12, static_cast<std::uint16_t>(e.EntrySectors()));
    r += 16;
    std::memcpy(names, e.name.data(), e.name.size());
    names += e.name.size() + 1;
  }
  WriterBlock(area.data() + 20 + 16ull * n + namesBlock);
  StampInto(area.data(), 0, area.size());
  return area;
}

bool ImgArchive::WriteRecords(platform::File& f) {
  const std::size_t n = order_.size();
  const bool all = dirtyFrom_ == 0;
  if (version_ == 3) {
    std::vector<std::uint8_t> area = BuildVersion3Area();
    return JournaledWrite(f, 0, area.data(), area.size());
  }
  // The records to write: those marked changed, then every one from dirtyFrom_ on.
  std::vector<std::size_t> idx;
  for (const ImgEntry* e : dirtyEntries_)
    if (e->index_ < dirtyFrom_) idx.push_back(e->index_);
  std::sort(idx.begin(), idx.end());
  const std::size_t tailFrom = std::min(dirtyFrom_, n);
  platform::File& dir = version_ == 1 ? *dirFile_ : f;
  const std::uint64_t base = version_ == 1 ? 0 : 8;
  std::vector<std::uint8_t> buf;
  // Records close to each other go out in one write, with the unchanged records between them
  // written as they are: a batch that touched records all over the directory then writes it in a
  // few large writes instead of one small write (and one journal note) per record.
  constexpr std::size_t kGap = 128;  // unchanged records (4 KB) worth writing again to join two runs
  for (std::size_t i = 0; i < idx.size();) {
    std::size_t j = i;
    while (j + 1 < idx.size() && idx[j + 1] - idx[j] <= kGap) ++j;
    const std::size_t first = idx[i], count = idx[j] - first + 1;
    buf.assign(32 * count, 0);
    for (std::size_t k = 0; k < count; ++k) {
      const ImgEntry& e = *order_[first + k];
      EncodeRecord(e, e.offset, buf.data() + 32 * k);
    }
    if (!JournaledWrite(dir, base + 32ull * first, buf.data(), buf.size())) return false;
    i = j + 1;
  }
  if (version_ == 2) {
    const bool withBlock = countDirty_ || all;
    buf.assign(32 * (n - tailFrom) + (withBlock ? 32 : 0), 0);
    for (std::size_t k = tailFrom; k < n; ++k) EncodeRecord(*order_[k], order_[k]->offset, buf.data() + 32 * (k - tailFrom));
    if (withBlock) WriterBlock(buf.data() + 32 * (n - tailFrom));
    if (all) {
      std::uint8_t count[4];
      Put32(count, static_cast<std::uint32_t>(n));
      buf.insert(buf.begin(), count, count + 4);
      if (!JournaledWrite(f, 4, buf.data(), buf.size())) return false;
    } else {
      if (!JournaledWrite(f, base + 32ull * tailFrom, buf.data(), buf.size())) return false;
      if (countDirty_) {
        std::uint8_t count[4];
        Put32(count, static_cast<std::uint32_t>(n));
        if (!JournaledWrite(f, 4, count, 4)) return false;
      }
    }
  } else {  // version 1
    std::uint8_t block[32];
    WriterBlock(block);
    if (!JournaledWrite(f, 0, block, 32)) return false;
    if (all && !JournaledSetLength(dir, 0)) return false;
    buf.assign(32 * (n - tailFrom), 0);
    for (std::size_t k = tailFrom; k < n; ++k) EncodeRecord(*order_[k], order_[k]->offset, buf.data() + 32 * (k - tailFrom));
    if (!JournaledWrite(dir, 32ull * tailFrom, buf.data(), buf.size())) return false;
    if (!JournaledSetLength(dir, 32ull * n)) return false;
  }
  return WriteStamp(f);
}

bool ImgArchive::MoveOutOfHeaderIn(platform::File& f) {
  const std::uint64_t h = HeaderSize();
  std::vector<ImgEntry*> inside;
  for (auto it = spans_.begin(); it != spans_.end() && it->offset * kSectorSize < h; ++it) inside.push_back(it->entry);
  std::sort(inside.begin(), inside.end(), [](const ImgEntry* a, const ImgEntry* b) { return a->index_ < b->index_; });
  for (ImgEntry* e : inside) {
    if (static_cast<std::uint64_t>(e->offset) * kSectorSize >= h) continue;  // moved with its group
    // A numbered placement file moves with its whole group; any other entry moves by itself,
    // also when an earlier entry carries the same name.
    Group g = IsNumberedPlacementName(e->name) ? PlacementGroup() : Group{order_[e->index_]};
    std::uint64_t total = 0;
    for (EntryRef m : g) total += m->PaddedBytes();
    std::vector<std::uint8_t> buf(plan_ ? 0 : static_cast<std::size_t>(total));
    std::uint64_t at = 0;
    for (EntryRef m : plan_ ? Group() : g) {
      // Moved data keeps its whole sectors.
      if (!ReadEntryData(f, *m, buf.data() + at, m->PaddedBytes(), true)) return false;
      at += m->PaddedBytes();
    }
    for (EntryRef m : g) {
      ImgEntry& me = *Mutable(m);
      RecordPlace(me);
      EraseSpan(me);
    }
    std::uint64_t pos = FreeSpaceQuery(total);
    if (!Refuse4GiB(pos + total)) return false;
    std::uint64_t run = pos / kSectorSize;
    for (EntryRef m : g) {
      ImgEntry& me = *Mutable(m);
      me.offset = static_cast<std::uint32_t>(run);
      run += me.EntrySectors();
      InsertSpan(me);
      MarkDirty(me);
    }
    if (!JournaledWrite(f, pos, buf.data(), static_cast<std::size_t>(total))) return false;
  }
  return true;
}

bool ImgArchive::RefuseCutEntries() {
  if (!anyCut_) return true;
  for (const ImgEntry& e : entries_) {
    if (e.cut_) return Fail(CutMessage(e.name));
  }
  return true;
}

std::string ImgArchive::CutMessage(const std::string& name) const {
  return "The archive's file was cut short: \"" + name +
         "\" reaches past its end, and the change would fill its missing bytes with zeros; it is not made. "
         "Delete the entries cut short or import them again first";
}

bool ImgArchive::LengthKeepingCutEntries(platform::File& f, std::uint64_t& end) {
  if (!anyCut_ || &f != dataFile_.get()) return true;
  // The file keeps the length its whole entries need, never reaching into an entry cut short:
  // those stay past the end, missing what they miss.
  std::uint64_t whole = HeaderSize(), now = 0;
  const ImgEntry* cut = nullptr;
  for (const ImgEntry& e : entries_) {
    if (e.cut_) {
      if (!cut || e.offset < cut->offset) cut = &e;
    } else if (e.EntryBytes() != 0) {
      whole = std::max<std::uint64_t>(whole, static_cast<std::uint64_t>(e.offset) * kSectorSize + e.PaddedBytes());
    }
  }
  if (!cut) return true;
  if (!change_->Length(f, now)) return Fail(f.Error());
  end = std::max(whole, std::min(now, end));
  const std::uint64_t untouched = std::max<std::uint64_t>(static_cast<std::uint64_t>(cut->offset) * kSectorSize, cutLength_);
  if (end > untouched) return Fail(CutMessage(cut->name));
  return true;
}

bool ImgArchive::WriteDirectoryTo(platform::File& f) {
  if (version_ == 4) return Fail("Changes to this kind of archive are not supported");
  std::uint64_t end = DataEnd();
  if (!Refuse4GiB(end)) return false;
  if (!LengthKeepingCutEntries(f, end)) return false;
  if (!JournaledSetLength(f, end)) return false;
  if (!MoveOutOfHeaderIn(f)) return false;
  // Inside BeginChanges() ... EndChanges() the records are written once, at the end.
  if (change_->InBatch() && &f == dataFile_.get()) return true;
  if (!WriteRecords(f)) return false;
  if (undo_ && !undo_->dirtyKept) {
    undo_->dirtyEntries = undo_->DirtyBefore(dirtyEntries_);
    undo_->dirtyKept = true;
  }
  dirtyEntries_.clear();
  dirtyFrom_ = order_.size();
  countDirty_ = false;
  return true;
}

bool ImgArchive::WriteDirectory() {
  Txn t(this);
  if (!IsOpen()) return Fail("No archive is open");
  if (readOnly_) return ChangesAllowed();
  return t.Done(WriteDirectoryTo(*dataFile_));
}

}  // namespace img
