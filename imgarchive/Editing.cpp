// Editing: adding, importing, replacing, deleting and renaming entries, and reading their data.
#include <algorithm>
#include <cstring>

#include "Format.h"
#include "ImgArchive.h"
#include "Transaction.h"

namespace img {

using namespace format;

// Reads one entry into `out`, which must hold `room` bytes, and `room` may not be less than the
// entry's own bytes. With `wholeSectors` the read asks for all of `room`, so what the file holds
// after the entry comes along; otherwise everything after the entry is zeroed.
bool ImgArchive::ReadEntryData(platform::File& f, const ImgEntry& e, std::uint8_t* out, std::uint64_t room,
                               bool wholeSectors) {
  const std::size_t need = e.EntryBytes();
  std::size_t want = wholeSectors ? static_cast<std::size_t>(room) : need, got = 0;
  if (!f.ReadAt(static_cast<std::uint64_t>(e.offset) * kSectorSize, out, want, got))
    return Fail("Unable to read the data of \"" + e.name + "\": " + f.Error());
  // A read past the end comes back short rather than failing. Only the entry's own bytes are
  // required, so an archive that ends inside the padding of its last sector still reads.
  if (got < need) return Fail("Unable to read the data of \"" + e.name + "\": it lies beyond the end of the archive file");
  if (room > got) std::memset(out + got, 0, static_cast<std::size_t>(room - got));
  return true;
}

// ---- Editing ---------------------------------------------------------------------------------

bool ImgArchive::WriteGroup(const Group& groupIn, EntryRef targetRef, const void* data, std::size_t length,
                            bool intoFree) {
  // Rewrites the whole group as one contiguous block, with the target at its new size and the
  // other members carried over unchanged, then writes the directory. The order of `group` is the
  // order on disk; a target not yet in it goes last.
  Txn t(this);
  if (!ChangesAllowed()) return false;
  // 5000 bytes round up to 6144, which is 3 sectors. The limit of 65535 sectors allows 134215680
  // bytes for one entry.
  const std::uint64_t padded = RoundUp(length);
  if (padded / kSectorSize > kLargestSectors) return Fail("File is too big to store in an IMG archive");
  Group group = groupIn;
  if (std::find(group.begin(), group.end(), targetRef) == group.end()) group.push_back(targetRef);
  std::uint64_t total = 0;
  for (EntryRef m : group) total += m == targetRef ? padded : m->PaddedBytes();
  if (!Refuse4GiB(total)) return false;
  // Every member is read before the block is written: the block may take the group's old sectors.
  // (A planned import only finds its place.)
  std::vector<std::uint8_t> buf(plan_ ? 0 : static_cast<std::size_t>(total));
  std::uint64_t at = 0;
  // The target's bytes come from the caller and are padded with zeros; the other members come from
  // their present offsets, so this has to run before any offset changes.
  for (EntryRef m : plan_ ? Group() : group) {
    if (m == targetRef) {
      if (length) std::memcpy(buf.data() + at, data, length);
      if (padded > length) std::memset(buf.data() + at + length, 0, static_cast<std::size_t>(padded - length));
      at += padded;
    } else {
      if (!ReadEntryData(*dataFile_, *m, buf.data() + at, m->PaddedBytes())) return false;
      at += m->PaddedBytes();
    }
  }
  // Found before the group's sectors are let go when they must not be taken.
  std::uint64_t pos = intoFree ? FreeSpaceQuery(total, true) : 0;
  // The spans of all members go before the first new one is inserted, so that no old place of the
  // group is mixed with its new ones.
  for (EntryRef m : group) {
    ImgEntry& e = *Mutable(m);
    RecordPlace(e);
    if (e.placed_) EraseSpan(e);
  }
  // Asked only now, so the sectors just let go count as room for the block.
  if (!intoFree) pos = FreeSpaceQuery(total);
  if (!Refuse4GiB(pos + total)) return false;
  // Members are laid end to end. With `pos` 4096 and padded sizes of 6144 and 2048, the offsets
  // become sectors 2 and 5.
  std::uint64_t run = pos;
  for (EntryRef m : group) {
    ImgEntry& e = *Mutable(m);
    if (m == targetRef) {
      // From version 3 the exact byte length is kept. Older versions keep whole sectors, in
      // `archiveSize` if the entry already uses it and otherwise in `streamSize`. This must be set
      // before `PaddedBytes()` advances `run` below.
      if (version_ >= 3)
        e.byteSize = static_cast<std::uint32_t>(length);
      else if (e.archiveSize != 0)
        e.archiveSize = static_cast<std::uint16_t>(padded / kSectorSize);
      else
        e.streamSize = static_cast<std::uint16_t>(padded / kSectorSize);
    }
    e.offset = static_cast<std::uint32_t>(run / kSectorSize);
    e.cut_ = false;  // its data is written whole now (a member cut short could not be read)
    run += e.PaddedBytes();
    InsertSpan(e);
    MarkDirty(e);
  }
  // Put into free room, the block lands where nothing was in use when this change began.
  if (!JournaledWrite(*dataFile_, pos, buf.data(), static_cast<std::size_t>(total), intoFree)) return false;
  modified_ = true;
  return t.Done(WriteDirectoryTo(*dataFile_));
}

// Adds an entry even if the name is already there; ImportFile() is the one that replaces. Returns
// `entries_.end()` on failure.
ImgArchive::EntryRef ImgArchive::AddFile(std::string_view nameIn, const void* data, std::size_t length) {
  Txn t(this);
  const std::string_view name = CutAtNul(nameIn);
  if (!ChangesAllowed()) return entries_.end();
  if (name.size() > maxNameLength_) {
    Fail("Name is longer than " + std::to_string(maxNameLength_) + " characters");
    return entries_.end();
  }
  // WriteGroup() tests this too, but here it refuses before an entry has been inserted.
  if (RoundUp(length) / kSectorSize > kLargestSectors) {
    Fail("File is too big to store in an IMG archive");
    return entries_.end();
  }
  Group group = CollectGroup(name);
  Slot added;
  if (group.empty()) {
    added = InsertEntry(entries_.end());
    group.push_back(added);
  } else {
    Group sorted = group;
    std::stable_sort(sorted.begin(), sorted.end(), [](EntryRef a, EntryRef b) { return a->name < b->name; });
    auto lower = sorted.end();
    // Searches from the back for the last member whose name sorts below the new one. Adding "x2"
    // to "x1", "x2", "x3" stops at "x1", so the new entry goes ahead of its equal.
    for (auto it = sorted.end(); it != sorted.begin();) {
      --it;
      if ((*it)->name < name) {
        lower = it;
        break;
      }
    }
    // The block follows the name order of the group.
    if (lower != sorted.end()) {
      added = InsertEntry(std::next(Mutable(*lower)));
      sorted.insert(std::next(lower), added);
    } else {
      added = InsertEntry(Mutable(sorted.front()));
      sorted.insert(sorted.begin(), added);
    }
    group = std::move(sorted);
  }
  // The name and its hash are set before the entry is indexed.
  added->name.assign(name.data(), name.size());
  added->nameHash = NameHash(added->name);
  IndexEntry(*added);
  // Each name counts with its terminator: 10 characters add 11.
  if (version_ >= 3) namesLength_ += static_cast<std::uint32_t>(name.size() + 1);
  // The change may still fail as it ends (then it is undone, the new entry with it).
  if (!WriteGroup(group, added, data, length) || !t.Done(true)) return entries_.end();
  return added;
}

// Replaces the data of the entry found under this name, or adds one. The inner call's result goes
// to this method's own `Txn` as well.
ImgArchive::EntryRef ImgArchive::ImportFile(std::string_view name, const void* data, std::size_t length) {
  Txn t(this);
  EntryRef e = Find(name);
  if (e != entries_.end()) {
    if (!ReplaceData(e, data, length) || !t.Done(true)) return entries_.end();
    return e;
  }
  EntryRef added = AddFile(name, data, length);
  if (!t.Done(added != entries_.end())) return entries_.end();
  return added;
}

bool ImgArchive::ReplaceData(EntryRef entry, const void* data, std::size_t length, bool intoFree) {
  Txn t(this);
  if (!ChangesAllowed()) return false;
  // The group of a numbered placement file; any other entry is written by itself, whatever other
  // entry carries the same name.
  Group group = IsNumberedPlacementName(entry->name) ? PlacementGroup() : Group{entry};
  return t.Done(WriteGroup(group, entry, data, length, intoFree));
}

// Returns the entry after the deleted one, or `entry` itself on failure, which is how a caller
// tells the two apart.
ImgArchive::EntryRef ImgArchive::Delete(EntryRef entry) {
  Txn t(this);
  if (!ChangesAllowed()) return entry;
  Slot it = Mutable(entry);
  // Taken while the node is still in the list.
  Slot next = std::next(it);
  if (version_ >= 3) namesLength_ -= static_cast<std::uint32_t>(it->name.size() + 1);
  RemoveEntry(it);
  modified_ = true;
  if (!WriteDirectoryTo(*dataFile_)) {
    t.Done(false);
    return entry;  // the rollback puts the same node back in place
  }
  if (!t.Done(true)) return entry;  // undone: the same node is put back in place
  return next;
}

// Changes only the name and the directory; the data stays where it is. The new name is not
// compared with those of other entries.
bool ImgArchive::Rename(EntryRef entry, std::string_view newNameIn) {
  Txn t(this);
  const std::string_view newName = CutAtNul(newNameIn);
  if (newName.size() > maxNameLength_) return Fail("Name is longer than " + std::to_string(maxNameLength_) + " characters");
  if (!ChangesAllowed()) return false;
  ImgEntry& e = *Mutable(entry);
  // The old name is saved before anything overwrites it.
  if (undo_) undo_->actions.push_back({Undo::Action::kRename, {}, &e, Slot(), e.name});
  if (version_ >= 3) namesLength_ -= static_cast<std::uint32_t>(e.name.size() + 1);
  // Taken out of the index while it still has the name and hash it was filed under.
  UnindexEntry(e);
  e.name.assign(newName.data(), newName.size());
  e.nameHash = NameHash(e.name);
  IndexEntry(e);
  if (version_ >= 3) namesLength_ += static_cast<std::uint32_t>(e.name.size() + 1);
  MarkDirty(e);
  modified_ = true;
  return t.Done(WriteDirectoryTo(*dataFile_));
}

// Returns the bytes read, not success: an empty entry gives 0 as a failure does, and `lastError_`
// tells them apart. `buffer` must hold `EntryBytes()`, and whatever was not read is zeroed.
std::uint32_t ImgArchive::ReadData(EntryRef entry, void* buffer) {
  lastError_.clear();
  const std::uint32_t want = entry->EntryBytes();
  std::size_t got = 0;
  if (!IsOpen()) {
    Fail("No archive is open");
  } else if (!dataFile_->ReadAt(static_cast<std::uint64_t>(entry->offset) * kSectorSize, buffer, want, got)) {
    Fail("Unable to read the data of \"" + entry->name + "\": " + dataFile_->Error());
  } else if (got < want) {
    Fail("Unable to read the data of \"" + entry->name + "\": it lies beyond the end of the archive file");
  }
  if (want > got) std::memset(static_cast<std::uint8_t*>(buffer) + got, 0, want - got);
  return static_cast<std::uint32_t>(got);
}

// A short read succeeds here, so the caller must compare `got` with `length`; the rest of the
// buffer is not zeroed.
bool ImgArchive::ReadSpan(std::uint64_t position, void* buffer, std::size_t length, std::size_t& got) {
  lastError_.clear();
  got = 0;
  if (!IsOpen()) return Fail("No archive is open");
  if (!dataFile_->ReadAt(position, buffer, length, got)) return Fail("Unable to read the archive: " + dataFile_->Error());
  return true;
}

// The buffer keeps the entry's full size even when fewer bytes are returned.
std::uint32_t ImgArchive::ReadData(EntryRef entry, std::vector<std::uint8_t>& buffer) {
  buffer.assign(entry->EntryBytes(), 0);
  return ReadData(entry, buffer.data());
}

}  // namespace img
