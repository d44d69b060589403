// POSIX twin of the platform layer.
#include "platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

// An empty result means failure. The cleaning works on the text alone: "/a/b/../c" becomes "/a/c"
// even where b is a symbolic link.
std::string CleanAbsolute(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return std::string();
  std::string out = p.lexically_normal().string();
  // lexically_normal keeps a trailing separator for "dir/"; like the Windows call, keep it.
  return out;
}

// Windows-1252 from 0x80 to 0x9F; the five bytes it leaves free stand for the control characters
// of the same number, as on Windows. Every other byte is the character of its own number.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The lead byte tells how many bytes follow, each carrying six bits: 0x20AC gives 0xE2 (its top
// four bits), 0x82 and 0xAC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string AnsiToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char b : text) {
    // Plain char may be signed; without the cast, bytes from 0x80 on would be negative and miss
    // the table. Byte 0x80 takes entry 0 (0x20AC, three bytes), while 0xE9 is outside the table
    // and becomes 0xC3 0xA9.
    const unsigned char u = static_cast<unsigned char>(b);
    AppendUtf8(out, u >= 0x80 && u <= 0x9F ? kCp1252High[u - 0x80] : char32_t(u));
  }
  return out;
}

bool FullPath(const std::string& path, std::string& full) {
  if (path.empty()) return false;
  std::string out = CleanAbsolute(path);
  // The added 1 is the terminator: 259 bytes pass and 260 fail. `full` is written only on success.
  if (out.empty() || out.size() + 1 > kMaxPath) return false;
  full = out;
  return true;
}

// A path that ends in a slash gives an empty name.
std::string FileNamePart(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

#ifndef IMGARCHIVE_FILES_IN_MEMORY  // the fuzzers' build keeps the archive files in memory instead
std::string FileItselfOf(const std::string& full) {
  // With a null buffer, realpath allocates the result, which must be freed here. It fails for a
  // path that does not exist, and the given path then stands.
  char* real = realpath(full.c_str(), nullptr);
  if (!real) return full;
  std::string itself(real);
  std::free(real);
  return itself.size() + 1 > kMaxPath ? full : itself;
}

bool PathExists(const std::string& path) {
  struct stat st;
  // stat follows links, so a link whose target is gone counts as nothing there.
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

#endif

bool PathFileInfo(const std::string& path, std::uint64_t& length, bool& isFolder) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  length = static_cast<std::uint64_t>(st.st_size);
  isFolder = S_ISDIR(st.st_mode);
  return true;
}

#ifndef IMGARCHIVE_FILES_IN_MEMORY  // the fuzzers' build keeps the archive files in memory instead
bool ReplaceFile(const std::string& from, const std::string& to) {
  return FileWatcher::Watch(FileWatcher::Change::kReplace, nullptr,
                            [&] { return std::rename(from.c_str(), to.c_str()) == 0; });
}

bool RemoveFile(const std::string& path) {
  return FileWatcher::Watch(FileWatcher::Change::kRemove, nullptr, [&] { return unlink(path.c_str()) == 0; });
}

bool FlushFolderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  // "a.img" gives ".", "/a.img" gives "/" (cutting at the slash would leave an empty name) and
  // "/x/a.img" gives "/x".
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = FileWatcher::Watch(FileWatcher::Change::kFolderFlush, nullptr, [&] { return fsync(fd) == 0; });
  ::close(fd);
  return ok;
}

#endif

std::FILE* OpenStream(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool StreamFileInfo(std::FILE* file, std::uint64_t& length, bool& isFolder) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return false;
  length = static_cast<std::uint64_t>(st.st_size);
  isFolder = S_ISDIR(st.st_mode);
  return true;
}

#ifndef IMGARCHIVE_FILES_IN_MEMORY  // the fuzzers' build keeps the archive files in memory instead
// ---- PathLock ----

PathLock::~PathLock() { Release(); }

bool PathLock::Held() const { return fd_ >= 0; }

bool PathLock::Acquire(const std::string& path) {
  // One object holds at most one lock: an earlier one is let go even if the new one cannot be had.
  Release();
  inUse_ = refused_ = notOurs_ = false;
  error_.clear();
  const std::string lockPath = path + ".lock";
  // A holder deletes the file before it lets go: a lock taken on a file that no longer is the one
  // at the path is taken again. Each turn ends at once; the turns end when no holder lets go.
  for (int turn = 0; turn < 100; ++turn) {
    // O_NOFOLLOW makes a symbolic link fail with ELOOP instead of opening its target. O_CLOEXEC
    // matters for the lock too: flock belongs to the open file, so a descriptor inherited by a
    // started program would keep it held after Release.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0 && errno == ELOOP) {
      notOurs_ = true;
      error_ = "\"" + lockPath + "\" is a symbolic link: a file of this program's own was expected there";
      return false;
    }
    if (fd < 0) {
      refused_ = errno == EACCES || errno == EPERM || errno == EROFS;
      error_ = std::string("Unable to make the lock file: ") + std::strerror(errno);
      return false;
    }
    struct stat own;
    // A count of 0 links passes here: a holder has just deleted the file, and the comparison after
    // the lock sends that case round again.
    if (fstat(fd, &own) != 0 || !S_ISREG(own.st_mode) || own.st_nlink > 1) {
      notOurs_ = true;
      error_ = "\"" + lockPath + "\" is not a lock file of this program's own";
      ::close(fd);
      return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // errno is read before close, which may change it.
      inUse_ = errno == EWOULDBLOCK;
      error_ = inUse_ ? "The file is in use by another program" : std::string("Unable to lock file: ") + std::strerror(errno);
      ::close(fd);
      return false;
    }
    struct stat held, named;
    // Suppose A holds the lock and B opens the same file; A deletes it and lets go, and B then
    // locks a file without a name. C could create and lock a new one at the path, and both would
    // hold "the" lock. Comparing device and inode shows B that its file is not the one at the
    // path.
    if (fstat(fd, &held) == 0 && stat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      fd_ = fd;
      path_ = lockPath;
      return true;
    }
    ::close(fd);
  }
  error_ = "Unable to lock file: it keeps being replaced";
  return false;
}

void PathLock::Release() {
  // With nothing held, path_ may name a file that another program has locked since, so it must not
  // be deleted.
  if (fd_ < 0) return;
  // Deleted while still held: whoever opened it meanwhile finds it is no longer the one named.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

// ---- File ----

File::~File() { Close(); }

void File::SetError(const char* what) {
  // Taken first, since building the text may change errno. Callers must come here before making
  // another call that could set it.
  int err = errno;
  if (err == ENOSPC || err == EDQUOT)
    error_ = "Not enough space on disk";
  else if (err == EFBIG)
    error_ = "File too large";
  else
    error_ = std::string(what) + ": " + std::strerror(err);
}

// The checks run from the cheapest refusal to the lock, and nothing that can be refused later is
// emptied early: a side file is emptied after its link check, an exclusive one after its lock.
// Each failure after the open sets the error first and then closes, so IsOpen() is false and
// Error() keeps the cause.
bool File::Open(const std::string& path, Mode mode, bool sideFile) {
  Close();
  inUse_ = writeRefused_ = false;
  int flags = (mode == Mode::kShared ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  // A side file is emptied only once it is known to be one of its own.
  if (mode == Mode::kCreate) flags |= O_CREAT | (sideFile ? 0 : O_TRUNC);
  if (mode == Mode::kCreateExclusive) flags |= O_CREAT;  // emptied once held
  if (sideFile) flags |= O_NOFOLLOW | O_NONBLOCK;
  fd_ = ::open(path.c_str(), flags, 0666);
  if (fd_ < 0) {
    if (sideFile && errno == ELOOP) {
      error_ = "\"" + path + "\" is a symbolic link: a file of this program's own was expected there";
      return false;
    }
    writeRefused_ = mode != Mode::kShared && (errno == EACCES || errno == EPERM || errno == EROFS);
    SetError("Unable to open file");
    return false;
  }
  struct stat st;
  // Opening a folder for reading only succeeds, so kShared needs this check to refuse one.
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    // An fstat that succeeds leaves errno as it was, and SetError builds its text from errno.
    errno = EISDIR;
    SetError("Not a file");
    Close();
    return false;
  }
  if (sideFile && st.st_nlink > 1) {
    error_ = "\"" + path + "\" is linked to another file: a file of this program's own was expected there";
    Close();
    return false;
  }
  if (sideFile && mode == Mode::kCreate && ftruncate(fd_, 0) != 0) {
    SetError("Unable to empty file");
    Close();
    return false;
  }
  if (mode == Mode::kExclusive || mode == Mode::kCreateExclusive || mode == Mode::kShared) {
    if (flock(fd_, (mode == Mode::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
      // Close leaves inUse_ alone, so the caller can still ask InUse() after the failure.
      inUse_ = errno == EWOULDBLOCK;
      SetError(inUse_ ? "The file is in use by another program" : "Unable to lock file");
      Close();
      return false;
    }
    if (mode == Mode::kCreateExclusive && ftruncate(fd_, 0) != 0) {
      SetError("Unable to empty file");
      Close();
      return false;
    }
  }
  return true;
}

void File::SystemClose() {
  // The next Open may be of another file, whose length must be asked afresh.
  lengthKnown_ = false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool File::IsOpen() const { return fd_ >= 0; }

bool File::SystemReadAt(std::uint64_t position, void* buffer, std::size_t length, std::size_t& got) {
  got = 0;
  auto* out = static_cast<char*>(buffer);
  // pread may return fewer bytes than asked before the end of the file, so only 0 ends the loop
  // early. A signal (EINTR) just repeats the call. After an error, `got` still counts what was
  // read.
  while (got < length) {
    ssize_t n = pread(fd_, out + got, length - got, static_cast<off_t>(position + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      SetError("Unable to read file");
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

void File::StartWriteback(std::uint64_t written) {
  constexpr std::uint64_t kStep = std::uint64_t{4} << 20;
  unflushed_ += written;
  // The count starts again from 0, not from the remainder: with writes of 1.5 MiB, the third
  // brings it to 4.5 MiB and triggers the call, and the next round needs three more.
  if (unflushed_ < kStep) return;
  unflushed_ = 0;
#ifdef __linux__
  // Only a start: nothing waits here, and the order of writes on the disk is still Flush's to give.
  sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

bool File::WriteAll(std::uint64_t position, const void* buffer, std::size_t length) {
  std::size_t done = 0;
  auto* in = static_cast<const char*>(buffer);
  while (done < length) {
    // A short write goes on from `done`: if 3000 of 8192 bytes are taken, the next call offers the
    // remaining 5192 at position + 3000.
    ssize_t n = pwrite(fd_, in + done, length - done, static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      SetError("Unable to write file");
      return false;
    }
    // No progress and no error would repeat the loop forever, so it is reported as a full disk.
    if (n == 0) {
      errno = ENOSPC;
      SetError("Unable to write file");
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  StartWriteback(length);
  return true;
}

bool File::CopyRange(File& dest, std::uint64_t position, std::uint64_t target, std::size_t length, std::size_t& copied) {
  copied = 0;
  while (copied < length) {
    // Offsets passed by pointer leave both descriptors' own file positions unmoved; they are
    // worked out anew from `copied` on each turn.
    off_t in = static_cast<off_t>(position + copied), out = static_cast<off_t>(target + copied);
    ssize_t n = copy_file_range(fd_, &in, dest.fd_, &out, length - copied, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The kernel cannot copy between these files. `copied` is kept, so the copy through the
      // buffer goes on from there.
      if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) break;  // copy by hand
      SetError("Unable to copy file data");
      dest.error_ = error_;
      return false;
    }
    if (n == 0) return true;  // end of this file
    copied += static_cast<std::size_t>(n);
    // Counted on the target, whose data has to reach the disk. The copy through the buffer needs
    // no such call, as WriteAll makes it.
    dest.StartWriteback(static_cast<std::uint64_t>(n));
  }
  return CopyThroughBuffer(dest, position, target, length, copied);
}

bool File::SystemLength(std::uint64_t& length) {
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    SetError("Unable to find the file's length");
    return false;
  }
  length = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool File::SystemSetLength(std::uint64_t length) {
  const bool ok = ftruncate(fd_, static_cast<off_t>(length)) == 0;
  if (!ok) {
    SetError("Unable to change the file's length");
    return false;
  }
  return true;
}

bool File::SystemFlush() {
  // When a watcher answers kSkip, fsync is not called and the flush counts as done.
  if (!FileWatcher::Watch(FileWatcher::Change::kFlush, this, [&] { return fsync(fd_) == 0; })) {
    SetError("Unable to flush file");
    return false;
  }
  return true;
}

#endif  // IMGARCHIVE_FILES_IN_MEMORY

}  // namespace platform
