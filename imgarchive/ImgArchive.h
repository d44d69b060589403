// IMG archives: the game's container files of 2048-byte sectors behind a directory.
//
// Three layouts are read: version 1 (a data file plus a directory file ending "dir"), version 2
// (one file beginning "VER2") and version 3 (one file with a 20-byte header, 16-byte records and a
// names block). A file that has the version-3 layout behind another identifier opens as version 4
// and can be read, never changed. Versions 1 and 2 can be created.
//
// Every changing operation writes through at once: it ends by writing the directory. When an
// operation fails (a refusal, a read or write error, a full disk) nothing changes: the archive on
// disk and in memory stays as it was before the call, and LastError() says why. The library never
// prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Format.h"
#include "HoleIndex.h"
#include "platform.h"

namespace img {

// Hash of a name: CRC-32 (reflected, polynomial 0xEDB88320, start 0xFFFFFFFF, no final inversion)
// of the name with ASCII letters turned to upper case. NameHash("abc") == 0x5C7CFCB7.
std::uint32_t NameHash(std::string_view name);

// True for a numbered placement name: at least 5 characters, ending ".ipl" (any case) with a
// decimal digit directly before the dot. Such entries are kept together as one group.
bool IsNumberedPlacementName(std::string_view name);

// Names compared ignoring ASCII case.
bool SameName(std::string_view a, std::string_view b);

class DiskChange;
class ImgArchive;
struct ImgEntry;

namespace detail {
// One occupied stretch of sectors, ordered by first sector, then length.
struct Span {
  std::uint64_t offset;
  std::uint64_t sectors;
  ImgEntry* entry;
  bool operator<(const Span& o) const {
    return offset != o.offset ? offset < o.offset : sectors < o.sectors;
  }
};
}  // namespace detail

struct ImgEntry {
  std::string name;              // up to 255 characters
  std::uint32_t nameHash = 0;    // NameHash(name)
  std::uint32_t offset = 0;      // first sector of the data
  std::uint16_t streamSize = 0;  // size in sectors (versions 1 and 2)
  std::uint16_t archiveSize = 0; // size in sectors when not zero (versions 1 and 2)
  std::uint32_t byteSize = 0;    // exact size in bytes (versions 3 and 4)
  std::uint32_t resourceType = 0;  // type word of versions 3 and 4, kept unchanged
  const ImgArchive* owner = nullptr;

  // Sectors of the data: archiveSize when not zero, else streamSize (versions 1, 2);
  // byteSize in whole sectors (versions 3, 4).
  std::uint32_t EntrySectors() const;
  // Bytes of the data: EntrySectors() * 2048 (versions 1, 2); byteSize (versions 3, 4).
  std::uint32_t EntryBytes() const;
  // Room the entry takes in the file: EntryBytes() rounded up to whole sectors.
  std::uint64_t PaddedBytes() const;

 private:
  friend class ImgArchive;
  std::uint32_t version() const;
  std::size_t index_ = 0;  // position in directory order
  std::multiset<detail::Span>::iterator span_;
  bool placed_ = false;    // span_ is valid
  // The data reached past the end of the file when the archive was opened (a file cut short), and
  // has not been written since: its missing bytes must never be filled in.
  bool cut_ = false;
};

class ImgArchive {
 public:
  using EntryList = std::list<ImgEntry>;
  using EntryRef = EntryList::const_iterator;
  using Group = std::vector<EntryRef>;

  ImgArchive();
  ~ImgArchive();
  ImgArchive(const ImgArchive&) = delete;
  ImgArchive& operator=(const ImgArchive&) = delete;

  // Opens an existing archive of any version. A truncated or corrupt archive is refused, and
  // nothing is left open. So is the directory file of a version-1 pair (the pair opens by its data
  // file), and an archive that another program has open: while it is open here, no other program
  // can open it for changes (and none can change it). Writes nothing, except when a change of the archive was interrupted (a
  // crash, a kill, a power cut): then the journal beside it is applied first, and RecoveryNote()
  // says so.
  bool Open(const std::string& path);
  // What the last Open() did about an interrupted change; empty when it found none.
  const std::string& RecoveryNote() const { return recoveryNote_; }
  // The archive's files cannot be written (a read-only file, folder or medium, or no right to
  // write them): Open() opened it for reading only, and every change is refused. An archive that
  // cannot be written and has a journal beside it is not opened at all.
  bool ReadOnly() const { return readOnly_; }
  // Creates a new, empty archive of version 1 or 2, replacing files of the same name.
  bool Create(const std::string& path, std::uint32_t version);
  // Open() when something (file or folder) exists at the path, else Create().
  bool OpenOrCreate(const std::string& path, std::uint32_t version);
  void Close();

  bool IsOpen() const;
  bool Modified() const { return modified_; }

  // 0 (none), 1, 2, 3, or 4 for the foreign-identifier variant of version 3.
  std::uint32_t Version() const { return version_; }
  // 23 for versions 1 and 2, 255 for versions 3 and 4.
  std::uint32_t MaxNameLength() const { return maxNameLength_; }
  // The entries in directory order.
  const EntryList& Entries() const { return entries_; }
  EntryRef EndOfEntries() const { return entries_.end(); }
  // Absolute path of the archive (version 1: of its data file).
  const std::string& FullPath() const { return fullPath_; }
  // Bytes of the version-3 names block.
  std::uint32_t NamesLength() const { return namesLength_; }
  // Why the last failing operation failed; empty after a successful one.
  const std::string& LastError() const { return lastError_; }

  // First entry in directory order whose name equals `name`, ASCII case ignored.
  EntryRef Find(std::string_view name) const;
  bool Exists(std::string_view name) const { return Find(name) != EndOfEntries(); }
  // The n-th entry (from 0, in directory order) whose name equals `name`, ASCII case ignored;
  // EndOfEntries() when there are fewer. Tells apart several entries of one name.
  EntryRef FindNth(std::string_view name, std::size_t n) const;
  // How many entries of the same name come before `entry` in directory order.
  std::size_t NthOf(EntryRef entry) const;
  // Numbered placement name: every entry with such a name, in directory order. Any other name:
  // Find(name) alone, or nothing.
  Group CollectGroup(std::string_view name) const;
  // Byte position where byteCount bytes fit without touching the header area or any entry
  // outside `group` (the sectors of `group` count as free).
  std::uint64_t FindFreeSpace(std::uint64_t byteCount, const Group& group);

  // Bytes at the start of the file that belong to the directory area (32 for version 1,
  // 32N + 40 for version 2, 16N + names + 52 for versions 3 and 4, 0xFFFFFFFF when closed).
  std::uint32_t HeaderSize() const;
  // The same for an archive of this version with `count` entries and names of `namesLength` bytes.
  std::uint64_t HeaderSizeFor(std::uint64_t count, std::uint64_t namesLength) const;
  // HeaderSize() rounded up to whole sectors.
  std::uint64_t RoundedHeaderSize() const;
  // Length of the archive file (version 1: data file); 0xFFFFFFFF when closed.
  std::uint64_t ArchiveFileSize() const;
  // Entries whose data reached past the end of the file when it was opened (a file cut short)
  // and that have not been written whole since.
  std::size_t CutShortEntries() const;

  // Brings the file length, the header area and the directory on disk up to date: cuts or
  // extends the file to the end of the furthest entry, moves entries out of the header area and
  // writes the directory.
  bool WriteDirectory();

  // Adds a new entry (also when one of that name exists). EndOfEntries() when the name is too
  // long or the data cannot be stored; nothing changes then.
  EntryRef AddFile(std::string_view name, const void* data, std::size_t length);
  // Replaces the data of the entry of that name, or adds it. EndOfEntries() on failure.
  EntryRef ImportFile(std::string_view name, const void* data, std::size_t length);
  // Replaces an entry's data; its group is written again as one block. With `intoFree` the block
  // goes to the first free place, never over the group's own sectors, which become unused space:
  // nothing in use is overwritten, so the journal has nothing to save for it. Inside BeginChanges()
  // ... EndChanges() that place is past the last entry, in room that was free when they began too,
  // so that blocks put back one after another follow each other and go out as a few large writes.
  bool ReplaceData(EntryRef entry, const void* data, std::size_t length, bool intoFree = false);
  // Writes `target`'s new data and the data of the other members of `group` as one block at
  // the first free place (with `intoFree`, one that the group does not hold either).
  bool WriteGroup(const Group& group, EntryRef target, const void* data, std::size_t length,
                  bool intoFree = false);
  // Removes an entry; returns the entry that followed it. On failure returns `entry` itself,
  // still in place, and LastError() says why.
  EntryRef Delete(EntryRef entry);
  // Gives an entry a new name; false (nothing changed) when the name is too long.
  bool Rename(EntryRef entry, std::string_view newName);
  // Reads the entry's EntryBytes() into `buffer` (at least that many bytes). Returns the number
  // of bytes read: EntryBytes() on success, fewer on a read error (the rest of the buffer is
  // zero; LastError() says why).
  std::uint32_t ReadData(EntryRef entry, void* buffer);
  // The same into a vector sized to EntryBytes().
  std::uint32_t ReadData(EntryRef entry, std::vector<std::uint8_t>& buffer);
  // Reads up to `length` bytes of the data file at `position` (a stretch holding several entries);
  // `got` receives the count, fewer at the end of the file. False on a read error.
  bool ReadSpan(std::uint64_t position, void* buffer, std::size_t length, std::size_t& got);

  // Many changes as one change on disk, for a command over many files: after a crash at any
  // moment the archive opens as it was before BeginChanges() or as it is after EndChanges().
  // In between, each operation still succeeds or fails on its own in memory, and its data is
  // written at once; the directory is written once, by EndChanges(). When EndChanges() fails, the
  // archive is put back as it was before BeginChanges(), still open and held (when even that fails,
  // it refuses every change until it is opened again, which undoes the change).
  bool BeginChanges();
  // Inside BeginChanges() ... EndChanges(), before a run of imports: the files (name and length in
  // bytes) that ImportFile() will be given next, in that order. Every stretch in use that those
  // imports and the directory will overwrite is saved in the journal now, and put on the disk with
  // one flush, instead of one flush before each overwrite. Changes nothing else; imports that
  // differ from the plan stay just as safe (they save what they overwrite themselves).
  bool PlanImports(const std::vector<std::pair<std::string, std::uint64_t>>& files);
  // Inside BeginChanges() ... EndChanges(): saves the whole directory in the journal now, with one
  // flush, for changes that write their data only where nothing is in use (ReplaceData(...,
  // intoFree = true)) but records all over the directory; cheaper than planning them.
  bool SaveDirectoryFirst();
  // Inside BeginChanges() ... EndChanges(), for changes that are taken back as a whole on any
  // failure (AbandonChanges()): from here on, data written one block after another is handed to the
  // system as a few large writes. A write that then fails makes a later operation (or EndChanges())
  // fail instead of its own.
  void WriteBlocksTogether();
  // `beforeFinal`, when given, runs once the changes are on the disk but can still be undone (what
  // records them elsewhere goes to the disk then); when it fails, EndChanges() fails.
  bool EndChanges(const std::function<bool()>& beforeFinal = nullptr);
  // Drops the changes gathered since BeginChanges(): the archive is put back as it was before, in
  // the same way.
  bool AbandonChanges();
  // A savepoint over a file that goes with the archive (its mod store), which a command writes
  // beside the archive's changes: going back to it gives the file back the length it has now, as
  // every change of the archive is undone, and puts that on the disk. Savepoints are released or
  // gone back to newest first.
  std::size_t MarkSideFile(platform::File& f);
  bool RollBackSideFile(std::size_t point);
  void ReleaseSideFile(std::size_t point);

  // Rewrites the archive without holes: the entries one after another in directory order from
  // the first sector after the header area. Of two ways, the one that writes fewer bytes is taken:
  // - in place: the entries that are not yet where they belong are moved there inside the
  //   archive, the directory is rewritten and the file is cut; what the moves overwrite is saved
  //   in the journal first (one change: a crash leaves the archive as before or as after);
  // - a new file, written beside the archive (FullPath() + ".IMGclassTmpFile"), flushed to disk
  //   and then put in the archive's place in one step.
  // Both give the same bytes. On failure the archive is unchanged and still open. `progress`, when
  // given, is told before each stretch is copied how many entries it completes, of how many, and
  // the name of the last of them. `way` chooses (tests compare the two ways); kInPlace takes the
  // new file only where entries cannot be moved in place (their data is not in directory order).
  using ProgressFn = std::function<void(std::size_t done, std::size_t total, const std::string& name)>;
  enum class RebuildWay { kCheaper, kNewFile, kInPlace };
  bool Rebuild(const ProgressFn& progress = nullptr, RebuildWay way = RebuildWay::kCheaper);
  // The last successful Rebuild() moved the entries in place (rather than writing a new file).
  bool RebuiltInPlace() const { return rebuiltInPlace_; }
  // Bytes of the archive file that hold no entry data (may wrap around for archives whose first
  // entry lies inside the header area).
  std::uint64_t GetUnusedSpace() const;

  // A few bytes that the archive's mod store keeps inside the archive, where the game and other
  // editors read nothing: the last kStampBytes of the directory's spare room, before the first
  // sector of entry data (versions 1 to 3, when the directory leaves that room). Once set, every
  // directory this object writes for the archive open now (a rebuild's too) carries them, as part
  // of the same change. Empty: nothing is written there.
  static constexpr std::size_t kStampBytes = 24;
  void SetStamp(const std::vector<std::uint8_t>& stamp);
  // The bytes at the stamp's place on disk now; false when the directory leaves no room for one.
  bool ReadStamp(std::uint8_t (&out)[kStampBytes]);

 private:
  struct Undo;
  class Txn;
  friend class Txn;
  using Slot = EntryList::iterator;

  // Indexes kept beside the entry list.
  void IndexEntry(ImgEntry& e);
  void UnindexEntry(ImgEntry& e);
  void InsertSpan(ImgEntry& e);
  void EraseSpan(ImgEntry& e);
  void LinkPair(std::multiset<detail::Span>::iterator a, std::multiset<detail::Span>::iterator b, int sign);
  void Renumber(std::size_t from);
  void RebuildIndexes();
  Slot Mutable(EntryRef ref);
  Slot InsertEntry(Slot before);
  void RemoveEntry(Slot it);
  void ResetState();
  // Lets go of the entries and their indexes (the files stay open).
  void ClearDirectory();
  // Reads the directory again from the open files (after a batch of changes was undone on disk).
  bool ReloadDirectory();
  // What Open() and ReloadDirectory() do once the records are read.
  void FinishReading();
  // Takes lock_ for the archive at `full` (the absolute form of `path`, which messages show); false
  // (an error set) when another program holds it.
  bool TakeLock(const std::string& full, const std::string& path);
  bool ReadVersion12(std::uint64_t fileLength, platform::File& from, std::uint64_t at, std::uint64_t count);
  bool ReadVersion3(std::uint64_t fileLength);

  // Changes: every changing operation runs inside a transaction that is undone on failure.
  bool Fail(const std::string& message);
  void Rollback();
  // Undoes a batch of changes on disk and in memory; the archive stays open.
  bool UndoBatch();
  void RecordPlace(ImgEntry& e);
  void MarkDirty(const ImgEntry& e);
  // `intoFree`: the bytes written over held nothing when the running change began and hold nothing
  // it could be rolled back to (a block put where nothing in use was), so a failure need not put
  // them back (see DiskChange::Write()).
  bool JournaledWrite(platform::File& f, std::uint64_t pos, const void* data, std::size_t len, bool intoFree = false);
  bool JournaledSetLength(platform::File& f, std::uint64_t length);
  // Makes the cut of the data file that the running change asked for.
  bool ApplyCut();
  // Reads an entry's data into `room` bytes, zeros after it; with wholeSectors the bytes after the
  // data up to the end of its last sector are copied too (zeros only past the end of the file).
  bool ReadEntryData(platform::File& f, const ImgEntry& e, std::uint8_t* out, std::uint64_t room,
                     bool wholeSectors = false);
  bool Refuse4GiB(std::uint64_t end);
  // Refuses a rebuild while entries that were cut short are in the archive: it would make their
  // missing bytes zeros.
  bool RefuseCutEntries();
  std::string CutMessage(const std::string& name) const;
  // While entries cut short are in the archive, the data file's new length `end` is cut down to
  // what the whole entries need (the file never grows over an entry cut short); false (an error
  // set) when a change wrote into the room of such an entry, which would then read as zeros.
  bool LengthKeepingCutEntries(platform::File& f, std::uint64_t& end);
  bool ChangesAllowed();
  // With `intoFree`, inside BeginChanges() ... EndChanges(): past the last entry, and only in room
  // that was free when the changes began (what the batch let go still holds the archive a crash
  // goes back to).
  std::uint64_t FreeSpaceQuery(std::uint64_t byteCount, bool intoFree = false) const;
  std::uint64_t DataEnd() const;
  Group PlacementGroup() const;
  bool WriteDirectoryTo(platform::File& f);
  // Starts the change on disk (its journal), of one operation or of a batch.
  bool BeginJournal(bool batch);
  // Outside a batch: the outermost operation begins and ends its own change on disk.
  void BeginDiskChange();
  bool EndDiskChange();
  // The stretches of the data file that hold nothing: the journal need not save them.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> FreeRanges() const;
  bool MoveOutOfHeaderIn(platform::File& f);
  // The rebuild in place: `offsets` are the entries' places after it (directory order), `total`
  // the file's length; false with `moved` untouched when the entries cannot be moved in place.
  bool InPlaceMoves(const std::vector<std::uint32_t>& offsets, std::uint64_t& moved);
  bool RebuildInPlace(const std::vector<std::uint32_t>& offsets, std::uint64_t total, const ProgressFn& progress);
  bool MoveEntry(const ImgEntry& e, std::uint64_t to, bool backwards, std::vector<std::uint8_t>& buffer);
  bool WriteRecords(platform::File& f);
  std::vector<std::uint8_t> BuildVersion3Area(const std::vector<std::uint32_t>* offsets = nullptr) const;
  static bool IndexLess(const ImgEntry* a, const ImgEntry* b);
  // Where the stamp goes (0: no room), and the stamp written there (into a directory area built
  // in memory that starts at `areaStart`, or into the data file as part of the running change).
  std::uint64_t StampPlace() const;
  void StampInto(std::uint8_t* area, std::uint64_t areaStart, std::uint64_t areaLength) const;
  bool WriteStamp(platform::File& f);
  void EncodeRecord(const ImgEntry& e, std::uint32_t offset, std::uint8_t* out) const;

  EntryList entries_;
  EntryList removed_;                 // entries deleted by the running transaction
  std::vector<Slot> order_;           // directory order: order_[e.index_] is e
  std::unordered_multimap<std::uint32_t, ImgEntry*> byHash_;
  std::set<ImgEntry*, bool (*)(const ImgEntry*, const ImgEntry*)> placement_;
  std::multiset<detail::Span> spans_;               // occupied sectors, sorted
  detail::HoleIndex holes_;                         // free sectors between neighbours: first -> count
  std::size_t overlaps_ = 0;                        // neighbours that overlap (damaged archives)
  std::set<const ImgEntry*> dirtyEntries_;          // records to write again
  std::size_t dirtyFrom_ = 0;   // records from here on must be written again
  bool countDirty_ = true;      // the count and the writer block must be written again

  // Held from Open() or Create() to Close(), also while a rebuild puts a new file in the archive's
  // place: another program that comes in between finds the archive in use.
  platform::PathLock lock_;
  std::unique_ptr<platform::File> dataFile_;
  std::unique_ptr<platform::File> dirFile_;
  std::string fullPath_;
  std::string dirPath_;         // absolute path of the version-1 directory file
  std::uint32_t namesLength_ = 0;
  std::uint32_t version_ = 0;
  std::uint32_t maxNameLength_ = 0;
  bool modified_ = false;
  std::string lastError_;
  std::unique_ptr<Undo> undo_;
  int depth_ = 0;
  // Every write, cut and copy of a change on disk goes through it, from the change's beginning to
  // its end or its undoing; it says where the change stands.
  std::unique_ptr<DiskChange> change_;
  // Inside BeginChanges() ... EndChanges(), after PlanImports(): the directory area as it will be
  // once the planned files are in (bytes, whole sectors). New data goes past it, so that no entry
  // has to leave the directory's way as it grows.
  std::uint64_t reservedHeader_ = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> batchFree_;  // FreeRanges() at BeginChanges()
  std::string recoveryNote_;
  bool readOnly_ = false;
  bool rebuiltInPlace_ = false;
  bool anyCut_ = false;         // some entry was cut short when the archive was opened
  std::uint64_t cutLength_ = 0; // the data file's length then
  // While PlanImports() runs the imports in memory: where they would write, instead of writing.
  struct PlannedWrite {
    platform::File* file;
    std::uint64_t position, length;
  };
  std::vector<PlannedWrite>* plan_ = nullptr;
  std::vector<std::uint8_t> stamp_;  // SetStamp()'s bytes, for the archive at stampPath_
  std::string stampPath_;
};

}  // namespace img
