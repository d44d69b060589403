// The operating-system calls of the archive console and its library, behind small routines.
//
// platform_win32.cpp passes them to the Windows API (its wide calls); platform_posix.cpp is its
// twin on Linux. Paths are byte strings on both systems: UTF-8 on Windows, where they reach the
// system as wide text, and the system's own bytes on POSIX. The console turns the text of a script
// (UTF-8 or the ANSI code page) into such paths with PathFromText.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Longest path the archive code accepts, terminator included (the system's classic limit).
constexpr std::size_t kMaxPath = 260;

// ---- Console --------------------------------------------------------------------------------

// Sets the console window's title. POSIX: an xterm title sequence, only when standard output is
// a terminal.
void SetConsoleTitle(const std::string& title);

// Sets the console's text attribute (Windows: SetConsoleTextAttribute on the standard output
// handle). POSIX: the matching terminal colour sequence, only when standard output is a terminal;
// 0x0C is bright red on black. Flushes standard output first so that earlier text keeps its colour.
void SetTextAttribute(std::uint16_t attribute);

// True when standard error is a terminal (Windows: a console), not a file or a pipe.
bool StandardErrorIsTerminal();
// The same for standard output.
bool StandardOutputIsTerminal();

// Ctrl-C during a long command. While catching is on, Ctrl-C (POSIX: SIGINT; Windows: the console's
// Ctrl-C and Ctrl-Break events) no longer ends the process: it only sets the flag that
// Interrupted() reads, and any further Ctrl-C sets it again. Turning catching off gives Ctrl-C its
// usual effect back, unless the flag is set: the process has been asked to stop, and a later
// Ctrl-C must not cut short what it still does to stop cleanly.
void CatchInterrupts(bool on);
bool Interrupted();
// Sets the flag as Ctrl-C does (tests).
void RaiseInterrupt();

// Writes text to standard output. A terminal (Windows: a console) shows its characters: `utf8`
// tells whether the text is UTF-8 or in the ANSI code page (text that is not valid UTF-8 is taken
// in the ANSI code page either way). A file or a pipe gets the bytes as they are.
void WriteOutput(std::string_view text, bool utf8);

// Windows: when standard input is a console, reads one typed line from it as UTF-8, without its
// line break, and returns true (`ended` tells that the input has ended). False when standard input
// is no console (always on POSIX): the caller reads the bytes itself.
bool ReadConsoleLine(std::string& line, bool& ended);

// ---- Text and paths ---------------------------------------------------------------------------

// Text in the ANSI code page (Windows: the system's; POSIX, which has none: Windows-1252) as
// UTF-8, and back; a character that the code page lacks becomes '?'.
std::string AnsiToUtf8(std::string_view text);
std::string Utf8ToAnsi(std::string_view text);
// True for text that is valid UTF-8 (ASCII included): no stray, overlong or surrogate sequence.
bool IsValidUtf8(std::string_view text);
// True where the system's own byte text is UTF-8 (POSIX); false where it is the ANSI code page
// (Windows' narrow calls, and with them the scripts written before UTF-8).
bool SystemTextIsUtf8();
// A path as a script or the user wrote it, `utf8` or in the ANSI code page, in the form the calls
// below take. Windows: text that is not valid UTF-8 is taken in the ANSI code page either way.
// POSIX: UTF-8 text passes byte for byte, and a backslash separates folders, as on Windows, so
// one script serves both systems.
std::string PathFromText(std::string_view text, bool utf8);
// A path (or a file name) of the calls below as text in the given encoding.
std::string TextFromPath(std::string_view path, bool utf8);

// ---- Native paths (the script's path and the base folder) -----------------------------------

// The system's own path text: std::wstring on Windows (the wide entry point), std::string on POSIX.
#ifdef _WIN32
using NativePath = std::wstring;
#else
using NativePath = std::string;
#endif

// The process's current folder; empty on failure.
NativePath GetCurrentFolderNative();
// Makes a folder current; false on failure.
bool SetCurrentFolderNative(const NativePath& folder);
// Absolute form of a path against the current folder (GetFullPathNameW; POSIX: made absolute and
// cleaned of "." and ".." parts). False when the result would not fit in kMaxPath characters.
bool FullPathNative(const NativePath& path, NativePath& full);
// Length of the folder part of a path including its last separator (0 when there is none).
std::size_t FolderPartLength(const NativePath& path);
// Narrow form of a native path (UTF-8 on Windows), for messages and for the byte-string calls.
std::string NativeToBytes(const NativePath& path);

// ---- Byte-string paths ----------------------------------------------------------------------

// The process's current folder; empty on failure.
std::string GetCurrentFolder();
// Makes a folder current; false on failure.
bool SetCurrentFolder(const std::string& folder);
// Creates a folder and every missing parent (Windows: SHCreateDirectoryExW). True when the folder
// was created; false when it existed already or could not be made.
bool CreateFolderWithParents(const std::string& folder);
// Absolute form of a path against the current folder (GetFullPathNameW; POSIX: made absolute and
// cleaned of "." and ".." parts, without looking at the disk). False when the result would not
// fit in kMaxPath characters (terminator included; Windows: wide characters).
bool FullPath(const std::string& path, std::string& full);
// The file-name part of a path: what follows the last separator (Windows: "\", "/" or a drive
// colon; POSIX: "/"). The whole path when it has none.
std::string FileNamePart(const std::string& path);
// True when a file or folder exists at the path.
bool PathExists(const std::string& path);
// The file an absolute path names, with the symbolic links in it followed (POSIX: realpath of what
// exists); the path itself when nothing is there yet or it cannot be resolved. Windows: the path
// itself.
std::string FileItselfOf(const std::string& full);

struct FolderItem {
  std::string name;
  bool isFolder = false;
};
// Lists the items that match a pattern whose last part is "*" (as "*" or "folder/*"), in the
// order the system returns them, "." and ".." included when the system returns them. False when
// the folder cannot be read.
bool ListFolder(const std::string& pattern, std::vector<FolderItem>& items);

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
// Opens a file as a C stream (mode as for fopen); nullptr on failure.
std::FILE* OpenStream(const std::string& path, const char* mode);

// ---- C streams ------------------------------------------------------------------------------

// The length of an open C stream's file, and whether it is a folder, from one look at the open
// file. False when the system cannot tell.
bool StreamFileInfo(std::FILE* file, std::uint64_t& length, bool& isFolder);
// 64-bit seek and tell of a C stream (origin as for fseek). Seek returns false on failure; Tell
// returns -1 on failure.
bool SeekFile(std::FILE* file, std::int64_t offset, int origin);
std::int64_t TellFile(std::FILE* file);
// Sets the length of a C stream's file (cutting it or extending it with zeros), after flushing it.
bool SetFileLength(std::FILE* file, std::uint64_t length);
// Flushes a C stream and asks the system to put its data on the disk.
bool FlushToDisk(std::FILE* file);

// ---- Crash switch for tests ----------------------------------------------------------------

// Every change to the disk that the archive code makes (a write, a length change, a flush, a copy,
// a rename or a deletion) is counted. A test arms the switch to end the process at the k-th of
// them, as a crash or a power cut would: after the change is done, or half-way through it (a write
// of only its first half; the other kinds not done at all). Off (k = 0) unless a test arms it.
namespace crash {
constexpr int kExitCode = 86;
void Arm(std::uint64_t k, bool halfway);
std::uint64_t Count();
// Called by each change before it is made: true when the change is to be made halfway and the
// process then ended (the caller does its half and calls End()); ends the process at once for the
// other kinds when halfway. After the change, the caller calls After().
bool Before(bool canTear);
void After();
[[noreturn]] void End();
// Tests of a power cut that loses a deletion: RemoveFile reports success and leaves the file, as a
// deletion that never reached the disk would. Off unless a test turns it on.
void LoseDeletions(bool on);
bool DeletionsLost();
// Tests of a power cut that loses what was not flushed: the writes, copies and length changes of
// each file since its last Flush are undone when the switch ends the process, as a disk that lost
// its cache would (a file closed meanwhile keeps them). Off unless a test turns it on.
void LoseUnflushed(bool on);
bool UnflushedLost();
void Remember(const void* file, std::function<void()> undo);
void Flushed(const void* file);
// Tests that check no crash behaviour may turn off the system's flushes to the disk, which cost
// tens of milliseconds each on some disks; the flushes are still counted. On unless turned off.
void SetDiskFlushes(bool on);
bool DiskFlushes();
// Flushes to the disk (of files and of folders) asked for so far, counted whether or not the
// system is asked to make them: tests of how often a command waits for the disk read it.
void CountFlush();
std::uint64_t Flushes();
// Tests of a second program during a rebuild's swap: called by ReplaceFile just before it puts a
// file in another's place (false) and just after (true). Off (empty) unless a test sets it.
void SetReplaceHook(std::function<void(bool after)> hook);
void RunReplaceHook(bool after);
}  // namespace crash

// ---- Raw files (the archive library's files) ------------------------------------------------

// Reads that File objects have asked of the system so far (ReadAt calls and copies), and their
// bytes: tests of how much a command reads back read them.
std::uint64_t FileReads();
std::uint64_t FileReadBytes();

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
  // For crash::LoseUnflushed: how to undo a change of [position, position + length), or of the length.
  void RememberUnflushed(std::uint64_t position, std::uint64_t length);
  // The system's side of ReadAt, Flush and Close (what is gathered is written first).
  bool SystemReadAt(std::uint64_t position, void* buffer, std::size_t length, std::size_t& got);
  bool SystemFlush();
  void SystemClose();
  // WriteAt as it reaches the system, and the writing of what GatherWrites gathered.
  bool WriteNow(std::uint64_t position, const void* buffer, std::size_t length);
  bool WriteGathered();
  // WriteAt and CopyTo without the crash switch.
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
