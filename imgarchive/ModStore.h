// Mods as layers: every change made to an archive between BeginMod() and EndMod() belongs to a
// named mod, and UninstallMod() takes it out again.
//
// What a mod displaced is kept beside the archive, in its store (the archive's path followed by
// ".mods"; a version-1 pair keeps one, beside its data file), never inside the archive: the game
// and other editors see an ordinary archive. For each entry a mod touched the store holds a record:
// what the entry was before the mod first touched it (absent, or its name and bytes) and what the
// mod left (absent, or its name, size and checksum). Entries of one name are told apart by their
// rank among the entries of that name in directory order.
//
// The store is a log of frames, each ending in a checksum, appended and put on the disk before the
// archive's own change is made final. A change of the archive is recorded by a frame that is
// followed by a mark once the archive's change is complete; a frame without its mark (a crash or a
// power cut in between) is settled when the store is next loaded, by looking at the archive: its
// directory and the entries the frame says the change left. So archive and store always agree: a
// change that reached the archive is recorded, one that did not is dropped.
//
// The archive carries a stamp of its store (ImgArchive::SetStamp(): the store's id, and the number
// and token of the last change of the archive it records), written with the directory as part of
// each change. It settles a command cut short exactly (the archive's journal undid the stamp with
// the change, or neither), and tells a store of another archive, or one older or newer than the
// archive, from an archive that another program changed: that program's changes are left as they
// are, and named, when a mod comes out. Where the stamp is gone (another program wrote the whole
// directory again), the archive's entries are what is checked.
//
// Entries touched by several mods form a chain, oldest mod first. Taking a mod out where a later
// mod touched the entry since leaves the later mod's bytes and hands it the earlier state; where
// the entry was changed since by something that is no mod, the entry is left as it is and named.
//
// The store is only touched while the archive is open here, so the archive's lock covers it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ImgArchive.h"
#include "platform.h"

namespace img {

class ModStore {
 public:
  static std::string PathFor(const std::string& archivePath) { return archivePath + ".mods"; }
  // Longest mod name, in characters.
  static constexpr std::size_t kMaxNameLength = 64;

  enum class Status {
    kDetached,  // no archive attached
    kNone,      // no store beside the archive: no mod installed
    kReady,
    kDamaged,   // the store cannot be read
    kForeign,   // the store belongs to another archive
  };

  struct ModInfo {
    std::string name;
    bool finished = false;
    std::size_t entries = 0;     // entries it touched
    std::uint64_t keptBytes = 0; // bytes kept for it
  };
  struct Overlap {
    std::string entry;              // the entry's name now (or when it was last present)
    std::vector<std::string> mods;  // oldest first
    std::string holder;             // the mod whose bytes the archive holds now
    bool deleted = false;           // the holder deleted the entry
  };

  explicit ModStore(ImgArchive& archive);
  ~ModStore();
  ModStore(const ModStore&) = delete;
  ModStore& operator=(const ModStore&) = delete;

  // Loads the store of the archive just opened (or, with `created`, just created: a store found
  // beside it then belongs to the archive it replaced); settles an interrupted command. What it
  // found is in GetStatus(), Problem() and Note().
  void Attach(bool created = false);
  // Before the archive is closed: ends an open mod (returns its name, empty when none was open)
  // and lets go of the store.
  std::string Detach();

  Status GetStatus() const;
  // Why the store cannot be used (kDamaged, kForeign); empty otherwise.
  const std::string& Problem() const { return problem_; }
  // What Attach() did about an interrupted command; empty when nothing.
  const std::string& Note() const { return note_; }
  std::string StorePath() const { return storePath_; }
  // Why the last failing operation failed.
  const std::string& LastError() const { return error_; }

  // Begins a mod. One of that name that is installed already (or unfinished) is taken out first,
  // whole, and its name goes to `tookOut`; where that cannot be done, nothing changes and the
  // result is false.
  bool BeginMod(const std::string& name, std::string* tookOut = nullptr);
  // Ends the open mod; false when none is open.
  bool EndMod();
  bool ModOpen() const { return openMod_ != 0; }
  std::string OpenModName() const;

  // The archive's editing operations. With no mod open they are the archive's own; with one open
  // each is recorded under it (and is one change of archive and store together).
  ImgArchive::EntryRef AddFile(std::string_view name, const void* data, std::size_t length);
  ImgArchive::EntryRef ImportFile(std::string_view name, const void* data, std::size_t length);
  ImgArchive::EntryRef Delete(ImgArchive::EntryRef entry);
  bool Rename(ImgArchive::EntryRef entry, std::string_view newName);
  // Many changes as one (ImgArchive::BeginChanges() ... EndChanges()).
  bool BeginChanges();
  bool PlanImports(const std::vector<std::pair<std::string, std::uint64_t>>& files);
  bool EndChanges();

  // Takes a mod out. `leftAlone` receives the entries that were changed since by something that is
  // no mod, and so were left as they are; the result is false then too (and on any failure, which
  // changes nothing).
  // With `whole`, a mod that cannot be taken out whole is not taken out at all.
  bool UninstallMod(const std::string& name, std::vector<std::string>& leftAlone, bool whole = false);

  // The installed mods in the order they were installed.
  std::vector<ModInfo> Mods() const;
  // Every entry touched by two or more mods.
  std::vector<Overlap> Overlaps() const;

 private:
  struct Rec;
  struct ModRec;
  struct State;
  struct Command;
  struct Check;
  struct Blob {
    bool kept = false;
    std::uint64_t at = 0;
    std::uint32_t len = 0, sum = 0;  // fast sum (FastSum32) of the bytes
  };
  bool Usable();
  bool Tracked(std::string_view name) const;
  bool StartOwn(bool needed, bool& own);
  bool Fail(const std::string& why);
  bool EnsureStore();
  bool StartCommand(bool batch);
  bool FinishCommand();
  void CancelCommand();
  // Reads the bytes of `entry` into what goes to the store with the command's frame.
  bool KeepBytes(ImgArchive::EntryRef entry, Blob& blob);
  bool WritePending();
  bool AppendFrame(std::uint32_t type, const std::vector<std::uint8_t>& meta, std::uint64_t at, std::uint64_t blobLength,
                   std::uint32_t blobSum, bool flush);
  bool WriteMark(std::uint32_t type);
  // The kept bytes of `r`, checked, from a window of the store read a megabyte or so at a time (a
  // mod's kept bytes lie one after another, and are taken out newest first); null on failure. The
  // bytes stay valid until the next call.
  const std::uint8_t* KeptBytes(const Rec& r);
  // Reads the data of `entries` in a few large reads (in the order of their places in the archive)
  // and keeps the fast sum of each, for EntrySum() to use until ForgetSums().
  void SumAhead(std::vector<ImgArchive::EntryRef> entries);
  void ForgetSums();
  // Cuts away what the store kept when no mod is recorded any more.
  void Compact();
  Rec* Touch(std::uint64_t id);
  Rec& NewRec();
  void Erase(std::uint64_t id);
  Rec* TopAt(const std::string& name, std::uint32_t rank);
  Rec* TopTombstone(const std::string& name);
  void Shift(const std::string& name, std::uint32_t from, int by, std::uint64_t except = 0);
  // Follows a change of the number of entries of `name` in the deletions of that name.
  void Recount(const std::string& name, int by);
  std::uint32_t Present(const std::string& name) const;
  // Whether the archive holds more entries of a deletion's name than the mods left: one was
  // brought back by something that is no mod. `asRecorded`: the archive's names and sizes were
  // what the store recorded when the take-out began.
  bool BroughtBackOutside(const Rec& r, bool asRecorded) const;
  bool Capture(ImgArchive::EntryRef entry, Rec* top, Blob& blob);
  Rec& Claim(Rec* top, const Blob& blob, const std::string& name, std::uint32_t rank);
  Rec& LinkAdded(ImgArchive::EntryRef entry, std::uint32_t sum);
  void BroughtBack(const std::string& name);
  void Gone(Rec& r, const std::string& name);
  bool EntrySum(ImgArchive::EntryRef entry, std::uint32_t& sum);
  bool Locate(const Rec& r, ImgArchive::EntryRef& found);
  std::uint32_t DirectoryCrc() const;
  std::uint32_t ArchiveIdentity() const;
  // The store's stamp in the archive: its id, and the number and token of the last change of the
  // archive it records. What the archive holds at the stamp's place: kGone when no stamp is there
  // (another program wrote the directory again, or it leaves no room), else the stamp's fields.
  enum class StampSays { kGone, kOther, kOurs };
  std::vector<std::uint8_t> Stamp(std::uint32_t changes, std::uint32_t token) const;
  StampSays ReadStamp(std::uint32_t& changes, std::uint32_t& token);
  // Whether the archive beside the store is the one it records, and whole; false with the problem set.
  bool Belongs(std::uint64_t tornAt);
  std::vector<std::uint8_t> EncodeDelta(std::uint32_t dirCrc, std::uint32_t dirAfter, std::uint32_t identity,
                                        const std::vector<Check>& checks, std::uint32_t changes,
                                        std::uint32_t token) const;
  bool ApplyDelta(const std::vector<std::uint8_t>& meta);
  std::string CheckRecords(std::uint64_t length) const;
  bool Load();
  bool Settle(const std::vector<std::uint8_t>& meta, bool& applied);

  ImgArchive& a_;
  std::string storePath_;
  std::string archiveName_;
  std::unique_ptr<platform::File> file_;
  std::uint64_t end_ = 0;        // end of the last good frame
  std::uint64_t headerEnd_ = 0;  // end of the store's first frame
  std::uint32_t format_ = 0;     // how its records are written
  // The archive's identity (ArchiveIdentity()) as the store last recorded it.
  std::uint32_t identity_ = 0;
  // The store's id, and the changes of the archive it recorded: their number and the last one's
  // token, as the archive's stamp holds them once the change is made (0 for stores of older formats).
  std::uint64_t storeId_ = 0;
  std::uint32_t changes_ = 0, token_ = 0;
  std::vector<std::uint8_t> scratch_;
  bool attached_ = false;
  bool folderPending_ = false;  // the store's folder entry is still to be put on the disk
  bool exists_ = false;
  bool damaged_ = false, foreign_ = false, broken_ = false;
  std::string problem_, note_, error_;
  std::unique_ptr<State> state_;
  std::multimap<std::string, std::uint64_t> byName_;  // lower-case entry name -> records
  std::uint64_t openMod_ = 0;
  std::unique_ptr<Command> cmd_;
  // KeptBytes()'s window: the store's bytes from windowAt_ on.
  std::vector<std::uint8_t> window_;
  std::uint64_t windowAt_ = 0;
  // SumAhead()'s checksums: entry -> its first sector then and its checksum.
  std::map<const ImgEntry*, std::pair<std::uint32_t, std::uint32_t>> sums_;
};

}  // namespace img
