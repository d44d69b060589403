// The rollback journal: one change of an archive is one transaction on disk.
//
// Before the first in-place overwrite of bytes that the archive used when the change began
// (directory records, the count, data replaced in place, data a header move takes over, or bytes a
// cut takes away), those bytes and the files' lengths are saved in a journal beside the archive
// (the archive's path followed by ".journal") and put on the disk. Writes into room that held
// nothing (beyond the old end, holes) need no journal. When the change is complete the archive's
// files are put on the disk and the journal is deleted. An open that finds a journal puts the
// saved bytes and lengths back first, so that the archive is exactly as it was before the change.
//
// A journal belongs to one state of one archive: its header holds checksums of the directory area
// and of samples of the entries' data as they stood when the change began. An open puts the saved
// bytes back only when doing so gives back exactly those bytes; a journal beside another archive
// (a backup copied back over it) is left alone, with the archive, and the open says why. A finished
// change makes its journal void (its header overwritten and put on the disk) before deleting it,
// so a deletion lost in a power cut cannot undo the change.
//
// A version-1 rebuild replaces two files; its journal holds the new directory records instead, and
// the open completes the rebuild once the new data file is in place, or drops it before.
//
// A rebuild in place moves entries inside the data file: bytes that an entry's old place held are
// then also in its new place, which is on the disk and stays untouched until the change ends. The
// journal may refer to that copy instead of holding the bytes (a reference). A journal with
// references says so in its header, so that a program that cannot put references back refuses it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"

namespace img {

class Journal {
 public:
  // A stretch of bytes [first, second).
  using Range = std::pair<std::uint64_t, std::uint64_t>;
  // A stretch of the archive's files that tells the archive apart: its bytes are checked at open.
  struct Mark {
    std::uint32_t file;  // 0 data file, 1 directory file
    std::uint64_t position;
    std::uint32_t length;
  };

  enum class Recovery {
    kNone,        // no journal beside the archive
    kRolledBack,  // an interrupted change was undone
    kCompleted,   // an interrupted rebuild was completed
    kFailed,      // the journal could not be applied; it is kept
  };

  static std::string PathFor(const std::string& archivePath) { return archivePath + ".journal"; }

  Journal() = default;
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Starts a change of the archive at `archivePath` (its data file and, for version 1, its
  // directory file). `freeData` lists, in order, the stretches of the data file that held nothing
  // when the change began; `marks` the stretches whose checksums identify the archive (the change
  // must not write them unprotected). Writes nothing yet.
  bool Begin(const std::string& archivePath, platform::File* data, platform::File* dir, std::vector<Range> freeData,
             std::vector<Mark> marks);
  bool Active() const { return data_.file != nullptr; }
  // Called before `length` bytes at `position` of `file` are overwritten (or cut away): saves what
  // they held when the change began, unless saved already, held nothing, or are being written with
  // the same bytes (`newBytes`, may be null), and puts the journal on the disk.
  bool Protect(platform::File& file, std::uint64_t position, std::uint64_t length, const void* newBytes);
  // Protect() for many stretches at once, with one flush for all of them: a change that knows
  // beforehand what it will overwrite saves it all before its first write.
  //
  // A stretch with a `source` (data file only) saves a reference instead of bytes: the bytes that
  // [position, position + length) held when the change began lie now at [source, source + length),
  // put on the disk by the caller already, and nothing writes there again until the change ends.
  static constexpr std::uint64_t kNoSource = ~0ull;
  struct Stretch {
    platform::File* file;
    std::uint64_t position;
    std::uint64_t length;
    std::uint64_t source = kNoSource;
  };
  bool ProtectAll(const std::vector<Stretch>& stretches);
  // Lets this change save references; called before anything is saved.
  bool AllowReferences();
  // Notes ahead of time that `length` bytes at `position` of `file` will be written with `bytes`
  // (a move copied by the system, whose bytes never pass through the caller otherwise); its later
  // writes there need no note of their own. Goes to the disk with the next ProtectAll().
  bool NoteWrite(platform::File& file, std::uint64_t position, const void* bytes, std::size_t length);
  // While on (a batch of changes), the notes of writes over bytes saved already go to the journal
  // before each write but to the disk only with the next record or before the archive is flushed,
  // so that a batch waits for the disk a few times in all.
  void DeferNotes(bool on) { deferNotes_ = on; }
  // Puts the notes written so far on the disk (before the archive's files are flushed).
  bool Sync();
  // The change is complete: puts the archive's files on the disk and deletes the journal.
  // `beforeFinal`, when given, runs at the last moment at which the change can still be undone: once
  // the archive's files are on the disk, just before the journal is made void (with no journal on
  // the disk, nothing in use having been overwritten: before the files are put on the disk). When it
  // fails, so does the commit, and the journal stays active for the caller to undo the change.
  bool Commit(const std::function<bool()>& beforeFinal = nullptr);
  // The change failed or is dropped: undoes it from the journal as the next open would (the same
  // checks, the same putting back, the files' old lengths, on the disk) and deletes the journal.
  // False (the journal left on the disk for the next open) when that could not be done. A caller
  // whose saving failed must not write the archive again: what was saved may not be on the disk.
  bool RollBack();

  // A before-image kept in memory: `bytes` go back at `position` of `file`.
  struct Image {
    platform::File* file;
    std::uint64_t position;
    std::vector<std::uint8_t> bytes;
  };
  struct Length {
    platform::File* file;
    std::uint64_t length;
  };
  // Puts before-images kept in memory back, newest first (so that the oldest wins), and then the
  // files' lengths: the same putting back that RollBack() and Recover() do from a journal.
  // With `flush`, a file whose length changes is put on the disk.
  static bool PlayBack(const std::vector<Image>& images, const std::vector<Length>& lengths, bool flush,
                       std::string& why);
  const std::string& Error() const { return error_; }
  // Lets go of the change without touching the journal on disk (the next open applies it).
  void Forget() { Reset(); }

  // A version-1 rebuild: `records` are the new directory file's bytes; `dataLength` is the length
  // of the new data file that is about to replace the archive's. Written and put on the disk before
  // the switch.
  static bool WriteRebuild(const std::string& archivePath, const std::vector<std::uint8_t>& records,
                           std::uint64_t dataLength, std::string& error);
  // Deletes the rebuild journal once the rebuild is complete.
  static bool FinishRebuild(const std::string& archivePath);
  // Makes a journal void and deletes it, each step put on the disk: were the deletion lost, what
  // is left is no journal. False when it could not be deleted.
  static bool Discard(const std::string& journalPath);

  // At open: applies a journal found beside the archive, whose data file `data` is open (and held
  // against other programs). `dirPath` is the version-1 directory file's path (empty when the path
  // has no '.'); `tmpSuffix` names the rebuild's temporary files.
  static Recovery Recover(const std::string& archivePath, platform::File& data, const std::string& dirPath,
                          const std::string& tmpSuffix, std::string& error);

 private:
  struct Tracked {
    platform::File* file = nullptr;
    std::uint32_t id = 0;
    std::uint64_t length = 0;             // when the change began
    std::vector<Range> free;              // held nothing when the change began
    std::map<std::uint64_t, std::uint64_t> saved;  // first -> end of stretches saved already
    std::map<std::uint64_t, std::uint64_t> noted;  // first -> end of stretches noted ahead
  };
  Tracked* Find(platform::File& file);
  bool Fail(const std::string& why);
  static void Add(std::map<std::uint64_t, std::uint64_t>& ranges, std::uint64_t first, std::uint64_t end);
  void AddSaved(Tracked& t, std::uint64_t first, std::uint64_t end) { Add(t.saved, first, end); }
  // Notes the blocks of a write of `length` bytes at `position` that lie over saved bytes.
  bool NoteOverSaved(Tracked& t, std::uint64_t position, std::uint64_t length, const std::uint8_t* bytes,
                     bool& noted);
  std::vector<Range> Unsaved(const Tracked& t, std::uint64_t first, std::uint64_t end) const;
  bool MakeHeader(std::vector<std::uint8_t>& out);
  // Protect() without putting the journal on the disk; `wrote` is set when a record was added.
  bool Save(platform::File& file, std::uint64_t position, std::uint64_t length, const void* newBytes, bool& wrote);
  bool SaveReference(Tracked& t, std::uint64_t position, std::uint64_t length, std::uint64_t source, bool& wrote);
  bool WriteHeaderOnce();
  bool WritePending();
  bool PutOnDisk();
  void Reset();

  std::string path_;
  Tracked data_, dir_;
  std::vector<Mark> marks_;
  platform::File file_;
  std::uint64_t end_ = 0;  // bytes of the journal written so far; 0 while it does not exist
  std::vector<std::uint8_t> pending_;  // records not written to the journal yet
  bool created_ = false;   // the journal's folder entry is still to be put on the disk
  bool references_ = false;  // the header allows references
  bool deferNotes_ = false;
  bool unsynced_ = false;    // records written to the journal since it was last put on the disk
  std::string error_;
};

}  // namespace img
