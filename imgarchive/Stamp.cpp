// The owner's stamp: a few bytes kept in the directory's spare room, just before the first sector
// of entry data, written with every directory this library writes.
#include <algorithm>
#include <cstring>

#include "ImgArchive.h"

namespace img {

void ImgArchive::SetStamp(const std::vector<std::uint8_t>& stamp) {
  stamp_ = stamp;
  stamp_.resize(stamp.empty() ? 0 : kStampBytes, 0);
  stampPath_ = stamp.empty() ? std::string() : fullPath_;
}

std::uint64_t ImgArchive::StampPlace() const {
  if (!IsOpen() || version_ < 1 || version_ > 3) return 0;
  const std::uint64_t r = RoundedHeaderSize(), h = HeaderSize();
  return r >= h + kStampBytes ? r - kStampBytes : 0;
}

bool ImgArchive::ReadStamp(std::uint8_t (&out)[kStampBytes]) {
  const std::uint64_t at = StampPlace();
  std::size_t got = 0;
  return at && dataFile_->ReadAt(at, out, kStampBytes, got) && got == kStampBytes;
}

void ImgArchive::StampInto(std::uint8_t* area, std::uint64_t areaStart, std::uint64_t areaLength) const {
  const std::uint64_t at = StampPlace();
  if (stamp_.empty() || stampPath_ != fullPath_ || !at || at < areaStart || at + kStampBytes > areaStart + areaLength) return;
  std::memcpy(area + (at - areaStart), stamp_.data(), kStampBytes);
}

bool ImgArchive::WriteStamp(platform::File& f) {
  const std::uint64_t at = StampPlace();
  if (stamp_.empty() || stampPath_ != fullPath_ || !at || &f != dataFile_.get()) return true;
  // Never over entry data (an entry another program put into the directory's room, not yet moved
  // out of it) and never past the file's end.
  for (const detail::Span& s : spans_) {
    if (s.offset * kSectorSize >= at + kStampBytes) break;
    if (s.sectors) return true;
  }
  if (DataEnd() < at + kStampBytes) return true;
  // Not entry data in the header area: the directory need not be written again over it.
  const std::size_t from = dirtyFrom_;
  const bool count = countDirty_;
  const bool ok = JournaledWrite(f, at, stamp_.data(), kStampBytes);
  dirtyFrom_ = from;
  countDirty_ = count;
  return ok;
}

}  // namespace img
