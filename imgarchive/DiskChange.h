// One change of an archive on disk, from its beginning to its end or its undoing.
//
// Every write, cut and copy of a change goes through this object. It owns the change's journal
// (what the change overwrote of the archive as it stood when the change began) and its savepoints
// (what the change overwrote since a given moment, kept in memory, and the files' lengths then).
// Going back, to a savepoint or to the beginning of the change, puts before-images back through
// the journal's one routine, the same that the open of an archive whose change was interrupted
// uses; the files stay open (and the archive locked) throughout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Journal.h"
#include "platform.h"

namespace img {

class DiskChange {
 public:
  // Where the archive's change stands.
  enum class Stage {
    kNone,             // no change is running
    kOperation,        // one operation's change: it ends when the operation does
    kBatch,            // many operations as one change (ImgArchive::BeginChanges() ... EndChanges())
    kOperationFailed,  // the journal could not be written: the operation can only be undone
    kBatchFailed,      // the same inside a batch: its operations fail until it is undone
    kStranded,         // undoing failed: the files are as the failure left them and the journal stays
                       // for the next open; nothing may be written until then
  };
  // A moment of the change that it can be taken back to.
  using Savepoint = std::size_t;
  static constexpr std::uint64_t kNoCut = ~0ull;

  DiskChange();
  ~DiskChange();
  DiskChange(const DiskChange&) = delete;
  DiskChange& operator=(const DiskChange&) = delete;

  Stage GetStage() const { return stage_; }
  bool InBatch() const { return stage_ == Stage::kBatch || stage_ == Stage::kBatchFailed; }
  bool Running() const { return stage_ != Stage::kNone && stage_ != Stage::kStranded; }
  bool Stranded() const { return stage_ == Stage::kStranded; }
  // The journal has begun: what the change overwrites is saved before it is.
  bool Journaled() const { return journal_.Active(); }
  const std::string& Error() const { return error_; }

  // Begins a change of the archive at `archivePath` (its data file and, for version 1, its
  // directory file; see Journal::Begin()). Without `journaled` (an archive that is never written
  // in place) nothing is saved, only the lengths for going back.
  bool Begin(Stage stage, const std::string& archivePath, platform::File* data, platform::File* dir,
             bool journaled, std::vector<Journal::Range> freeData, std::vector<Journal::Mark> marks);
  // The change is complete (see Journal::Commit()). On failure the change is still running, to be
  // undone by RollBack().
  bool Commit(const std::function<bool()>& beforeFinal = nullptr);
  // Undoes the whole change: every byte it overwrote that the archive used when it began comes back
  // from the journal, the files get their lengths back, and the journal is made void. False (the
  // stage kStranded) when that could not be done.
  bool RollBack();
  // Lets go of the change without touching the files or the journal on disk (closing the archive).
  void Forget();

  // A savepoint from here on over `files`: what writes overwrite of them is kept, and their lengths
  // now, until the savepoint is released or gone back to. The newest savepoint is the one writes
  // fill. With `flush`, going back puts the lengths given back on the disk at once.
  Savepoint Mark(std::vector<platform::File*> files, bool flush = false);
  // Puts the files of the savepoint back as they were when it was made (also a cut it made), and
  // drops it (and every newer one). False when a file could not be written back.
  bool RollBackTo(Savepoint point);
  // Keeps what happened since the savepoint and drops it.
  void Release(Savepoint point);

  // Writes `len` bytes at `pos`. `intoFree`: the bytes written over held nothing when the change
  // began and hold nothing a savepoint could go back to (a block put where nothing was in use), so
  // nothing of them is kept, and such writes may be handed to the system together.
  bool Write(platform::File& f, std::uint64_t pos, const void* data, std::size_t len, bool intoFree = false);
  // Gives `f` the length `length`. Cutting the data file under a savepoint is put off until
  // ApplyCut(), and inside a batch until the batch is committed: until then the bytes it takes away
  // stay in the file, not in memory, however many they are (the journal saves them first), and a
  // later write past the new end lands beside them, never beside zeros the journal knows nothing of.
  bool SetLength(platform::File& f, std::uint64_t length);
  // Makes the cut of the data file that the operation asked for (inside a batch: nothing yet).
  bool ApplyCut();
  // The length of `f` as the change sees it: the data file's length once its pending cut is made.
  bool Length(platform::File& f, std::uint64_t& length) const;
  // Copies `len` bytes of `f` from `from` to `to` through the system (a move of the rebuild, noted
  // ahead in the journal); `got` receives the bytes copied, fewer at the end of the file.
  bool Copy(platform::File& f, std::uint64_t from, std::uint64_t to, std::size_t len, std::size_t& got);

  // The journal's own steps, for changes that know ahead what they overwrite (see Journal).
  bool ProtectAll(const std::vector<Journal::Stretch>& stretches);
  bool NoteWrite(platform::File& f, std::uint64_t position, const void* bytes, std::size_t length);
  bool AllowReferences();
  bool Sync();

 private:
  struct Point;
  bool Fail(const std::string& why);
  bool Broken(const std::string& why);  // the journal failed: the change can only be undone
  // False (the error kept) once the change can no longer be written.
  bool Writable();
  // Makes the pending cut of the data file.
  bool MakeCut();
  // Keeps `now` as the length of `f` for every savepoint over it that has none yet.
  void NoteLength(platform::File& f, std::uint64_t now);
  Point* Top();
  // The length `f` had when the newest savepoint over it was made (0 when none is over it).
  std::uint64_t* LengthAtPoint(platform::File& f, bool& tracked);
  void End();

  Stage stage_ = Stage::kNone;
  Journal journal_;
  platform::File* data_ = nullptr;
  platform::File* dir_ = nullptr;
  std::uint64_t dataLength_ = 0, dirLength_ = 0;  // when the change began
  // The length the data file is to be cut to when the operation (or the batch) succeeds.
  std::uint64_t pendingCut_ = kNoCut;
  std::vector<Point> points_;
  std::vector<Journal::Image> images_;  // before-images of the savepoints, oldest first
  std::string error_;
};

}  // namespace img
