// The archive library's files kept in memory, for the fuzzers: the same File calls and file-name
// calls as platform_posix.cpp, which is compiled with IMGARCHIVE_FILES_IN_MEMORY beside this file
// for everything else (folders, paths, C streams). Creating, renaming and deleting real files is
// what held the fuzzers to a few hundred runs a second; here a run touches no disk.
//
// The rules follow POSIX where the library relies on them: an open file keeps its bytes when its
// name is removed or replaced, a rename replaces the target in one step, and reads past the end
// return fewer bytes. A file may not grow past kMemoryFileLimit: such a write or length change
// fails as a full disk does, which keeps a fuzz input that asks for a huge file from exhausting
// the fuzzer's memory.
#include "platform_memory.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace platform {

namespace {

using Bytes = std::vector<std::uint8_t>;

std::map<std::string, std::shared_ptr<Bytes>>& Store() {
  static std::map<std::string, std::shared_ptr<Bytes>> store;
  return store;
}

// Open files by number; a closed slot is empty and used again.
std::vector<std::shared_ptr<Bytes>>& Handles() {
  static std::vector<std::shared_ptr<Bytes>> handles;
  return handles;
}

Bytes* BytesOf(int fd) {
  auto& handles = Handles();
  return fd >= 0 && static_cast<std::size_t>(fd) < handles.size() ? handles[fd].get() : nullptr;
}

bool Fits(std::uint64_t end) { return end <= memory::kMemoryFileLimit; }

}  // namespace

namespace memory {

void Clear() { Store().clear(); }

std::map<std::string, std::vector<std::uint8_t>> Snapshot() {
  std::map<std::string, std::vector<std::uint8_t>> out;
  for (const auto& [name, bytes] : Store()) out[name] = *bytes;
  return out;
}

void Restore(const std::map<std::string, std::vector<std::uint8_t>>& files) {
  Store().clear();
  for (const auto& [name, bytes] : files) Store()[name] = std::make_shared<Bytes>(bytes);
}

void Put(const std::string& path, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  Store()[path] = std::make_shared<Bytes>(p, p + size);
}

bool Get(const std::string& path, std::vector<std::uint8_t>& bytes) {
  auto it = Store().find(path);
  if (it == Store().end()) return false;
  bytes = *it->second;
  return true;
}

}  // namespace memory

bool PathExists(const std::string& path) { return Store().count(path) != 0; }
std::string FileItselfOf(const std::string& full) { return full; }

// The fuzzers run one archive at a time: the lock is always free.
PathLock::~PathLock() { Release(); }
bool PathLock::Held() const { return fd_ >= 0; }
bool PathLock::Acquire(const std::string& path) {
  path_ = path;
  fd_ = 0;
  return true;
}
void PathLock::Release() { fd_ = -1; }

bool ReplaceFile(const std::string& from, const std::string& to) {
  return FileWatcher::Watch(FileWatcher::Change::kReplace, nullptr, [&] {
    auto& store = Store();
    auto it = store.find(from);
    if (it == store.end()) return false;
    std::shared_ptr<Bytes> bytes = it->second;
    store.erase(it);
    store[to] = std::move(bytes);
    return true;
  });
}

bool RemoveFile(const std::string& path) {
  return FileWatcher::Watch(FileWatcher::Change::kRemove, nullptr, [&] { return Store().erase(path) != 0; });
}

bool FlushFolderOf(const std::string&) {
  return FileWatcher::Watch(FileWatcher::Change::kFolderFlush, nullptr, [] { return true; });
}

// ---- File ----

File::~File() { Close(); }

void File::SetError(const char* what) { error_ = what; }

bool File::Open(const std::string& path, Mode mode, bool) {
  Close();
  inUse_ = writeRefused_ = false;
  // One program only: a held file is opened as any other, and kCreateExclusive empties it.
  if (mode == Mode::kExclusive || mode == Mode::kShared) mode = Mode::kExisting;
  if (mode == Mode::kCreateExclusive) mode = Mode::kCreate;
  auto& store = Store();
  auto it = store.find(path);
  if (it == store.end()) {
    if (mode != Mode::kCreate || path.empty() || path.back() == '/') {
      SetError("Unable to open file: No such file or directory");
      return false;
    }
    it = store.emplace(path, std::make_shared<Bytes>()).first;
  } else if (mode == Mode::kCreate) {
    it->second->clear();
  }
  auto& handles = Handles();
  auto slot = std::find(handles.begin(), handles.end(), nullptr);
  if (slot == handles.end()) slot = handles.insert(handles.end(), nullptr);
  *slot = it->second;
  fd_ = static_cast<int>(slot - handles.begin());
  return true;
}

void File::SystemClose() {
  lengthKnown_ = false;
  if (BytesOf(fd_)) Handles()[fd_].reset();
  fd_ = -1;
}

bool File::IsOpen() const { return fd_ >= 0; }

bool File::SystemReadAt(std::uint64_t position, void* buffer, std::size_t length, std::size_t& got) {
  got = 0;
  const Bytes* bytes = BytesOf(fd_);
  if (!bytes) {
    SetError("Unable to read file: Bad file descriptor");
    return false;
  }
  if (position >= bytes->size()) return true;
  got = static_cast<std::size_t>(std::min<std::uint64_t>(length, bytes->size() - position));
  if (got) std::memcpy(buffer, bytes->data() + position, got);
  return true;
}

bool File::WriteAll(std::uint64_t position, const void* buffer, std::size_t length) {
  Bytes* bytes = BytesOf(fd_);
  if (!bytes) {
    SetError("Unable to write file: Bad file descriptor");
    return false;
  }
  if (length == 0) return true;
  if (!Fits(position + length)) {
    error_ = "Not enough space on disk";
    return false;
  }
  if (bytes->size() < position + length) bytes->resize(static_cast<std::size_t>(position + length));
  std::memcpy(bytes->data() + position, buffer, length);
  return true;
}

bool File::CopyRange(File& dest, std::uint64_t position, std::uint64_t target, std::size_t length, std::size_t& copied) {
  copied = 0;
  return CopyThroughBuffer(dest, position, target, length, copied);
}

bool File::SystemLength(std::uint64_t& length) {
  const Bytes* bytes = BytesOf(fd_);
  if (!bytes) {
    SetError("Unable to find the file's length: Bad file descriptor");
    return false;
  }
  length = bytes->size();
  return true;
}

bool File::SystemSetLength(std::uint64_t length) {
  Bytes* bytes = BytesOf(fd_);
  const bool ok = bytes && Fits(length);
  if (ok) bytes->resize(static_cast<std::size_t>(length));
  if (!ok) {
    error_ = bytes ? "Not enough space on disk" : "Unable to change the file's length: Bad file descriptor";
    return false;
  }
  return true;
}

bool File::SystemFlush() {
  return FileWatcher::Watch(FileWatcher::Change::kFlush, this, [] { return true; });
}

}  // namespace platform
