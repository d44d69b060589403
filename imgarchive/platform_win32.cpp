// Windows platform layer: byte-string paths are UTF-8 and reach the system through its wide calls.
#include "platform.h"

#include <windows.h>

#include <io.h>
#include <algorithm>
#include <sys/stat.h>
#include <sys/types.h>

// One of this layer's names is also a macro of the Windows headers.
#undef ReplaceFile

namespace platform {

std::wstring ToWide(std::string_view text, unsigned codePage) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string FromWide(std::wstring_view text, unsigned codePage) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                        nullptr);
  return out;
}

namespace {

// A byte-string path (UTF-8) for the wide calls.
std::wstring Wide(const std::string& path) { return ToWide(path, CP_UTF8); }
std::string Utf8(std::wstring_view text) { return FromWide(text, CP_UTF8); }

}  // namespace

std::string AnsiToUtf8(std::string_view text) { return Utf8(ToWide(text, CP_ACP)); }

bool FullPath(const std::string& path, std::string& full) {
  if (path.empty()) return false;
  wchar_t buffer[MAX_PATH];
  DWORD n = GetFullPathNameW(Wide(path).c_str(), MAX_PATH, buffer, nullptr);
  if (n == 0 || n >= MAX_PATH) return false;
  full = Utf8(std::wstring_view(buffer, n));
  return true;
}

std::string FileItselfOf(const std::string& full) {
  // The system names the file behind an open handle with every link on the way followed: a
  // symbolic link to it, a junction or a linked folder, a drive letter that stands for a folder,
  // a short (8.3) name. Opened for no access, the file may be held by another program meanwhile.
  HANDLE h = CreateFileW(Wide(full).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return full;
  std::wstring named(MAX_PATH + 16, L'\0');
  auto ask = [&] {
    return GetFinalPathNameByHandleW(h, &named[0], static_cast<DWORD>(named.size()),
                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  };
  DWORD n = ask();
  if (n >= named.size()) {  // too small: n is the size needed
    named.assign(n + 1, L'\0');
    n = ask();
  }
  CloseHandle(h);
  if (n == 0 || n >= named.size()) return full;
  named.resize(n);
  // "\\?\C:\..." and "\\?\UNC\server\share\..." as the paths people write.
  if (named.compare(0, 8, L"\\\\?\\UNC\\") == 0)
    named.replace(0, 8, L"\\\\");
  else if (named.compare(0, 4, L"\\\\?\\") == 0)
    named.erase(0, 4);
  if (named.size() + 1 > kMaxPath) return full;
  // The same path written in other letter cases is the path given.
  const std::wstring given = Wide(full);
  if (CompareStringOrdinal(given.data(), static_cast<int>(given.size()), named.data(), static_cast<int>(named.size()),
                           TRUE) == CSTR_EQUAL)
    return full;
  return Utf8(named);
}

std::string FileNamePart(const std::string& path) {
  // Searching bytes is sound in UTF-8: every byte of a multi-byte character is 0x80 or higher and
  // cannot be mistaken for a separator.
  std::size_t sep = path.find_last_of("\\/:");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

bool PathExists(const std::string& path) {
  return !path.empty() && GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool PathFileInfo(const std::string& path, std::uint64_t& length, bool& isFolder) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path.empty() || !GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return false;
  // The cast comes before the shift, as a 32-bit value cannot be shifted by 32. High 1 and low 5
  // give 4294967301.
  length = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  return FileWatcher::Watch(FileWatcher::Change::kReplace, nullptr, [&] {
    return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  });
}

bool RemoveFile(const std::string& path) {
  return FileWatcher::Watch(FileWatcher::Change::kRemove, nullptr,
                            [&] { return DeleteFileW(Wide(path).c_str()) != 0; });
}

bool FlushFolderOf(const std::string& path) {
  const std::size_t sep = path.find_last_of("\\/");
  std::string folder = sep == std::string::npos ? "." : path.substr(0, sep);
  if (folder.empty() || folder.back() == ':') folder = path.substr(0, sep + 1);  // a drive's root
  // A folder's entries reach the disk with FlushFileBuffers on a handle of the folder opened for
  // writing. Where the file system or the user's rights refuse such a handle, the file system
  // records the entries itself.
  HANDLE h = CreateFileW(Wide(folder).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;
  const bool ok = FileWatcher::Watch(FileWatcher::Change::kFolderFlush, nullptr, [&] {
    if (FlushFileBuffers(h)) return true;
    const DWORD err = GetLastError();  // file systems that do not flush folders say so thus
    return err == ERROR_INVALID_FUNCTION || err == ERROR_ACCESS_DENIED || err == ERROR_INVALID_PARAMETER ||
           err == ERROR_NOT_SUPPORTED;
  });
  CloseHandle(h);
  return ok;
}

std::FILE* OpenStream(const std::string& path, const char* mode) {
  return _wfopen(Wide(path).c_str(), ToWide(mode, CP_UTF8).c_str());
}

bool StreamFileInfo(std::FILE* file, std::uint64_t& length, bool& isFolder) {
  struct _stat64 st;
  if (_fstat64(_fileno(file), &st) != 0) return false;
  // The length is the system's, so bytes still in the stream's buffer are not in it.
  length = static_cast<std::uint64_t>(st.st_size);
  isFolder = (st.st_mode & _S_IFDIR) != 0;
  return true;
}

// ---- PathLock ----

PathLock::~PathLock() { Release(); }

bool PathLock::Held() const { return handle_ != nullptr; }

bool PathLock::Acquire(const std::string& path) {
  Release();
  inUse_ = refused_ = notOurs_ = false;
  error_.clear();
  const std::string lockPath = path + ".lock";
  // Shared with nobody, and deleted by the system when the last handle closes (also when the
  // program ends without closing it).
  // A link in its place is opened (and deleted) as itself, never followed.
  HANDLE h = CreateFileW(Wide(lockPath).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    inUse_ = err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
    refused_ = err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT;
    error_ = inUse_ ? "The file is in use by another program" : "Unable to make the lock file";
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 || info.nNumberOfLinks > 1) {
    CloseHandle(h);
    notOurs_ = true;
    error_ = "\"" + lockPath + "\" is not a lock file of this program's own";
    return false;
  }
  handle_ = h;
  path_ = lockPath;
  return true;
}

void PathLock::Release() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

// ---- File ----

File::~File() { Close(); }

void File::SetError(const char* what) {
  // Read before anything else, because later system calls can replace the error code.
  DWORD err = GetLastError();
  if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL) {
    error_ = "Not enough space on disk";
    return;
  }
  wchar_t text[256] = {0};
  // No arguments are passed, so inserts such as %1 must stay as text instead of being filled in.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err,
                           0, text, sizeof text / sizeof text[0], nullptr);
  while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L'.')) text[--n] = 0;
  // Error 5 on an English system gives "Unable to open file: Access is denied", its full stop and
  // line end trimmed above. With no system message, what stands alone.
  error_ = std::string(what) + (n ? ": " + Utf8(std::wstring_view(text, n)) : std::string());
}

bool File::Open(const std::string& path, Mode mode, bool sideFile) {
  Close();
  inUse_ = writeRefused_ = false;
  const bool held = mode == Mode::kExclusive || mode == Mode::kCreateExclusive || mode == Mode::kShared;
  const DWORD access = mode == Mode::kShared ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  // A held file is shared for reading only: no other program may write it meanwhile, and one that
  // asks to (another img-console among them) is refused at once.
  const DWORD share = held ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
  const bool create = mode == Mode::kCreate || mode == Mode::kCreateExclusive;
  // A side file is opened as the link it may be, and emptied only once it is known to be its own.
  const DWORD disposition = create ? (sideFile ? OPEN_ALWAYS : CREATE_ALWAYS) : OPEN_EXISTING;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (sideFile ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = CreateFileW(Wide(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    inUse_ = err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
    writeRefused_ = mode != Mode::kShared && (err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT);
    if (inUse_) {
      error_ = "The file is in use by another program";
      return false;
    }
    SetError("Unable to open file");
    return false;
  }
  if (sideFile) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        info.nNumberOfLinks > 1) {
      CloseHandle(h);
      error_ = "\"" + path + "\" is a link or not a plain file: a file of this program's own was expected there";
      return false;
    }
    if (create) {
      LARGE_INTEGER zero;
      zero.QuadPart = 0;
      if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
        CloseHandle(h);
        SetError("Unable to empty file");
        return false;
      }
    }
  }
  handle_ = h;
  return true;
}

void File::SystemClose() {
  lengthKnown_ = false;
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

bool File::IsOpen() const { return handle_ != nullptr; }

// Where one ReadFile or WriteFile call starts, and how much it takes at most (1 GiB at a time).
static OVERLAPPED OverlappedAt(std::uint64_t at) {
  OVERLAPPED ov = {};
  // The 64-bit position is split in two: 5 GiB is 0x140000000, so Offset is 0x40000000 and
  // OffsetHigh is 1.
  ov.Offset = static_cast<DWORD>(at);
  ov.OffsetHigh = static_cast<DWORD>(at >> 32);
  return ov;
}
// The system calls take a 32-bit count, so a larger size_t must be cut down before the cast; 3 GiB
// takes at least three calls.
static DWORD ChunkOf(std::size_t rest) { return static_cast<DWORD>(rest > 0x40000000 ? 0x40000000 : rest); }

bool File::SystemReadAt(std::uint64_t position, void* buffer, std::size_t length, std::size_t& got) {
  got = 0;
  auto* out = static_cast<char*>(buffer);
  while (got < length) {
    OVERLAPPED ov = OverlappedAt(position + got);
    DWORD chunk = ChunkOf(length - got);
    DWORD n = 0;
    if (!ReadFile(static_cast<HANDLE>(handle_), out + got, chunk, &n, &ov)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      SetError("Unable to read file");
      return false;
    }
    if (n == 0) break;
    got += n;
  }
  return true;
}

bool File::WriteAll(std::uint64_t position, const void* buffer, std::size_t length) {
  std::size_t done = 0;
  auto* in = static_cast<const char*>(buffer);
  while (done < length) {
    OVERLAPPED ov = OverlappedAt(position + done);
    DWORD chunk = ChunkOf(length - done);
    DWORD n = 0;
    // Unlike a read, a write has no short success: zero bytes written is an error too. Earlier
    // chunks stay in the file when a later one fails.
    if (!WriteFile(static_cast<HANDLE>(handle_), in + done, chunk, &n, &ov) || n == 0) {
      SetError("Unable to write file");
      return false;
    }
    done += n;
  }
  return true;
}

bool File::CopyRange(File& dest, std::uint64_t position, std::uint64_t target, std::size_t length, std::size_t& copied) {
  copied = 0;
  return CopyThroughBuffer(dest, position, target, length, copied);
}

bool File::SystemLength(std::uint64_t& length) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(static_cast<HANDLE>(handle_), &size)) {
    SetError("Unable to find the file's length");
    return false;
  }
  length = static_cast<std::uint64_t>(size.QuadPart);
  return true;
}

bool File::SystemSetLength(std::uint64_t length) {
  FILE_END_OF_FILE_INFO info;
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  // Sets the end of the file directly, without moving the file pointer as SetEndOfFile would
  // require.
  const bool ok = SetFileInformationByHandle(static_cast<HANDLE>(handle_), FileEndOfFileInfo, &info, sizeof info);
  if (!ok) {
    SetError("Unable to change the file's length");
    return false;
  }
  return true;
}

bool File::SystemFlush() {
  if (!FileWatcher::Watch(FileWatcher::Change::kFlush, this,
                          [&] { return FlushFileBuffers(static_cast<HANDLE>(handle_)) != 0; })) {
    SetError("Unable to flush file");
    return false;
  }
  return true;
}

}  // namespace platform
