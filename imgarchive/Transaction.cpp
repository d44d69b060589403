// Transactions: every changing operation records what it changes so that a failure puts the
// archive in memory and on disk back as it was.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "Format.h"
#include "ImgArchive.h"
#include "Transaction.h"

namespace img {

using namespace format;

namespace {
constexpr std::size_t kGatherBytes = std::size_t{1} << 20;
}  // namespace

bool ImgArchive::Fail(const std::string& message) {
  if (lastError_.empty()) lastError_ = message;
  return false;
}

void ImgArchive::RecordPlace(ImgEntry& e) {
  if (!undo_) return;
  Undo::Action a{Undo::Action::kPlace, {&e, e.offset, e.streamSize, e.archiveSize, e.byteSize, e.cut_}, &e, Slot(), {}};
  undo_->actions.push_back(std::move(a));
}

void ImgArchive::MarkDirty(const ImgEntry& e) {
  if (e.index_ < dirtyFrom_ && dirtyEntries_.insert(&e).second && undo_) undo_->NoteDirty(&e, true);
}

void ImgArchive::Rollback() {
  Undo& u = *undo_;
  // Entries first, newest change first.
  for (auto it = u.actions.rbegin(); it != u.actions.rend(); ++it) {
    switch (it->kind) {
      case Undo::Action::kPlace: {
        ImgEntry& e = *it->place.entry;
        if (e.placed_) EraseSpan(e);
        e.offset = it->place.offset;
        e.streamSize = it->place.streamSize;
        e.archiveSize = it->place.archiveSize;
        e.byteSize = it->place.byteSize;
        e.cut_ = it->place.cut;
        InsertSpan(e);
        break;
      }
      case Undo::Action::kInsert: {
        ImgEntry& e = *it->entry;
        std::size_t idx = e.index_;
        Slot slot = order_[idx];
        UnindexEntry(e);
        if (e.placed_) EraseSpan(e);
        dirtyEntries_.erase(&e);
        order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(idx));
        entries_.erase(slot);
        Renumber(idx);
        break;
      }
      case Undo::Action::kRemove: {
        ImgEntry& e = *it->entry;
        Slot slot;
        for (slot = removed_.begin(); slot != removed_.end() && &*slot != &e; ++slot) {
        }
        std::size_t idx = it->next == entries_.end() ? order_.size() : it->next->index_;
        entries_.splice(it->next, removed_, slot);
        order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(idx), slot);
        Renumber(idx);
        IndexEntry(e);
        InsertSpan(e);
        break;
      }
      case Undo::Action::kRename: {
        ImgEntry& e = *it->entry;
        UnindexEntry(e);
        e.name = it->name;
        e.nameHash = NameHash(e.name);
        IndexEntry(e);
        break;
      }
    }
  }
  // Then the files. Outside a batch of changes this change is a change on disk of its own: its
  // journal puts back what it overwrote of what was in use (a cut it made too), checked as an open
  // would check it, before anything else is written. Then the savepoint the change began with puts
  // back what it overwrote since (room that held nothing too) and the lengths. Inside a batch, a
  // savepoint that cannot be gone back to leaves the batch to be undone whole.
  if (!change_->InBatch() && !change_->RollBack())
    lastError_ += "; " + change_->Error() + "; the archive can no longer be changed: close it and open it again, "
                  "which undoes the change";
  change_->RollBackTo(u.point);
  namesLength_ = u.namesLength;
  modified_ = u.modified;
  dirtyEntries_ = u.DirtyBefore(std::move(dirtyEntries_));
  dirtyFrom_ = u.dirtyFrom;
  countDirty_ = u.countDirty;
}

bool ImgArchive::JournaledWrite(platform::File& f, std::uint64_t pos, const void* data, std::size_t len, bool intoFree) {
  if (len == 0) return true;
  if (plan_) {
    plan_->push_back({&f, pos, len});
    if (&f == dataFile_.get() && pos < RoundedHeaderSize()) {
      dirtyFrom_ = 0;
      countDirty_ = true;
    }
    return true;
  }
  if (&f == dataFile_.get() && pos < RoundedHeaderSize()) {
    // Data inside the header area: the whole directory must be written again over it.
    dirtyFrom_ = 0;
    countDirty_ = true;
  }
  return change_->Write(f, pos, data, len, intoFree) || Fail(change_->Error());
}

bool ImgArchive::ApplyCut() { return change_->ApplyCut() || Fail(change_->Error()); }

bool ImgArchive::JournaledSetLength(platform::File& f, std::uint64_t length) {
  if (plan_) {
    // A cut takes away what lies past the new end (of what the file held when the change began).
    std::uint64_t now = 0;
    if (!f.Length(now)) return Fail(f.Error());
    if (length < now) plan_->push_back({&f, length, now - length});
    return true;
  }
  return change_->SetLength(f, length) || Fail(change_->Error());
}

bool ImgArchive::BeginJournal(bool batch) {
  // What tells this archive apart: its directory area (version 1: the writer block and the whole
  // directory file), and the first sector of up to 16 entries spread over the directory.
  std::vector<Journal::Mark> marks;
  std::uint64_t dataLength = 0, dirLength = 0;
  if (!dataFile_->Length(dataLength)) return Fail(dataFile_->Error());
  if (dirFile_ && !dirFile_->Length(dirLength)) return Fail(dirFile_->Error());
  const std::uint64_t area = version_ == 1 ? 32 : HeaderSize();
  auto mark = [&](std::uint32_t file, std::uint64_t first, std::uint64_t end, std::uint64_t length) {
    end = std::min(end, length);
    if (end > first) marks.push_back({file, first, static_cast<std::uint32_t>(end - first)});
  };
  mark(0, 0, area, dataLength);
  if (dirFile_) mark(1, 0, dirLength, std::min<std::uint64_t>(dirLength, 0xFFFFFFFFu));
  constexpr std::size_t kSamples = 16;
  const std::size_t n = order_.size(), step = std::max<std::size_t>(1, n / kSamples);
  for (std::size_t i = 0; i < n && marks.size() < kSamples + 2; i += step) {
    const ImgEntry& e = *order_[i];
    const std::uint64_t first = static_cast<std::uint64_t>(e.offset) * kSectorSize;
    if (first >= area) mark(0, first, first + std::min<std::uint64_t>(e.EntryBytes(), kSectorSize), dataLength);
  }
  const DiskChange::Stage stage = batch ? DiskChange::Stage::kBatch : DiskChange::Stage::kOperation;
  if (!change_->Begin(stage, fullPath_, dataFile_.get(), dirFile_.get(), true, FreeRanges(), std::move(marks)))
    return Fail(change_->Error());
  return true;
}

void ImgArchive::BeginDiskChange() {
  if (change_->InBatch() || !IsOpen() || version_ == 4 || readOnly_ || change_->Stranded()) return;
  // A failure to begin leaves the change failed: the operation then fails at its end.
  BeginJournal(false);
}

bool ImgArchive::EndDiskChange() {
  if (change_->InBatch() || !change_->Running()) return true;
  return change_->Commit() || Fail(change_->Error());
}

bool ImgArchive::BeginChanges() {
  lastError_.clear();
  if (change_->InBatch()) return Fail("Changes are already being gathered");
  if (!ChangesAllowed()) return false;
  if (!BeginJournal(true)) {
    change_->RollBack();
    return false;
  }
  batchFree_ = FreeRanges();
  return true;
}

bool ImgArchive::PlanImports(const std::vector<std::pair<std::string, std::uint64_t>>& files) {
  if (!change_->InBatch()) return true;
  {
    // The directory's room once every new name is in: the data goes past it from the first file
    // on, and nothing has to be moved out of the directory's way as it grows.
    std::uint64_t count = entries_.size(), names = namesLength_;
    std::unordered_set<std::uint32_t> newHashes;
    std::vector<std::string_view> newNames;
    for (const auto& f : files) {
      const std::string_view name = CutAtNul(f.first);
      if (f.second > kLargestSectors * kSectorSize || name.size() > maxNameLength_ || Exists(name)) continue;
      // Two files whose names differ only in case make one entry.
      const std::uint32_t hash = NameHash(name);
      if (!newHashes.insert(hash).second &&
          std::any_of(newNames.begin(), newNames.end(), [&](std::string_view n) { return SameName(n, name); }))
        continue;
      newNames.push_back(name);
      ++count;
      names += name.size() + 1;
    }
    reservedHeader_ = std::max<std::uint64_t>(reservedHeader_, RoundUp(HeaderSizeFor(count, names)));
  }
  if (!change_->Journaled()) return true;
  std::vector<PlannedWrite> planned;
  {
    // The imports run in memory only, as one change that is then undone: they find their places
    // in the index as the real ones will, and say where they would write.
    Txn t(this);
    plan_ = &planned;
    // An import that fails here may leave part of its change in memory (only the whole plan is
    // undone): the plan stops there, and the imports after it save what they overwrite themselves.
    bool plannedAll = true;
    for (const auto& f : files) {
      if (f.second > kLargestSectors * kSectorSize) continue;  // refused before anything changes
      if (ImportFile(f.first, nullptr, static_cast<std::size_t>(f.second)) == entries_.end()) {
        plannedAll = false;
        break;
      }
    }
    if (plannedAll) WriteRecords(*dataFile_);
    plan_ = nullptr;
  }
  lastError_.clear();
  std::vector<Journal::Stretch> stretches;
  stretches.reserve(planned.size());
  for (const PlannedWrite& w : planned) stretches.push_back({w.file, w.position, w.length});
  return change_->ProtectAll(stretches) || Fail(change_->Error());
}

void ImgArchive::WriteBlocksTogether() {
  if (change_->InBatch()) dataFile_->GatherWrites(kGatherBytes);
}

bool ImgArchive::SaveDirectoryFirst() {
  if (!change_->InBatch() || !change_->Journaled()) return true;
  std::vector<Journal::Stretch> stretches{{dataFile_.get(), 0, HeaderSize()}};
  std::uint64_t length = 0;
  if (dirFile_) {
    if (!dirFile_->Length(length)) return Fail(dirFile_->Error());
    stretches.push_back({dirFile_.get(), 0, length});
  }
  return change_->ProtectAll(stretches) || Fail(change_->Error());
}

bool ImgArchive::EndChanges(const std::function<bool()>& beforeFinal) {
  if (!change_->InBatch()) return beforeFinal ? beforeFinal() : true;
  lastError_.clear();
  bool ok = dataFile_->GatherWrites(0) || Fail(dataFile_->Error());
  ok = ok && WriteRecords(*dataFile_);
  if (ok) {
    dirtyEntries_.clear();
    dirtyFrom_ = order_.size();
    countDirty_ = false;
    ok = change_->Commit(beforeFinal) || Fail(change_->Error());
  }
  reservedHeader_ = 0;
  if (ok) return true;
  const std::string why = lastError_;
  UndoBatch();
  lastError_ = why;
  return false;
}

bool ImgArchive::AbandonChanges() {
  if (!change_->InBatch()) return true;
  reservedHeader_ = 0;
  return UndoBatch();
}

std::size_t ImgArchive::MarkSideFile(platform::File& f) { return change_->Mark({&f}, true); }

bool ImgArchive::RollBackSideFile(std::size_t point) { return change_->RollBackTo(point) || Fail(change_->Error()); }

void ImgArchive::ReleaseSideFile(std::size_t point) { change_->Release(point); }

bool ImgArchive::UndoBatch() {
  dataFile_->GatherWrites(0);  // written as they came: the journal puts back what they overwrote
  // The files are put back from the journal, still open and held; the directory in memory is then
  // read again from what they hold.
  if (!change_->RollBack()) {
    return Fail(change_->Error() + "; the archive can no longer be changed: close it and open it again, "
                "which undoes the change");
  }
  return ReloadDirectory();
}

bool ImgArchive::Refuse4GiB(std::uint64_t end) {
  if (end >= kArchiveLimit) return Fail("Archive would reach 4 GiB");
  return true;
}

bool ImgArchive::ChangesAllowed() {
  if (!IsOpen()) return Fail("No archive is open");
  if (change_->Stranded())
    return Fail("The archive's last change could not be undone here: close it and open it again, which undoes it");
  if (version_ == 4) return Fail("Changes to this kind of archive are not supported");
  if (readOnly_) return Fail("The archive cannot be written: it is open for reading only");
  return true;
}

}  // namespace img
