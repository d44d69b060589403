// One change of an archive on disk: its journal, its savepoints, and the one way back.
#include "DiskChange.h"

#include <algorithm>

namespace img {

struct DiskChange::Point {
  std::vector<platform::File*> files;
  std::vector<Journal::Length> lengths;  // of `files`, at their first touch since the savepoint
  std::size_t imagesFrom = 0;
  // The cut of the data file that was pending when the savepoint was made.
  std::uint64_t cutAtMark = kNoCut;
  bool flush = false;
  bool Tracks(const platform::File* f) const { return std::find(files.begin(), files.end(), f) != files.end(); }
};

DiskChange::DiskChange() = default;
DiskChange::~DiskChange() = default;

bool DiskChange::Fail(const std::string& why) {
  error_ = why;
  return false;
}

bool DiskChange::Broken(const std::string& why) {
  // What was saved may not be on the disk: nothing more may be overwritten.
  if (stage_ == Stage::kOperation) stage_ = Stage::kOperationFailed;
  if (stage_ == Stage::kBatch) stage_ = Stage::kBatchFailed;
  return Fail(why);
}

bool DiskChange::Begin(Stage stage, const std::string& archivePath, platform::File* data, platform::File* dir,
                       bool journaled, std::vector<Journal::Range> freeData, std::vector<Journal::Mark> marks) {
  error_.clear();
  if (stage_ == Stage::kStranded)
    return Fail("The archive's last change could not be undone here; close the archive and open it again, "
                "which undoes it");
  if (Running()) return Fail("Changes are already being gathered");
  data_ = data;
  dir_ = dir;
  if (!data->Length(dataLength_)) return Fail(data->Error());
  dirLength_ = 0;
  if (dir && !dir->Length(dirLength_)) return Fail(dir->Error());
  stage_ = stage;
  if (journaled && !journal_.Begin(archivePath, data, dir, std::move(freeData), std::move(marks)))
    return Broken(journal_.Error());
  // Inside a batch the notes of writes go to the disk with the journal's next flush.
  journal_.DeferNotes(stage == Stage::kBatch);
  return true;
}

void DiskChange::End() {
  stage_ = Stage::kNone;
  pendingCut_ = kNoCut;
  data_ = dir_ = nullptr;
}

bool DiskChange::Commit(const std::function<bool()>& beforeFinal) {
  if (stage_ == Stage::kOperationFailed || stage_ == Stage::kBatchFailed)
    return Fail(error_.empty() ? "The journal could not be written" : error_);
  // A batch's cut is made now, once: what it takes away is in the journal, and nothing of the
  // batch writes past the new end any more.
  if (!MakeCut()) return false;
  if (!journal_.Active()) {
    // Nothing was saved (an archive never written in place): what was written goes to the disk.
    if (beforeFinal && !beforeFinal()) return Fail("The change could not be completed");
    if (data_ && (!data_->Flush() || (dir_ && !dir_->Flush()))) return Fail("Unable to put the archive on the disk");
    End();
    return true;
  }
  if (!journal_.Commit(beforeFinal)) return Fail(journal_.Error());
  End();
  return true;
}

bool DiskChange::RollBack() {
  if (!Running()) return true;
  bool ok = true;
  if (journal_.Active()) {
    ok = journal_.RollBack();
    if (!ok) error_ = journal_.Error();
  }
  // The lengths when the change began, also when nothing was saved (only added).
  std::string why;
  std::vector<Journal::Length> lengths{{data_, dataLength_}};
  if (dir_) lengths.push_back({dir_, dirLength_});
  if (ok && !Journal::PlayBack({}, lengths, false, why)) ok = Fail("Unable to undo the change: " + why);
  if (!ok) {
    stage_ = Stage::kStranded;
    pendingCut_ = kNoCut;
    data_ = dir_ = nullptr;
    return false;
  }
  End();
  return true;
}

void DiskChange::Forget() {
  journal_.Forget();
  points_.clear();
  images_.clear();
  End();
  error_.clear();
}

DiskChange::Savepoint DiskChange::Mark(std::vector<platform::File*> files, bool flush) {
  Point p;
  p.files = std::move(files);
  p.flush = flush;
  for (platform::File* f : p.files) {
    std::uint64_t now = 0;
    if (f && f->IsOpen() && f->Length(now)) p.lengths.push_back({f, now});
  }
  p.imagesFrom = images_.size();
  p.cutAtMark = pendingCut_;
  points_.push_back(std::move(p));
  return points_.size() - 1;
}

bool DiskChange::Writable() {
  if (stage_ != Stage::kOperationFailed && stage_ != Stage::kBatchFailed && stage_ != Stage::kStranded) return true;
  return Fail(error_.empty() ? "The archive cannot be written now" : error_);
}

void DiskChange::NoteLength(platform::File& f, std::uint64_t now) {
  for (Point& p : points_)
    if (p.Tracks(&f) && std::none_of(p.lengths.begin(), p.lengths.end(), [&](const Journal::Length& l) { return l.file == &f; }))
      p.lengths.push_back({&f, now});
}

DiskChange::Point* DiskChange::Top() { return points_.empty() ? nullptr : &points_.back(); }

std::uint64_t* DiskChange::LengthAtPoint(platform::File& f, bool& tracked) {
  tracked = false;
  Point* p = Top();
  if (!p || !p->Tracks(&f)) return nullptr;
  tracked = true;
  for (Journal::Length& l : p->lengths)
    if (l.file == &f) return &l.length;
  return nullptr;
}

bool DiskChange::RollBackTo(Savepoint point) {
  if (point >= points_.size()) return true;
  const Point p = points_[point];
  std::vector<Journal::Image> images;
  images.reserve(images_.size() - p.imagesFrom);
  for (std::size_t i = p.imagesFrom; i < images_.size(); ++i) images.push_back(std::move(images_[i]));
  // The lengths of the oldest savepoint gone back to win: they are the furthest back.
  bool flush = false;
  std::vector<Journal::Length> lengths;
  for (std::size_t k = points_.size(); k-- > point;) {
    flush = flush || points_[k].flush;
    for (const Journal::Length& l : points_[k].lengths) {
      auto same = std::find_if(lengths.begin(), lengths.end(), [&](const Journal::Length& o) { return o.file == l.file; });
      if (same != lengths.end())
        same->length = l.length;
      else
        lengths.push_back(l);
    }
  }
  images_.resize(p.imagesFrom);
  points_.resize(point);
  // The data file's bytes and length come back as they were then: so does the cut it was to get.
  if (p.Tracks(data_)) pendingCut_ = p.cutAtMark;
  std::string why;
  if (!Journal::PlayBack(images, lengths, flush, why)) return Broken("Unable to put the archive back as it was: " + why);
  return true;
}

void DiskChange::Release(Savepoint point) {
  if (point >= points_.size()) return;
  const std::size_t from = points_[point].imagesFrom;
  points_.resize(point);
  // Kept for an older savepoint only over the files it keeps.
  auto it = std::remove_if(images_.begin() + static_cast<std::ptrdiff_t>(from), images_.end(), [&](const Journal::Image& i) {
    return std::none_of(points_.begin(), points_.end(), [&](const Point& p) { return p.Tracks(i.file); });
  });
  images_.erase(it, images_.end());
}

bool DiskChange::Write(platform::File& f, std::uint64_t pos, const void* data, std::size_t len, bool intoFree) {
  if (len == 0) return true;
  if (!Writable()) return false;
  bool tracked = false;
  std::uint64_t* orig = LengthAtPoint(f, tracked);
  if (tracked) {
    if (!orig) {
      std::uint64_t now = 0;
      if (!f.Length(now)) return Fail(f.Error());
      NoteLength(f, now);
      orig = LengthAtPoint(f, tracked);
    }
    if (pos < *orig && !intoFree) {
      Journal::Image b;
      b.file = &f;
      b.position = pos;
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, *orig - pos)), got = 0;
      b.bytes.resize(want);
      if (!f.ReadAt(pos, b.bytes.data(), want, got)) return Fail(f.Error());
      b.bytes.resize(got);
      images_.push_back(std::move(b));
    }
  }
  if (journal_.Active() && !journal_.Protect(f, pos, len, data)) return Broken(journal_.Error());
  if (!f.WriteAt(pos, data, len, intoFree)) return Fail(f.Error());
  if (pendingCut_ != kNoCut && &f == data_ && pos + len > pendingCut_) {
    // Written past the length it was to be cut to: the cut stops there, or is not needed at all.
    // What lies between the old cut and the write keeps the bytes the journal saved.
    std::uint64_t now = 0;
    pendingCut_ = pos + len;
    if (!f.Length(now) || pendingCut_ >= now) pendingCut_ = kNoCut;
  }
  return true;
}

bool DiskChange::Length(platform::File& f, std::uint64_t& length) const {
  if (&f == data_ && pendingCut_ != kNoCut) {
    length = pendingCut_;
    return true;
  }
  return f.Length(length);
}

bool DiskChange::SetLength(platform::File& f, std::uint64_t length) {
  if (!Writable()) return false;
  std::uint64_t now = 0;
  if (!f.Length(now)) return Fail(f.Error());
  bool tracked = false;
  std::uint64_t* orig = LengthAtPoint(f, tracked);
  // The data file is cut only when the operation succeeds (ApplyCut), and inside a batch only when
  // the batch does (Commit): a later operation of the batch that writes past the new end would
  // otherwise leave zeros between it and its write, where the journal saved the bytes the cut took
  // away, and an interrupted batch could then not be undone.
  const bool deferred = &f == data_ && (InBatch() || tracked);
  if (deferred && pendingCut_ != kNoCut) {
    if (length == pendingCut_) return true;
    if (length <= now) {
      if (journal_.Active() && length < now && !journal_.Protect(f, length, now - length, nullptr))
        return Broken(journal_.Error());
      pendingCut_ = length;
      return true;
    }
    pendingCut_ = kNoCut;  // longer than the file: extended below
  }
  if (now == length) return true;
  if (tracked && !orig) NoteLength(f, now);
  if (deferred && length < now) {
    if (journal_.Active() && !journal_.Protect(f, length, now - length, nullptr)) return Broken(journal_.Error());
    pendingCut_ = length;
    return true;
  }
  if (tracked && length < now) {
    // Keep what the cut takes away, so that going back to the savepoint can put it back.
    Journal::Image b;
    b.file = &f;
    b.position = length;
    std::size_t got = 0;
    b.bytes.resize(static_cast<std::size_t>(now - length));
    if (!f.ReadAt(length, b.bytes.data(), b.bytes.size(), got)) return Fail(f.Error());
    b.bytes.resize(got);
    images_.push_back(std::move(b));
  }
  if (length < now && journal_.Active() && !journal_.Protect(f, length, now - length, nullptr))
    return Broken(journal_.Error());
  if (!f.SetLength(length)) return Fail(f.Error());
  return true;
}

bool DiskChange::ApplyCut() {
  // Inside a batch the cut waits for the batch's end.
  return InBatch() || MakeCut();
}

bool DiskChange::MakeCut() {
  if (pendingCut_ == kNoCut || !data_) return true;
  const std::uint64_t length = pendingCut_;
  pendingCut_ = kNoCut;
  // What it takes away is in the journal, which a failure after this puts back from.
  if (!data_->SetLength(length)) return Fail(data_->Error());
  return true;
}

bool DiskChange::Copy(platform::File& f, std::uint64_t from, std::uint64_t to, std::size_t len, std::size_t& got) {
  got = 0;
  if (!Writable()) return false;
  if (journal_.Active() && !journal_.Protect(f, to, len, nullptr)) return Broken(journal_.Error());
  if (!f.CopyTo(f, from, to, len, got)) return Fail(f.Error());
  return true;
}

bool DiskChange::ProtectAll(const std::vector<Journal::Stretch>& stretches) {
  if (!Writable()) return false;
  if (!journal_.Active()) return true;
  return journal_.ProtectAll(stretches) || Broken(journal_.Error());
}

bool DiskChange::NoteWrite(platform::File& f, std::uint64_t position, const void* bytes, std::size_t length) {
  if (!Writable()) return false;
  if (!journal_.Active()) return true;
  return journal_.NoteWrite(f, position, bytes, length) || Broken(journal_.Error());
}

bool DiskChange::AllowReferences() {
  if (!journal_.Active()) return true;
  return journal_.AllowReferences() || Fail(journal_.Error());
}

bool DiskChange::Sync() {
  if (!Writable()) return false;
  if (!journal_.Active()) return true;
  return journal_.Sync() || Broken(journal_.Error());
}

}  // namespace img
