// The parts of platform::File that are the same on every system.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform.h"

namespace platform {

namespace crash {
namespace {
std::uint64_t armedAt = 0, count = 0, flushCount = 0;
bool tear = false;
bool flushes = true;
bool loseDeletions = false;
bool loseUnflushed = false;
struct Unflushed {
  const void* file;
  std::function<void()> undo;
};
std::vector<Unflushed>& Pending() {
  static std::vector<Unflushed> pending;
  return pending;
}
}  // namespace

void LoseUnflushed(bool on) {
  loseUnflushed = on;
  Pending().clear();
}
bool UnflushedLost() { return loseUnflushed; }
void Remember(const void* file, std::function<void()> undo) { Pending().push_back({file, std::move(undo)}); }
void Flushed(const void* file) {
  auto& p = Pending();
  p.erase(std::remove_if(p.begin(), p.end(), [file](const Unflushed& u) { return u.file == file; }), p.end());
}

static std::function<void(bool)>& ReplaceHook() {
  static std::function<void(bool)> hook;
  return hook;
}
void SetReplaceHook(std::function<void(bool after)> hook) { ReplaceHook() = std::move(hook); }
void RunReplaceHook(bool after) {
  if (ReplaceHook()) ReplaceHook()(after);
}

void LoseDeletions(bool on) { loseDeletions = on; }
bool DeletionsLost() { return loseDeletions; }

void SetDiskFlushes(bool on) { flushes = on; }
bool DiskFlushes() { return flushes; }

void CountFlush() { ++flushCount; }
std::uint64_t Flushes() { return flushCount; }

void Arm(std::uint64_t k, bool halfway) {
  armedAt = k;
  count = 0;
  tear = halfway;
}

std::uint64_t Count() { return count; }

bool Before(bool canTear) {
  ++count;
  if (armedAt == 0 || count != armedAt || !tear) return false;
  if (!canTear) End();
  return true;
}

void After() {
  if (armedAt != 0 && count == armedAt) End();
}

void End() {
  if (loseUnflushed)
    for (auto it = Pending().rbegin(); it != Pending().rend(); ++it) it->undo();
  std::_Exit(kExitCode);
}
}  // namespace crash

// A write and a copy are each one change for the crash switch; a write can be torn in half.
void File::RememberUnflushed(std::uint64_t position, std::uint64_t length) {
  std::uint64_t now = 0;
  if (!crash::UnflushedLost() || !SystemLength(now)) return;
  std::vector<std::uint8_t> old;
  if (position < now) {
    old.resize(static_cast<std::size_t>(std::min(length, now - position)));
    std::size_t got = 0;
    if (!SystemReadAt(position, old.data(), old.size(), got)) got = 0;
    old.resize(got);
  }
  crash::Remember(this, [this, position, now, old] {
    if (!old.empty()) WriteAll(position, old.data(), old.size());
    SystemSetLength(now);
  });
}

bool File::WriteAt(std::uint64_t position, const void* buffer, std::size_t length, bool intoFree) {
  if (intoFree && gatherLimit_ && length < gatherLimit_) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (gathered_.empty() || position != gatheredAt_ + gathered_.size() || gathered_.size() + length > gatherLimit_) {
      if (!WriteGathered()) return false;
      gatheredAt_ = position;
    }
    gathered_.insert(gathered_.end(), bytes, bytes + length);
    if (length != 0) Reached(position + length, true);
    return true;
  }
  return WriteGathered() && WriteNow(position, buffer, length);
}

bool File::WriteGathered() {
  if (gathered_.empty()) return true;
  std::vector<std::uint8_t> bytes;
  bytes.swap(gathered_);
  const bool ok = WriteNow(gatheredAt_, bytes.data(), bytes.size());
  bytes.clear();
  // The buffer is kept for the next writes gathered.
  if (gathered_.empty()) gathered_.swap(bytes);
  return ok;
}

bool File::GatherWrites(std::size_t limit) {
  const bool ok = WriteGathered();
  gatherLimit_ = limit;
  if (limit == 0) {
    gathered_.clear();
    gathered_.shrink_to_fit();
  } else {
    gathered_.reserve(limit);
  }
  return ok;
}

namespace {
std::uint64_t g_reads = 0, g_readBytes = 0;
}  // namespace

std::uint64_t FileReads() { return g_reads; }
std::uint64_t FileReadBytes() { return g_readBytes; }

bool File::ReadAt(std::uint64_t position, void* buffer, std::size_t length, std::size_t& got) {
  got = 0;
  ++g_reads;
  const bool ok = WriteGathered() && SystemReadAt(position, buffer, length, got);
  g_readBytes += got;
  return ok;
}

bool File::Flush() { return WriteGathered() && SystemFlush(); }

void File::Close() {
  GatherWrites(0);
  SystemClose();
}

bool File::WriteNow(std::uint64_t position, const void* buffer, std::size_t length) {
  RememberUnflushed(position, length);
  if (crash::Before(true)) {
    WriteAll(position, buffer, length / 2);
    crash::End();
  }
  bool ok = WriteAll(position, buffer, length);
  crash::After();
  if (length != 0) Reached(position + length, ok);
  return ok;
}

bool File::CopyTo(File& dest, std::uint64_t position, std::uint64_t target, std::size_t length, std::size_t& copied) {
  copied = 0;
  if (!WriteGathered()) return false;
  if (!dest.WriteGathered()) {
    error_ = dest.error_;
    return false;
  }
  dest.RememberUnflushed(target, length);
  crash::Before(false);
  ++g_reads;
  bool ok = CopyRange(dest, position, target, length, copied);
  g_readBytes += copied;
  crash::After();
  if (copied != 0 || !ok) dest.Reached(target + copied, ok);
  return ok;
}

void File::Reached(std::uint64_t end, bool ok) {
  if (!ok)
    lengthKnown_ = false;
  else if (lengthKnown_ && end > length_)
    length_ = end;
}

bool File::Length(std::uint64_t& length) {
  if (!lengthKnown_) {
    if (!SystemLength(length_)) return false;
    lengthKnown_ = true;
    if (!gathered_.empty()) length_ = std::max<std::uint64_t>(length_, gatheredAt_ + gathered_.size());
  }
  length = length_;
  return true;
}

bool File::SetLength(std::uint64_t length) {
  if (!WriteGathered()) return false;
  std::uint64_t now = 0;
  if (crash::UnflushedLost() && SystemLength(now) && length < now) RememberUnflushed(length, now - length);
  crash::Before(false);
  const bool ok = SystemSetLength(length);
  crash::After();
  lengthKnown_ = ok;
  length_ = length;
  return ok;
}

bool File::CopyThroughBuffer(File& dest, std::uint64_t position, std::uint64_t target, std::size_t length,
                             std::size_t& copied) {
  if (copied >= length) return true;
  // No bigger than the copy needs: a small entry's copy would otherwise clear a whole megabyte.
  std::vector<char> buffer(std::min<std::size_t>(std::size_t{1} << 20, length - copied));
  while (copied < length) {
    std::size_t want = std::min(buffer.size(), length - copied), got = 0;
    if (!ReadAt(position + copied, buffer.data(), want, got)) return false;
    if (got == 0) return true;
    if (!dest.WriteAll(target + copied, buffer.data(), got)) {
      error_ = dest.error_;
      return false;
    }
    copied += got;
  }
  return true;
}

}  // namespace platform
