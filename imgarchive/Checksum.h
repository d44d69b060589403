// The two checksums the journal and the mod store keep of bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace img {

// CRC-32 (reflected, polynomial 0xEDB88320, initial and final inversion), eight bytes a turn;
// continued from `crc`, so Crc32(b, m, Crc32(a, n)) is the CRC-32 of a followed by b.
std::uint32_t Crc32(const void* data, std::size_t length, std::uint32_t crc = 0);

// A fast sum of bytes fed in any pieces: four 64-bit lanes mixed by multiplying and rotating, 32
// bytes a turn, folded to 32 bits. Several times cheaper than the CRC-32, for the sums that only
// this program reads back (of whole entries, and of what a write puts into a block of the archive).
class FastSum {
 public:
  void Update(const void* data, std::size_t length);
  void Zeros(std::uint64_t count);  // as many zero bytes
  std::uint32_t Final() const;

 private:
  void Block(const std::uint8_t* p);
  std::uint64_t v_[4] = {0x9E3779B185EBCA87ull + 0xC2B2AE3D27D4EB4Full, 0xC2B2AE3D27D4EB4Full, 0,
                         0 - 0x9E3779B185EBCA87ull};
  std::uint8_t buf_[32] = {};
  std::size_t held_ = 0;
  std::uint64_t total_ = 0;
};

std::uint32_t FastSum32(const void* data, std::size_t length);

}  // namespace img
