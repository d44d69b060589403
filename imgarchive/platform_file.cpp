// The parts of platform::File that are the same on every system.
#include <algorithm>
#include <vector>

#include "platform.h"

namespace platform {

// FileWatcher is a friend of File, so these four reach its private system routines directly. They
// neither write out what is gathered nor call Before and After, which keeps a watcher from being
// called again by its own work.
bool FileWatcher::SystemRead(File& file, std::uint64_t position, void* buffer, std::size_t length, std::size_t& got) {
  return file.SystemReadAt(position, buffer, length, got);
}
bool FileWatcher::SystemWrite(File& file, std::uint64_t position, const void* buffer, std::size_t length) {
  return file.WriteAll(position, buffer, length);
}
bool FileWatcher::SystemLength(File& file, std::uint64_t& length) { return file.SystemLength(length); }
bool FileWatcher::SystemSetLength(File& file, std::uint64_t length) { return file.SystemSetLength(length); }

bool File::WriteAt(std::uint64_t position, const void* buffer, std::size_t length, bool intoFree) {
  if (intoFree && gatherLimit_ && length < gatherLimit_) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // With a limit of 100 and 60 bytes gathered at 1000, 30 bytes at 1060 join them (90 in all);
    // 20 more at 1090 would make 110, so the 90 are written first and a new run starts at 1090.
    if (gathered_.empty() || position != gatheredAt_ + gathered_.size() || gathered_.size() + length > gatherLimit_) {
      if (!WriteGathered()) return false;
      gatheredAt_ = position;
    }
    gathered_.insert(gathered_.end(), bytes, bytes + length);
    // The kept length moves on now, so Length() already counts bytes that are still only gathered.
    if (length != 0) Reached(position + length, true);
    return true;
  }
  return WriteGathered() && WriteNow(position, buffer, length);
}

bool File::WriteGathered() {
  if (gathered_.empty()) return true;
  std::vector<std::uint8_t> bytes;
  // The bytes leave gathered_ before the write, so a failed write is not tried again by the next
  // call, and a watcher calling back into this file finds nothing gathered.
  bytes.swap(gathered_);
  const bool ok = WriteNow(gatheredAt_, bytes.data(), bytes.size());
  bytes.clear();
  // The buffer is kept for the next writes gathered.
  if (gathered_.empty()) gathered_.swap(bytes);
  return ok;
}

// The old run is written before the limit changes; the new limit holds even when that write fails.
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

bool File::ReadAt(std::uint64_t position, void* buffer, std::size_t length, std::size_t& got) {
  got = 0;
  // What is gathered goes out first, or the read would miss bytes that WriteAt has already
  // accepted.
  const bool ok = WriteGathered() && SystemReadAt(position, buffer, length, got);
  if (FileWatcher* w = FileWatcher::Current()) w->Read(got);
  return ok;
}

bool File::Flush() { return WriteGathered() && SystemFlush(); }

void File::Close() {
  GatherWrites(0);
  // The watcher hears of it while the descriptor is still open, so it can still read or change the
  // file.
  if (FileWatcher* w = FileWatcher::Current()) w->Closed(this);
  SystemClose();
}

// A write can be torn: a watcher may let only its first half through.
bool File::WriteNow(std::uint64_t position, const void* buffer, std::size_t length) {
  FileWatcher* const w = FileWatcher::Current();
  bool ok = false;
  // With kHalf, 9 bytes become 4 and `ok` stays false. Other answers let the whole write through.
  if (w && w->Before(FileWatcher::Change::kWrite, this, position, length) == FileWatcher::Step::kHalf)
    WriteAll(position, buffer, length / 2);
  else
    ok = WriteAll(position, buffer, length);
  if (w) w->After(FileWatcher::Change::kWrite, this, ok);
  if (length != 0) Reached(position + length, ok);
  return ok;
}

bool File::CopyTo(File& dest, std::uint64_t position, std::uint64_t target, std::size_t length, std::size_t& copied) {
  copied = 0;
  if (!WriteGathered()) return false;
  // The target's gathered bytes must land before the copy: written later, they could overwrite
  // what was copied. The caller asks this object for the error, so it is brought over.
  if (!dest.WriteGathered()) {
    error_ = dest.error_;
    return false;
  }
  FileWatcher* const w = FileWatcher::Current();
  if (w) w->Before(FileWatcher::Change::kCopy, &dest, target, length);
  bool ok = CopyRange(dest, position, target, length, copied);
  if (w) {
    w->Read(copied);
    w->After(FileWatcher::Change::kCopy, &dest, ok);
  }
  if (copied != 0 || !ok) dest.Reached(target + copied, ok);
  return ok;
}

void File::Reached(std::uint64_t end, bool ok) {
  // A failure may have left some bytes behind, so the next Length() asks the system. Otherwise the
  // length only grows: with 100 kept, a write ending at 80 changes nothing and one ending at 120
  // makes it 120.
  if (!ok)
    lengthKnown_ = false;
  else if (lengthKnown_ && end > length_)
    length_ = end;
}

bool File::Length(std::uint64_t& length) {
  if (!lengthKnown_) {
    if (!SystemLength(length_)) return false;
    lengthKnown_ = true;
    // The system does not know of gathered bytes: if it says 1000 and 90 are gathered from 1000
    // on, the length is 1090.
    if (!gathered_.empty()) length_ = std::max<std::uint64_t>(length_, gatheredAt_ + gathered_.size());
  }
  length = length_;
  return true;
}

bool File::SetLength(std::uint64_t length) {
  // Written after a cut, the gathered bytes could make the file longer again.
  if (!WriteGathered()) return false;
  FileWatcher* const w = FileWatcher::Current();
  if (w) w->Before(FileWatcher::Change::kLength, this, length, 0);
  const bool ok = SystemSetLength(length);
  if (w) w->After(FileWatcher::Change::kLength, this, ok);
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
    // The end of this file is no error: `copied` tells the caller how much there was.
    if (got == 0) return true;
    // WriteAll goes past the watcher because CopyTo reports the whole copy as one change.
    if (!dest.WriteAll(target + copied, buffer.data(), got)) {
      error_ = dest.error_;
      return false;
    }
    copied += got;
  }
  return true;
}

}  // namespace platform
