// Opening and creating archives: what the reader accepts of each layout.
#include <algorithm>
#include <cstring>

#include "Format.h"
#include "ImgArchive.h"
#include "Journal.h"

namespace img {

using namespace format;

// ---- Opening ---------------------------------------------------------------------------------

bool ImgArchive::ReadVersion12(std::uint64_t fileLength, platform::File& from, std::uint64_t at, std::uint64_t count) {
  // Checked before the buffer is sized, so a damaged count cannot ask for a huge allocation. The
  // count has at most 32 bits when it comes from a header, so the 64-bit product does not wrap.
  if (at + 32 * count > fileLength) return Fail("The archive is truncated: its directory ends early");
  std::vector<std::uint8_t> records(static_cast<std::size_t>(32 * count));
  std::size_t got = 0;
  if (!from.ReadAt(at, records.data(), records.size(), got) || got != records.size())
    return Fail("Unable to read the archive's directory");
  for (std::uint64_t i = 0; i < count; ++i) {
    // A record is 32 bytes: the offset in sectors at 0, two 16-bit sector counts at 4 and 6, and
    // the name from 8 to the end.
    const std::uint8_t* r = records.data() + 32 * i;
    Slot e = entries_.emplace(entries_.end());
    e->owner = this;
    e->offset = Get32(r);
    e->streamSize = Get16(r + 4);
    e->archiveSize = Get16(r + 6);
    const char* name = reinterpret_cast<const char*>(r + 8);
    // A name that fills all 24 bytes has no terminator, so the search stops at the field's end.
    e->name.assign(name, strnlen(name, 24));
    e->nameHash = NameHash(e->name);
  }
  return true;
}

// Entries are added while the block is being checked, so a failure can leave some in the list;
// Open() then clears up through Close().
bool ImgArchive::ReadVersion3(std::uint64_t fileLength) {
  std::uint8_t head[16];
  std::size_t got = 0;
  // Skips the four id bytes that Open() has read already.
  if (!dataFile_->ReadAt(4, head, 16, got) || got != 16) return Fail("The archive is truncated: its header ends early");
  std::uint32_t ver = Get32(head), n = Get32(head + 4), table = Get32(head + 8);
  std::uint16_t recordSize = Get16(head + 12);
  if (ver != 3 || recordSize != 16) return Fail("Not an IMG archive of a known version");
  if (20 + 16ull * n > fileLength) return Fail("The archive is truncated: its directory ends early");
  // The table size covers records and names together, so this keeps the subtraction below from
  // wrapping. It also proves that 16 * n fits in 32 bits. With two records and a table of 50
  // bytes, 18 are left for names.
  if (table < 16ull * n) return Fail("The archive's directory is damaged: its table size is too small");
  std::uint32_t names = table - 16 * n;
  if (names == 0 || 20 + 16ull * n + names > fileLength) return Fail("The archive is truncated: its names end early");
  std::vector<std::uint8_t> block(16ull * n + names);
  if (!dataFile_->ReadAt(20, block.data(), block.size(), got) || got != block.size())
    return Fail("Unable to read the archive's directory");
  const char* p = reinterpret_cast<const char*>(block.data() + 16ull * n);
  const char* end = p + names;
  std::uint32_t used = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t* r = block.data() + 16ull * i;
    std::uint32_t bytes = Get32(r);
    // The sector count is only checked here and not kept; EntrySectors() works it out again from
    // the byte size. An entry one byte longer than a sector must have a count of at least 2.
    if (Get16(r + 12) < (static_cast<std::uint64_t>(bytes) + kSectorSize - 1) / kSectorSize)
      return Fail("The archive's directory is damaged: an entry is larger than its sectors");
    // Names follow the records in the same order, each ended by a NUL. The search is bounded by
    // the block, and once the names run out it has zero bytes to look at and finds nothing.
    const char* nul = static_cast<const char*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
    if (!nul) return Fail("The archive's directory is damaged: names are missing");
    std::size_t len = static_cast<std::size_t>(nul - p);
    if (len > 255) return Fail("The archive's directory is damaged: a name is longer than 255 characters");
    Slot e = entries_.emplace(entries_.end());
    e->owner = this;
    e->byteSize = bytes;
    e->resourceType = Get32(r + 4);
    e->offset = Get32(r + 8);
    e->name.assign(p, len);
    e->nameHash = NameHash(e->name);
    // Counts the terminator as well.
    used += static_cast<std::uint32_t>(len + 1);
    p = nul + 1;
  }
  // Holds the bytes the names really take, which may be fewer than the table size allowed for;
  // HeaderSize() builds on this figure.
  namesLength_ = used;
  return true;
}

namespace {

// The version-1 directory file that goes with a data file: everything after the last '.' of the
// path replaced by "dir"; empty when the path has no '.'.
std::string DirectoryFileOf(const std::string& path) {
  // The dot stays in the kept part: "maps/city.img" gives "maps/city.dir".
  const std::size_t dot = path.find_last_of('.');
  return dot == std::string::npos ? std::string() : path.substr(0, dot + 1) + "dir";
}

// True when the directory file of `path` would be the file itself: the .dir of a version-1 pair.
bool IsItsOwnDirectoryFile(const std::string& path, const std::string& dirPath) {
#ifdef _WIN32
  return !dirPath.empty() && SameName(path, dirPath);  // file names ignore case there
#else
  return !dirPath.empty() && path == dirPath;
#endif
}

std::string InUseMessage(const std::string& path) {
  return "The archive \"" + path + "\" is in use by another program; try again once it has finished";
}

std::string OwnDirectoryMessage(const std::string& path) {
  return "\"" + path + "\" is the directory file of a version-1 archive: open the archive by its data file (.img)";
}

}  // namespace

bool ImgArchive::Open(const std::string& typed) {
  Close();
  lastError_.clear();
  std::string full;
  if (!platform::FullPath(typed, full)) return Fail("The path is empty or too long");
  // The archive's side files (its journal, lock, mod store and a rebuild's new file) lie beside the
  // file itself: opened through a link, or by another path to it, it finds what a change through
  // any path left, and a rebuild replaces the file, not the link.
  const std::string itself = platform::FileItselfOf(full);
  // What is opened, and named in messages: the archive as it was given, or the file itself when a
  // link led to it.
  const std::string& path = itself == full ? typed : itself;
  full = itself;
  recoveryNote_.clear();
  readOnly_ = false;
  const std::string dirPath = DirectoryFileOf(path);
  // The archive is held against other programs from here to Close(), before any recovery, so that
  // two programs never change (or recover) one archive at once: by its lock file, which a rebuild's
  // swap of files leaves in place, and by its data file (as earlier versions hold it).
  if (!TakeLock(full, path)) return false;
  struct Unlock {
    platform::PathLock& lock;
    bool keep = false;
    ~Unlock() {
      if (!keep) lock.Release();
    }
  } unlock{lock_};
  const bool journalBeside = platform::PathExists(Journal::PathFor(path));
  auto file = std::make_unique<platform::File>();
  if (!file->Open(path, platform::File::Mode::kExclusive)) {
    if (file->InUse()) return Fail(InUseMessage(path));
    if (!file->WriteRefused()) return Fail(file->Error());
    // An archive that cannot be written opens for reading, unless a change of it must be undone.
    if (journalBeside)
      return Fail("The archive cannot be written, so its last change, which was interrupted, cannot be undone "
                  "(journal \"" + Journal::PathFor(path) + "\"); it was not opened");
    if (!file->Open(path, platform::File::Mode::kShared))
      return Fail(file->InUse() ? InUseMessage(path) : file->Error());
    readOnly_ = true;
  }
  if (IsItsOwnDirectoryFile(path, dirPath)) {
    std::uint8_t id[4] = {0};
    std::size_t got = 0;
    if (!file->ReadAt(0, id, 4, got) || got != 4 || std::memcmp(id, "VER2", 4) != 0)
      return Fail(OwnDirectoryMessage(path));
  }
  if (!readOnly_) {
    // A change that was cut short (a crash, a kill, a power cut) is undone before anything is read.
    std::string why;
    switch (Journal::Recover(path, *file, dirPath, kRebuildSuffix, why)) {
      case Journal::Recovery::kNone: break;
      case Journal::Recovery::kRolledBack:
        recoveryNote_ = "The archive's last change was interrupted; it has been undone.";
        break;
      case Journal::Recovery::kCompleted:
        recoveryNote_ = "The archive's last rebuild was interrupted; it has been completed.";
        break;
      case Journal::Recovery::kFailed: return Fail(why);
    }
  }
  dataFile_ = std::move(file);
  fullPath_ = full;
  std::uint64_t length = 0;
  bool ok = dataFile_->Length(length);
  std::uint8_t id[8] = {0};
  std::size_t got = 0;
  if (ok) ok = dataFile_->ReadAt(0, id, 4, got);
  if (!ok) {
    Fail(dataFile_->Error());
  } else if (got == 4 && std::memcmp(id, "VER2", 4) == 0) {
    version_ = 2;
    std::size_t gotN = 0;
    if (!dataFile_->ReadAt(4, id + 4, 4, gotN) || gotN != 4)
      ok = Fail("The archive is truncated: its header ends early");
    else
      ok = ReadVersion12(length, *dataFile_, 8, Get32(id + 4));
  } else {
    bool v1 = false;
    if (!dirPath.empty()) {
      auto dir = std::make_unique<platform::File>();
      bool opened = dir->Open(dirPath, readOnly_ ? platform::File::Mode::kShared : platform::File::Mode::kExisting);
      if (!opened && dir->WriteRefused() && !journalBeside) {
        // A directory file that cannot be written makes the pair one to read only.
        opened = dir->Open(dirPath, platform::File::Mode::kShared);
        readOnly_ = opened;
      }
      if (opened) {
        v1 = true;
        version_ = 1;
        std::uint64_t dirLength = 0;
        if (!platform::FullPath(dirPath, dirPath_))
          ok = Fail("The path is too long");
        else if (!dir->Length(dirLength))
          ok = Fail(dir->Error());
        else if (dirLength % 32 != 0)
          ok = Fail("The directory file's length is not a multiple of 32");
        else
          ok = ReadVersion12(dirLength, *dir, 0, dirLength / 32);
        dirFile_ = std::move(dir);
      }
    }
    if (!v1) {
      if (got == 4) {
        version_ = Get32(id) == kVersion3Id ? 3 : 4;
        ok = ReadVersion3(length);
      } else {
        ok = Fail("Not an IMG archive of a known version");
      }
    }
  }
  if (!ok) {
    std::string why = lastError_;
    Close();
    lastError_ = why;
    return false;
  }
  maxNameLength_ = version_ <= 2 ? 23 : 255;
  modified_ = false;
  FinishReading();
  cutLength_ = 0;
  dataFile_->Length(cutLength_);
  unlock.keep = true;
  return true;
}

void ImgArchive::FinishReading() {
  if (version_ != 3 && version_ != 4) namesLength_ = 0;
  RebuildIndexes();
  // Entries of a file that was cut short: their data ends past the end of the file.
  anyCut_ = false;
  std::uint64_t fileLength = 0;
  if (dataFile_->Length(fileLength)) {
    for (ImgEntry& e : entries_) {
      e.cut_ = e.EntryBytes() != 0 && static_cast<std::uint64_t>(e.offset) * kSectorSize + e.EntryBytes() > fileLength;
      anyCut_ = anyCut_ || e.cut_;
    }
  }
  dirtyFrom_ = 0;  // the first directory written replaces every record
  countDirty_ = true;
}

bool ImgArchive::ReloadDirectory() {
  ClearDirectory();
  std::uint64_t length = 0, dirLength = 0;
  std::uint8_t count[4] = {0};
  std::size_t got = 0;
  bool ok = dataFile_->Length(length) || Fail(dataFile_->Error());
  if (ok && version_ == 1) {
    ok = (dirFile_->Length(dirLength) || Fail(dirFile_->Error())) &&
         ReadVersion12(dirLength, *dirFile_, 0, dirLength / 32);
  } else if (ok && version_ == 2) {
    ok = (dataFile_->ReadAt(4, count, 4, got) && got == 4) || Fail("The archive is truncated: its header ends early");
    ok = ok && ReadVersion12(length, *dataFile_, 8, Get32(count));
  } else if (ok) {
    ok = ReadVersion3(length);
  }
  if (!ok) {
    // Put back on disk, yet not readable here: nothing more is done with it until it is opened again.
    ClearDirectory();
    RebuildIndexes();
    readOnly_ = true;
    return Fail("Unable to read the archive's directory again: " + lastError_);
  }
  FinishReading();
  return true;
}

bool ImgArchive::TakeLock(const std::string& full, const std::string& path) {
  // By the absolute path: the lock file is deleted on closing, when the current folder may differ.
  if (lock_.Acquire(full)) return true;
  if (lock_.InUse()) return Fail(InUseMessage(path));
  if (lock_.NotOurs()) return Fail(lock_.Error());
  // A folder that takes no new file (a read-only medium, no right to write it) gets no lock file:
  // the data file alone is held then, and no rebuild can write a new file beside it either.
  return true;
}

bool ImgArchive::Create(const std::string& path, std::uint32_t version) {
  Close();
  lastError_.clear();
  readOnly_ = false;
  std::string full;
  if (!platform::FullPath(path, full)) return Fail("The path is too long");
  fullPath_ = full;
  version_ = version;
  modified_ = false;
  maxNameLength_ = 23;
  namesLength_ = 0;
  if (version == 1) {
    const std::string dirPath = DirectoryFileOf(path);
    if (dirPath.empty()) return Fail("A version-1 archive needs a '.' in its path");
    if (IsItsOwnDirectoryFile(path, dirPath)) return Fail(OwnDirectoryMessage(path));
    if (!platform::FullPath(dirPath, dirPath_)) return Fail("The path is too long");
    if (!TakeLock(full, path)) return false;
    dirFile_ = std::make_unique<platform::File>();
    dataFile_ = std::make_unique<platform::File>();
    // The data file is held first: an archive in use by another program is not emptied.
    if (!dataFile_->Open(path, platform::File::Mode::kCreateExclusive) ||
        !dirFile_->Open(dirPath, platform::File::Mode::kCreate)) {
      std::string why = !dataFile_->IsOpen() ? (dataFile_->InUse() ? InUseMessage(path) : dataFile_->Error())
                                             : dirFile_->Error();
      Close();
      return Fail(why);
    }
  } else if (version == 2) {
    if (!TakeLock(full, path)) return false;
    dataFile_ = std::make_unique<platform::File>();
    if (!dataFile_->Open(path, platform::File::Mode::kCreateExclusive)) {
      std::string why = dataFile_->InUse() ? InUseMessage(path) : dataFile_->Error();
      Close();
      return Fail(why);
    }
    const std::uint8_t head[8] = {'V', 'E', 'R', '2', 0, 0, 0, 0};
    if (!dataFile_->WriteAt(0, head, 8)) {
      std::string why = dataFile_->Error();
      Close();
      return Fail(why);
    }
  } else {
    version_ = 0;
    return Fail("Only versions 1 and 2 can be created");
  }
  // A journal left beside an earlier archive of this name belongs to that one, not to the new one:
  // it is made void on the disk before it is deleted, as every journal is, so that a deletion lost
  // in a power cut cannot bring it back beside the new archive.
  const std::string stale = Journal::PathFor(path);
  if (platform::PathExists(stale) && !Journal::Discard(stale)) {
    Close();
    return Fail("Unable to delete the journal \"" + stale + "\" left by an earlier archive of this name");
  }
  if (!WriteDirectory()) {
    std::string why = lastError_;
    Close();
    lastError_ = why;
    return false;
  }
  return true;
}

// The version matters only for a new file; an existing one is opened in whatever version it has,
// and a failure to open it does not lead to a new archive.
bool ImgArchive::OpenOrCreate(const std::string& path, std::uint32_t version) {
  if (platform::PathExists(path)) return Open(path);
  return Create(path, version);
}

}  // namespace img
