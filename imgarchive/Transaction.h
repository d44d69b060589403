// The record of one running operation: what to undo in memory when it fails, and the savepoint of
// its change on disk (kept by the archive's DiskChange).
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DiskChange.h"
#include "ImgArchive.h"

namespace img {

struct ImgArchive::Undo {
  struct Place {
    ImgEntry* entry;
    std::uint32_t offset;
    std::uint16_t streamSize, archiveSize;
    std::uint32_t byteSize;
    bool cut;
  };
  struct Action {
    enum Kind { kPlace, kInsert, kRemove, kRename } kind;
    Place place;
    ImgEntry* entry;
    Slot next;  // kRemove: the entry that followed
    std::string name;
  };
  std::vector<Action> actions;
  std::uint32_t namesLength = 0;
  bool modified = false;
  // What the change wrote on disk is kept by the archive's DiskChange, from this savepoint on.
  DiskChange::Savepoint point = 0;
  // The records marked to be written again, as they were before the change. Inside a batch of
  // changes that set grows with every change, so a change there notes what it adds to it and
  // takes from it instead of copying it (`dirtyKept` false).
  bool dirtyKept = true;
  std::set<const ImgEntry*> dirtyEntries;
  std::vector<std::pair<const ImgEntry*, bool>> dirtyNoted;  // entry, added (else taken away)
  std::size_t dirtyFrom = 0;
  bool countDirty = false;

  void NoteDirty(const ImgEntry* e, bool added) {
    if (!dirtyKept) dirtyNoted.emplace_back(e, added);
  }
  // `now` as it was before the change.
  std::set<const ImgEntry*> DirtyBefore(std::set<const ImgEntry*> now) const {
    if (dirtyKept) return dirtyEntries;
    for (auto it = dirtyNoted.rbegin(); it != dirtyNoted.rend(); ++it) {
      if (it->second)
        now.erase(it->first);
      else
        now.insert(it->first);
    }
    return now;
  }

};

// Begins a transaction on construction; the outermost one undoes every change unless committed.
// Outside a batch of changes the outermost one is a change on disk of its own.
class ImgArchive::Txn {
 public:
  explicit Txn(ImgArchive* a) : a_(a), outer_(a->depth_ == 0) {
    if (a_->depth_++ == 0) {
      a_->lastError_.clear();
      a_->undo_ = std::make_unique<Undo>();
      Undo& u = *a_->undo_;
      u.namesLength = a_->namesLength_;
      u.modified = a_->modified_;
      u.dirtyKept = !a_->change_->InBatch();
      if (u.dirtyKept) u.dirtyEntries = a_->dirtyEntries_;
      u.dirtyFrom = a_->dirtyFrom_;
      u.countDirty = a_->countDirty_;
      a_->BeginDiskChange();
      u.point = a_->change_->Mark({a_->dataFile_.get(), a_->dirFile_.get()});
    }
  }
  ~Txn() {
    if (--a_->depth_ == 0) {
      if (ok_)
        a_->change_->Release(a_->undo_->point);
      else
        a_->Rollback();
      a_->undo_.reset();
      a_->removed_.clear();
    }
  }
  // Marks this level as done; the outermost level keeps the changes and ends the transaction on
  // disk, which may still fail (then everything is undone).
  bool Done(bool ok) {
    if (outer_) ok = ok && a_->ApplyCut() && a_->EndDiskChange();
    ok_ = ok;
    return ok;
  }

 private:
  ImgArchive* a_;
  bool outer_;
  bool ok_ = false;
};

}  // namespace img
