// The crash switch: a watcher of the library's files (platform::FileWatcher), set before main runs.
#include "CrashSwitch.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform.h"

namespace platform {

namespace {

class CrashSwitch final : public FileWatcher {
 public:
  CrashSwitch() { FileWatcher::Set(this); }

  Step Before(Change change, File* file, std::uint64_t position, std::uint64_t length) override {
    if (change == Change::kReplace && replaceHook) replaceHook(false);
    if (loseUnflushed) {
      if (change == Change::kWrite || change == Change::kCopy) RememberUnflushed(*file, position, length);
      std::uint64_t now = 0;
      if (change == Change::kLength && SystemLength(*file, now) && position < now)
        RememberUnflushed(*file, position, now - position);
    }
    ++count;
    const bool flush = change == Change::kFlush || change == Change::kFolderFlush;
    if (flush) ++flushCount;
    if (armedAt != 0 && count == armedAt && tear) {
      if (change != Change::kWrite) End();
      return Step::kHalf;
    }
    if (flush && !diskFlushes) return Step::kSkip;
    if (change == Change::kRemove && loseDeletions) return Step::kSkip;
    return Step::kDo;
  }

  void After(Change change, File* file, bool ok) override {
    if (change == Change::kFlush && ok) Kept(file);
    if (armedAt != 0 && count == armedAt) End();
    if (change == Change::kReplace && replaceHook) replaceHook(true);
  }

  void Read(std::uint64_t bytes) override {
    ++reads;
    readBytes += bytes;
  }

  void Closed(File* file) override { Kept(file); }

  // What a power cut loses: undone in the reverse order of the changes.
  [[noreturn]] void End() {
    if (loseUnflushed)
      for (auto it = pending.rbegin(); it != pending.rend(); ++it) it->undo();
    std::_Exit(crash::kExitCode);
  }

  std::uint64_t armedAt = 0, count = 0, flushCount = 0, reads = 0, readBytes = 0;
  bool tear = false;
  bool diskFlushes = true;
  bool loseDeletions = false;
  bool loseUnflushed = false;
  std::function<void(bool)> replaceHook;

  struct Unflushed {
    const File* file;
    std::function<void()> undo;
  };
  std::vector<Unflushed> pending;

 private:
  // How to undo a change of [position, position + length) of the file: its bytes there and its
  // length put back as they are now.
  void RememberUnflushed(File& file, std::uint64_t position, std::uint64_t length) {
    std::uint64_t now = 0;
    if (!SystemLength(file, now)) return;
    std::vector<std::uint8_t> old;
    if (position < now) {
      old.resize(static_cast<std::size_t>(std::min(length, now - position)));
      std::size_t got = 0;
      if (!SystemRead(file, position, old.data(), old.size(), got)) got = 0;
      old.resize(got);
    }
    File* f = &file;
    pending.push_back({f, [f, position, now, old] {
                         if (!old.empty()) SystemWrite(*f, position, old.data(), old.size());
                         SystemSetLength(*f, now);
                       }});
  }

  // The file's changes so far reached the disk, or it was closed (a file closed keeps them).
  void Kept(const File* file) {
    pending.erase(std::remove_if(pending.begin(), pending.end(), [file](const Unflushed& u) { return u.file == file; }),
                  pending.end());
  }
};

// Never destroyed: files closed while the program ends still report to it.
CrashSwitch& Switch() {
  static CrashSwitch* const watcher = new CrashSwitch;
  return *watcher;
}

// Watching from the start: the first file the program opens is already counted.
const bool g_watching = (Switch(), true);

}  // namespace

std::uint64_t FileReads() { return Switch().reads; }
std::uint64_t FileReadBytes() { return Switch().readBytes; }

namespace crash {

void Arm(std::uint64_t k, bool halfway) {
  Switch().armedAt = k;
  Switch().count = 0;
  Switch().tear = halfway;
}
std::uint64_t Count() { return Switch().count; }
void End() { Switch().End(); }
void LoseDeletions(bool on) { Switch().loseDeletions = on; }
void LoseUnflushed(bool on) {
  Switch().loseUnflushed = on;
  Switch().pending.clear();
}
void SetDiskFlushes(bool on) { Switch().diskFlushes = on; }
std::uint64_t Flushes() { return Switch().flushCount; }
void SetReplaceHook(std::function<void(bool after)> hook) { Switch().replaceHook = std::move(hook); }

}  // namespace crash

}  // namespace platform
