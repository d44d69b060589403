#include "SyncPlatform.h"

#include <windows.h>

namespace modsync::sys {

const std::int64_t kTicksPerSecond = 10000000;
const char kSeparator = '\\';

namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(std::size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n);
  return out;
}

std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(std::size_t(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  return out;
}

std::int64_t Ticks(const FILETIME& t) {
  return std::int64_t((std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

}  // namespace

bool ListFolder(const std::string& folder, std::vector<Item>& items) {
  items.clear();
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileExW(Wide(folder + "\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                       nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    Item item;
    item.name = Utf8(data.cFileName);
    item.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    item.size = item.folder ? 0 : (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    item.time = Ticks(data.ftLastWriteTime);
    items.push_back(std::move(item));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return true;
}

bool Stat(const std::string& path, Item& item) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return false;
  item.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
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
