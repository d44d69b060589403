// Windows platform layer: byte-string paths are UTF-8 and reach the system through its wide calls.
#include "platform.h"

#include <windows.h>
#include <shlobj.h>

#include <io.h>
#include <algorithm>
#include <sys/stat.h>
#include <sys/types.h>

// Two of this layer's names are also macros of the Windows headers.
#undef SetConsoleTitle
#undef ReplaceFile

namespace platform {

void SetConsoleTitle(const std::string& title) { SetConsoleTitleA(title.c_str()); }

void SetTextAttribute(std::uint16_t attribute) {
  std::fflush(stdout);
  SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), attribute);
}

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

namespace {

volatile LONG g_interrupted = 0;
bool g_catching = false;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&g_interrupted, 1);
  return TRUE;
}

}  // namespace

void CatchInterrupts(bool on) {
  if (on == g_catching || (!on && g_interrupted)) return;
  if (!SetConsoleCtrlHandler(OnConsoleEvent, on ? TRUE : FALSE)) return;
  g_catching = on;
}

bool Interrupted() { return InterlockedCompareExchange(&g_interrupted, 0, 0) != 0; }

void RaiseInterrupt() { InterlockedExchange(&g_interrupted, 1); }

namespace {

// Text in a code page (CP_UTF8, CP_ACP) as wide text, and back; a wide character that the code
// page lacks becomes '?'.
std::wstring ToWide(std::string_view text, UINT codePage) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string FromWide(std::wstring_view text, UINT codePage) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                        nullptr);
  return out;
}

// A byte-string path (UTF-8) for the wide calls.
std::wstring Wide(const std::string& path) { return ToWide(path, CP_UTF8); }
std::string Utf8(std::wstring_view text) { return FromWide(text, CP_UTF8); }

}  // namespace

void WriteOutput(std::string_view text, bool utf8) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  static const bool console = GetConsoleMode(out, &mode) != 0;
  if (!console) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return;
  }
  // A console shows wide text whatever its code page.
  std::fflush(stdout);
  const std::wstring wide = ToWide(text, utf8 && IsValidUtf8(text) ? CP_UTF8 : CP_ACP);
  std::size_t done = 0;
  while (done < wide.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
    if (!WriteConsoleW(out, wide.data() + done, chunk, &written, nullptr) || written == 0) break;
    done += written;
  }
}

bool ReadConsoleLine(std::string& line, bool& ended) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(in, &mode) == 0) return false;
  line.clear();
  ended = false;
  std::wstring typed;
  for (;;) {
    wchar_t buffer[256];
    DWORD got = 0;
    if (!ReadConsoleW(in, buffer, 256, &got, nullptr) || got == 0) {
      ended = true;
      break;
    }
    typed.append(buffer, got);
    if (typed.back() == L'\n') break;
  }
  // Ctrl+Z at the start of a line ends the input, as it does for a console's byte stream.
  if (!typed.empty() && typed[0] == L'\x1A') {
    ended = true;
    typed.clear();
  }
  while (!typed.empty() && (typed.back() == L'\n' || typed.back() == L'\r')) typed.pop_back();
  line = Utf8(typed);
  return true;
}

std::string AnsiToUtf8(std::string_view text) { return Utf8(ToWide(text, CP_ACP)); }
std::string Utf8ToAnsi(std::string_view text) { return FromWide(ToWide(text, CP_UTF8), CP_ACP); }
bool SystemTextIsUtf8() { return GetACP() == CP_UTF8; }

NativePath GetCurrentFolderNative() {
  wchar_t buffer[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, buffer);
  if (n == 0 || n >= MAX_PATH) return NativePath();
  return NativePath(buffer, n);
}

bool SetCurrentFolderNative(const NativePath& folder) {
  return !folder.empty() && SetCurrentDirectoryW(folder.c_str()) != 0;
}

bool FullPathNative(const NativePath& path, NativePath& full) {
  if (path.empty()) return false;
  wchar_t buffer[MAX_PATH];
  DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, buffer, nullptr);
  if (n == 0 || n >= MAX_PATH) return false;
  full.assign(buffer, n);
  return true;
}

std::size_t FolderPartLength(const NativePath& path) {
  std::size_t sep = path.find_last_of(L"\\/:");
  return sep == NativePath::npos ? 0 : sep + 1;
}

std::string NativeToBytes(const NativePath& path) { return Utf8(path); }

std::string GetCurrentFolder() { return Utf8(GetCurrentFolderNative()); }

bool SetCurrentFolder(const std::string& folder) { return !folder.empty() && SetCurrentFolderNative(Wide(folder)); }

bool CreateFolderWithParents(const std::string& folder) {
  return !folder.empty() && SHCreateDirectoryExW(nullptr, Wide(folder).c_str(), nullptr) == ERROR_SUCCESS;
}

bool FullPath(const std::string& path, std::string& full) {
  NativePath wide;
  if (path.empty() || !FullPathNative(Wide(path), wide)) return false;
  full = Utf8(wide);
  return true;
}

std::string FileItselfOf(const std::string& full) { return full; }

std::string FileNamePart(const std::string& path) {
  std::size_t sep = path.find_last_of("\\/:");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

bool PathExists(const std::string& path) {
  return !path.empty() && GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool PathFileInfo(const std::string& path, std::uint64_t& length, bool& isFolder) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path.empty() || !GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return false;
  length = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

bool ListFolder(const std::string& pattern, std::vector<FolderItem>& items) {
  items.clear();
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(Wide(pattern).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    FolderItem item;
    item.name = Utf8(data.cFileName);
    item.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    items.push_back(std::move(item));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return true;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  crash::RunReplaceHook(false);
  crash::Before(false);
  bool ok = MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  crash::After();
  crash::RunReplaceHook(true);
  return ok;
}

bool RemoveFile(const std::string& path) {
  crash::Before(false);
  bool ok = crash::DeletionsLost() || DeleteFileW(Wide(path).c_str()) != 0;
  crash::After();
  return ok;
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
  crash::Before(false);
  crash::CountFlush();
  bool ok = !crash::DiskFlushes() || FlushFileBuffers(h);
  if (!ok) {
    const DWORD err = GetLastError();  // file systems that do not flush folders say so thus
    ok = err == ERROR_INVALID_FUNCTION || err == ERROR_ACCESS_DENIED || err == ERROR_INVALID_PARAMETER ||
         err == ERROR_NOT_SUPPORTED;
  }
  crash::After();
  CloseHandle(h);
  return ok;
}

std::FILE* OpenStream(const std::string& path, const char* mode) {
  return _wfopen(Wide(path).c_str(), ToWide(mode, CP_UTF8).c_str());
}

bool StreamFileInfo(std::FILE* file, std::uint64_t& length, bool& isFolder) {
  struct _stat64 st;
  if (_fstat64(_fileno(file), &st) != 0) return false;
  length = static_cast<std::uint64_t>(st.st_size);
  isFolder = (st.st_mode & _S_IFDIR) != 0;
  return true;
}

bool SeekFile(std::FILE* file, std::int64_t offset, int origin) {
  return _fseeki64(file, offset, origin) == 0;
}

std::int64_t TellFile(std::FILE* file) { return _ftelli64(file); }

bool SetFileLength(std::FILE* file, std::uint64_t length) {
  if (std::fflush(file) != 0) return false;
  return _chsize_s(_fileno(file), static_cast<long long>(length)) == 0;
}

bool FlushToDisk(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  return _commit(_fileno(file)) == 0;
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
  DWORD err = GetLastError();
  if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL) {
    error_ = "Not enough space on disk";
    return;
  }
  wchar_t text[256] = {0};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err,
                           0, text, sizeof text / sizeof text[0], nullptr);
  while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L'.')) text[--n] = 0;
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
  crash::Flushed(this);
  lengthKnown_ = false;
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

bool File::IsOpen() const { return handle_ != nullptr; }

// Where one ReadFile or WriteFile call starts, and how much it takes at most (1 GiB at a time).
static OVERLAPPED OverlappedAt(std::uint64_t at) {
  OVERLAPPED ov = {};
  ov.Offset = static_cast<DWORD>(at);
  ov.OffsetHigh = static_cast<DWORD>(at >> 32);
  return ov;
}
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
  const bool ok = SetFileInformationByHandle(static_cast<HANDLE>(handle_), FileEndOfFileInfo, &info, sizeof info);
  if (!ok) {
    SetError("Unable to change the file's length");
    return false;
  }
  return true;
}

bool File::SystemFlush() {
  crash::Before(false);
  crash::CountFlush();
  const bool ok = !crash::DiskFlushes() || FlushFileBuffers(static_cast<HANDLE>(handle_));
  if (ok) crash::Flushed(this);
  crash::After();
  if (!ok) {
    SetError("Unable to flush file");
    return false;
  }
  return true;
}

}  // namespace platform
