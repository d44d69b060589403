// The operating-system calls of the archive library (and of the programs above it), behind small
// routines: its files, paths and the text of names.
//
// platform_win32.cpp passes them to the Windows API (its wide calls); platform_posix.cpp is its
// twin on Linux. Paths are byte strings on both systems: UTF-8 on Windows, where they reach the
// system as wide text, and the system's own bytes on POSIX. The console's own calls (its terminal,
// the text of scripts, the current folder) are in console/ConsolePlatform.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Longest path the archive code accepts, terminator included (the system's classic limit).
constexpr std::size_t kMaxPath = 260;

// ---- Text ------------------------------------------------------------------------------------

// Text in the ANSI code page (Windows: the system's; POSIX, which has none: Windows-1252) as UTF-8;
// a character that the code page lacks becomes '?'.
std::string AnsiToUtf8(std::string_view text);
// True for text that is valid UTF-8 (ASCII included): no stray, overlong or surrogate sequence.
bool IsValidUtf8(std::string_view text);
#ifdef _WIN32
// Text in a code page (CP_UTF8, CP_ACP) as wide text, and back; a wide character that the code
// page lacks becomes '?'.
std::wstring ToWide(std::string_view text, unsigned codePage);
std::string FromWide(std::wstring_view text, unsigned codePage);
#endif

// ---- Paths ------------------------------------------------------------------------------------

// Absolute form of a path against the current folder (GetFullPathNameW; POSIX: made absolute and
// cleaned of "." and ".." parts, without looking at the disk). False when the result would not
// fit in kMaxPath characters (terminator included; Windows: wide characters).
bool FullPath(const std::string& path, std::string& full);
// The file-name part of a path: what follows the last separator (Windows: "\", "/" or a drive
// colon; POSIX: "/"). The whole path when it has none.
std::string FileNamePart(const std::string& path);
// True when a file or folder exists at the path.
bool PathExists(const std::string& path);
// The file an absolute path names, with the links on the way followed (POSIX: realpath of what
// exists; Windows: the final path of the file opened, through symbolic links, junctions, a drive
// letter that stands for a folder and short names, kept as given where it differs only in case);
// the path itself when nothing is there yet or it cannot be resolved.
std::string FileItselfOf(const std::string& full);

// Puts the file `from` in the place of `to` in one step, replacing it (Windows: MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH; POSIX: rename). Neither file may be open.
bool ReplaceFile(const std::string& from, const std::string& to);
// Deletes a file; false when it could not be deleted.
bool RemoveFile(const std::string& path);
// Asks the system to put the folder entry of a file (its creation, renaming or deletion) on the
// disk (POSIX: fsync of the folder; Windows: FlushFileBuffers on the folder, where the file system
// allows it; where it does not, such as without the right to write the folder, the file system
// records the entry itself and true is returned).
bool FlushFolderOf(const std::string& path);
// The length of the file at a path and whether it is a folder, from its folder entry, without
// opening it. False when the system cannot tell (no such file, among others).
bool PathFileInfo(const std::string& path, std::uint64_t& length, bool& isFolder);

// ---- C streams ------------------------------------------------------------------------------

// Opens a file as a C stream (mode as for fopen); nullptr on failure.
std::FILE* OpenStream(const std::string& path, const char* mode);
// The length of an open C stream's file, and whether it is a folder, from one look at the open
// file. False when the system cannot tell.
bool StreamFileInfo(std::FILE* file, std::uint64_t& length, bool& isFolder);

// ---- Raw files (the archive library's files) ------------------------------------------------

class File;

// One watcher may look on at what the files below do: each read, and each change they make to the
// disk (a write, a copy, a length change, a flush of a file or of a folder's entries, a rename or a
// deletion). The tests set one to count them and to end the process at one of them, as a crash or
// a power cut would; none is set otherwise, and each call then costs the test of a pointer.
class FileWatcher {
 public:
  enum class Change { kWrite, kCopy, kLength, kFlush, kFolderFlush, kReplace, kRemove };
  // What the file layer does with a change once the watcher has seen it.
  enum class Step {
    kDo,    // the change as asked
    kHalf,  // a write: only its first half, reported as failed
    kSkip,  // a flush or a deletion: nothing, reported as done
  };
  // Before a change of `file` (null for a change by path): `length` bytes at `position`; for
  // kLength, the new length in `position`.
  virtual Step Before(Change change, File* file, std::uint64_t position, std::uint64_t length) = 0;
  // After it, whether it succeeded.
  virtual void After(Change change, File* file, bool ok) = 0;
  // A read of `bytes` bytes (a copy counts as one).
  virtual void Read(std::uint64_t bytes) = 0;
  // The file is about to be closed.
  virtual void Closed(File* file) = 0;

  static FileWatcher* Current() { return current_; }
  // Null takes the watcher away.
  static void Set(FileWatcher* watcher) { current_ = watcher; }

  // A change by path (kFolderFlush, kReplace, kRemove) or a flush, made by `call` (true when it
  // succeeded) as the watcher lets it.
  template <typename Call>
  static bool Watch(Change change, File* file, Call call) {
    FileWatcher* w = current_;
    if (!w) return call();
    const bool ok = w->Before(change, file, 0, 0) == Step::kSkip || call();
    w->After(change, file, ok);
    return ok;
  }

 protected:
  ~FileWatcher() = default;
  // The file's bytes and length as the system holds them, read and changed past the watcher (a
  // watcher that puts back what a power cut would lose).
  static bool SystemRead(File& file, std::uint64_t position, void* buffer, std::size_t length, std::size_t& got);
  static bool SystemWrite(File& file, std::uint64_t position, const void* buffer, std::size_t length);
  static bool SystemLength(File& file, std::uint64_t& length);
  static bool SystemSetLength(File& file, std::uint64_t length);

 private:
  static inline FileWatcher* current_ = nullptr;
};

// A file opened for reading and writing as raw bytes, read and written at given positions.
// Every failing call leaves a short text in Error() ("Not enough space on disk" for a full disk).
// A lock that one program at a time holds on a path: the file `<path>.lock` beside it, held
// while the lock is and deleted when it is let go (Windows: opened for this program alone and
// deleted on closing, also when the program ends without letting go; POSIX: flock LOCK_EX, and a
// lock taken on a file that its holder has deleted meanwhile is taken again on the new one). It
// survives the path's file being replaced (a rebuild's rename). Never waits.
class PathLock {
 public:
  PathLock() = default;
  ~PathLock();
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;
  // False when another program holds it (InUse()), or the lock file cannot be made (Refused()
  // when the folder may not be written), with Error() saying why.
  bool Acquire(const std::string& path);
  void Release();
  bool Held() const;
  bool InUse() const { return inUse_; }
  bool Refused() const { return refused_; }
  // Something that is not a lock file of this program's own (a symbolic link, a directory, a file
  // with other names) is in its place: left alone.
  bool NotOurs() const { return notOurs_; }
  const std::string& Error() const { return error_; }

 private:
  bool notOurs_ = false;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  std::string path_;
  std::string error_;
  bool inUse_ = false;
  bool refused_ = false;
};

class File {
  friend class FileWatcher;

 public:
  enum class Mode {
    kExisting,  // open an existing file for reading and writing
    kCreate,    // create the file for reading and writing, emptying an existing one
    // An archive's own file, held against other programs while it is open: kExclusive opens an
    // existing file for reading and writing, and no other program may change it or hold it
    // (POSIX: flock LOCK_EX; Windows: shared for reading only); kCreateExclusive does the same
    // for a new or emptied file (emptied only once it is held); kShared opens an existing file
    // for reading only, and no other program may change it meanwhile (POSIX: flock LOCK_SH;
    // Windows: shared for reading only). None of them waits: when another program holds the
    // file, Open fails at once and InUse() is true.
    kExclusive,
    kCreateExclusive,
    kShared,
  };
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // With `sideFile` (a file this program keeps beside an archive: its journal, its lock, its mod
  // store, a rebuild's temporary file), the path must name a plain file of its own: a symbolic
  // link (or reparse point), a directory or a file with other names (hard links) in its place is
  // refused, never followed, emptied or written.
  bool Open(const std::string& path, Mode mode, bool sideFile = false);
  void Close();
  bool IsOpen() const;
  // Reads up to `length` bytes at `position` into `buffer`; `got` receives the count (fewer at
  // the end of the file). False on a read error.
  bool ReadAt(std::uint64_t position, void* buffer, std::size_t length, std::size_t& got);
  // Writes all `length` bytes at `position`. False when not every byte could be written. With
  // `intoFree` (room that held nothing when the change began), while GatherWrites() is on, the
  // write may be gathered with the ones before it.
  bool WriteAt(std::uint64_t position, const void* buffer, std::size_t length, bool intoFree = false);
  // Copies up to `length` bytes from `position` of this file to `target` of `dest` (in the kernel
  // where the system can); `copied` receives the count (fewer at the end of this file). False on
  // a read or write error.
  bool CopyTo(File& dest, std::uint64_t position, std::uint64_t target, std::size_t length, std::size_t& copied);
  // Length of the file; false on failure.
  bool Length(std::uint64_t& length);
  // Cuts the file or extends it with zeros.
  bool SetLength(std::uint64_t length);
  // Asks the system to put the file's data on the disk.
  bool Flush();
  // From here on, writes that may be gathered (WriteAt's `intoFree`) and follow one another
  // directly are gathered, up to `limit` bytes, and handed to the system as one write when the next
  // write does not follow them, before any other write, before anything else is done with the file
  // (a read, a copy, a change of length, a flush, the close), or here when gathering ends (`limit`
  // 0). A gathered write that then fails makes that call fail (Error() says why). A crash may tear
  // what was gathered anywhere: only writes whose bytes nothing depends on until the next flush
  // (room that holds nothing) are gathered. False when writing what was gathered fails.
  bool GatherWrites(std::size_t limit);
  const std::string& Error() const { return error_; }
  // The last Open failed because another program holds the file.
  bool InUse() const { return inUse_; }
  // The last Open failed because the file or its medium may not be written (read-only file,
  // folder or medium, or no permission to write): the file may still open as kShared.
  bool WriteRefused() const { return writeRefused_; }

 private:
  void SetError(const char* what);
  // Length and SetLength as the system sees them. The file's length is kept once known: every
  // change to it while the file is open goes through this object.
  bool SystemLength(std::uint64_t& length);
  bool SystemSetLength(std::uint64_t length);
  // After a change that reached `end`, or one that failed part-way (the length is then asked again).
  void Reached(std::uint64_t end, bool ok);
  // The system's side of ReadAt, Flush and Close (what is gathered is written first).
  bool SystemReadAt(std::uint64_t position, void* buffer, std::size_t length, std::size_t& got);
  bool SystemFlush();
  void SystemClose();
  // WriteAt as it reaches the system, and the writing of what GatherWrites gathered.
  bool WriteNow(std::uint64_t position, const void* buffer, std::size_t length);
  bool WriteGathered();
  // WriteAt and CopyTo as they reach the system, unwatched.
  bool WriteAll(std::uint64_t position, const void* buffer, std::size_t length);
  bool CopyRange(File& dest, std::uint64_t position, std::uint64_t target, std::size_t length, std::size_t& copied);
  // The copy through a buffer that CopyTo falls back on; goes on from `copied` bytes already done.
  bool CopyThroughBuffer(File& dest, std::uint64_t position, std::uint64_t target, std::size_t length,
                         std::size_t& copied);
#ifndef _WIN32
  // After every few megabytes written, asks the system to start putting them on the disk, so that
  // a later Flush finds little left to wait for.
  void StartWriteback(std::uint64_t written);
#endif
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
  std::uint64_t unflushed_ = 0;  // bytes written since the disk was last asked to start on them
#endif
  std::string error_;
  std::vector<std::uint8_t> gathered_;  // writes gathered, from gatheredAt_ on
  std::uint64_t gatheredAt_ = 0;
  std::size_t gatherLimit_ = 0;
  std::uint64_t length_ = 0;
  bool lengthKnown_ = false;
  bool inUse_ = false;
  bool writeRefused_ = false;
};

}  // namespace platform
