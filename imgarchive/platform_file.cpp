// The parts of platform::File that are the same on every system.
#include <algorithm>
#include <vector>

#include "platform.h"

namespace platform {

bool File::CopyThroughBuffer(File& dest, std::uint64_t position, std::uint64_t target, std::size_t length,
                             std::size_t& copied) {
  std::vector<char> buffer(1 << 20);
  while (copied < length) {
    std::size_t want = std::min(buffer.size(), length - copied), got = 0;
    if (!ReadAt(position + copied, buffer.data(), want, got)) return false;
    if (got == 0) return true;
    if (!dest.WriteAt(target + copied, buffer.data(), got)) {
      error_ = dest.error_;
      return false;
    }
    copied += got;
  }
  return true;
}

}  // namespace platform
