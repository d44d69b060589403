/*
 * Lists a folder, walks a tree and reads sizes and times through the Windows file calls. Paths
 * come in as UTF-8 and are widened once per call; names found go back out as UTF-8. The single
 * listing and the tree walk share one enumeration routine, which lengthens the caller's path
 * string for the search and cuts it back. The walk relies on that: one string grows and shrinks as
 * it goes down and up.
 */
#include "SyncPlatform.h"

#include <windows.h>

namespace modsync::sys {

const std::int64_t kTicksPerSecond = 10000000;
const char kSeparator = '\\';

namespace {

std::wstring Wide(const std::string& text) {
  // The system call fails on a length of 0, so empty text is answered here.
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(std::size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n);
  return out;
}

std::string Utf8(const wchar_t* text) {
  // The length -1 makes the count include the closing zero: "a.txt" gives 6 and a string of 5
  // characters. A count of 1 is an empty name, 0 a failed conversion; both give an empty string.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(std::size_t(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  return out;
}

// Joins the two halves into one count: high 1 and low 0 give 4294967296 ticks, about 429 seconds.
// The count starts in 1601, not in 1970 as on POSIX, so ticks of the two systems cannot be
// compared.
std::int64_t Ticks(const FILETIME& t) {
  return std::int64_t((std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// Calls `item(data)` for each item of the folder (wide path, no pattern) other than "." and "..".
// The basic information in large fetches: the listing itself gives each item's size and time, so
// no file is opened. False when the folder cannot be read.
template <typename Visit>
bool ForEachItem(std::wstring& folder, Visit&& item) {
  const std::size_t length = folder.size();
  if (length == 0 || (folder.back() != L'\\' && folder.back() != L'/')) folder += L'\\';
  folder += L'*';
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileExW(folder.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH);
  // Cut back before the result is looked at, so the caller has its path again on failure too.
  folder.resize(length);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    const wchar_t* name = data.cFileName;
    // In a do-while, continue goes to the condition, so the next item is still fetched.
    if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
    item(data);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return true;
}

bool IsFolder(const WIN32_FIND_DATAW& data) { return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
std::uint64_t Size(const WIN32_FIND_DATAW& data) {
  return (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

struct Walk {
  std::vector<File>& files;
  std::string& unreadable;
  int maxDepth;
  bool ok = true;

  void Failed(const std::string& rel) {
    if (ok) unreadable = rel;
    ok = false;
  }

  // `path`: the folder's wide path, kept as it was on return.
  void Folder(std::wstring& path, const std::string& rel, int depth) {
    // Gathered first and visited after the listing, so that its search handle is closed before
    // going down, however deep the tree is.
    std::vector<std::wstring> folders;
    const bool listed = ForEachItem(path, [&](const WIN32_FIND_DATAW& data) {
      if (IsFolder(data)) {
        // The scanned folder is depth 0: with maxDepth 2 the files of a\b are listed, those of
        // a\b\c are not. The limit also ends a walk through a junction that leads back up.
        if (depth < maxDepth) folders.emplace_back(data.cFileName);
        return;
      }
      files.emplace_back();
      File& file = files.back();
      file.rel = rel.empty() ? Utf8(data.cFileName) : rel + "\\" + Utf8(data.cFileName);
      file.size = Size(data);
      file.time = Ticks(data.ftLastWriteTime);
    });
    if (!listed) Failed(rel);
    const std::size_t length = path.size();
    for (const std::wstring& name : folders) {
      const std::string sub = rel.empty() ? Utf8(name.c_str()) : rel + "\\" + Utf8(name.c_str());
      if (length && path.back() != L'\\' && path.back() != L'/') path += L'\\';
      path += name;
      Folder(path, sub, depth + 1);
      // Without this cut the next sub-folder's name would be added to this one's.
      path.resize(length);
    }
  }
};

}  // namespace

bool ListFolder(const std::string& folder, std::vector<Item>& items) {
  items.clear();
  std::wstring path = Wide(folder);
  return ForEachItem(path, [&](const WIN32_FIND_DATAW& data) {
    Item item;
    item.name = Utf8(data.cFileName);
    item.folder = IsFolder(data);
    if (!item.folder) {
      item.size = Size(data);
      item.time = Ticks(data.ftLastWriteTime);
    }
    items.push_back(std::move(item));
  });
}

bool ScanTree(const std::string& folder, int maxDepth, std::vector<File>& files, std::string& unreadable) {
  unreadable.clear();
  std::wstring path = Wide(folder);
  Walk walk{files, unreadable, maxDepth};
  walk.Folder(path, std::string(), 0);
  return walk.ok;
}

bool Stat(const std::string& path, Item& item) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return false;
  item.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A folder's size is set to 0, but its time is kept, unlike in ListFolder.
  item.size = item.folder ? 0 : (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  item.time = Ticks(data.ftLastWriteTime);
  return true;
}

std::int64_t Now() {
  FILETIME t;
  GetSystemTimeAsFileTime(&t);
  return Ticks(t);
}

}  // namespace modsync::sys
