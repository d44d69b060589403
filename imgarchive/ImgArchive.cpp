// The archive object: construction, state and closing. The work is done in the files beside this
// one: Reader (opening), Layout (indexes, lookup, free room), DirectoryWriter, Editing, Rebuild,
// and Transaction with DiskChange and Journal (every change on disk goes through them).
#include <algorithm>
#include <cstring>

#include "Format.h"
#include "ImgArchive.h"
#include "DiskChange.h"
#include "Transaction.h"

namespace img {

// ---- Object ----------------------------------------------------------------------------------

bool ImgArchive::IndexLess(const ImgEntry* a, const ImgEntry* b) { return a->index_ < b->index_; }

ImgArchive::ImgArchive() : placement_(&ImgArchive::IndexLess), change_(std::make_unique<DiskChange>()) {}
ImgArchive::~ImgArchive() { Close(); }

bool ImgArchive::IsOpen() const { return dataFile_ && dataFile_->IsOpen(); }

void ImgArchive::ClearDirectory() {
  entries_.clear();
  removed_.clear();
  order_.clear();
  byHash_.clear();
  placement_.clear();
  spans_.clear();
  holes_.clear();
  overlaps_ = 0;
  dirtyEntries_.clear();
  dirtyFrom_ = 0;
  countDirty_ = true;
}

void ImgArchive::ResetState() {
  // A change still running is let go of; its journal, if any, stays for the next open.
  change_->Forget();
  reservedHeader_ = 0;
  if (dataFile_) dataFile_->Close();
  dataFile_.reset();
  ClearDirectory();
  if (dirFile_) dirFile_->Close();
  dirFile_.reset();
  lock_.Release();
}

void ImgArchive::Close() {
  // Gathered changes are written before the files are closed.
  if (change_->InBatch()) EndChanges();
  ResetState();
  readOnly_ = false;
}


std::uint64_t ImgArchive::ArchiveFileSize() const {
  std::uint64_t length = 0;
  // Inside a batch, as it will be once the batch's cut is made.
  if (!IsOpen() || !change_->Length(*dataFile_, length)) return 0xFFFFFFFFu;
  return length;
}

std::size_t ImgArchive::CutShortEntries() const {
  if (!anyCut_) return 0;
  std::size_t count = 0;
  for (const ImgEntry& e : entries_) count += e.cut_ ? 1 : 0;
  return count;
}

}  // namespace img
