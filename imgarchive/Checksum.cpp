/*
 * Computes a table-driven CRC-32 and a faster 32-bit sum, both over data that may come in pieces.
 * Crc32 carries its state in the value it returns, while FastSum keeps four lanes, up to 31
 * waiting bytes and the total length between calls. Update hands whole 32-byte blocks to Block,
 * and Final folds lanes, waiting bytes and length together.
 */
#include "Checksum.h"

#include <algorithm>
#include <cstring>

#include "Format.h"

namespace img {

namespace {

// Slicing by eight: t[k][b] is the CRC of byte b followed by k zero bytes.
struct SlicedCrcTable {
  std::uint32_t t[8][256];
  SlicedCrcTable() {
    const format::CrcTable base;
    for (std::uint32_t i = 0; i < 256; ++i) t[0][i] = base.v[i];
    // Each row pushes the one before it through one more zero byte, so row k - 1 must be complete
    // before row k.
    for (int k = 1; k < 8; ++k)
      for (std::uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
};

constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full, kP3 = 0x165667B19E3779F9ull,
                        kP5 = 0x27D4EB2F165667C5ull;
std::uint64_t Rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

std::uint32_t Crc32(const void* data, std::size_t length, std::uint32_t crc) {
  static const SlicedCrcTable table;
  const auto& t = table.t;
  const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
  crc = ~crc;
  for (; length >= 8; p += 8, length -= 8) {
    const std::uint32_t a = crc ^ format::Get32(p), b = format::Get32(p + 4);
    // The block's first byte has seven more after it and so takes t[7]; the eighth has none and
    // takes t[0].
    crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][b & 0xFF] ^
          t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
  }
  for (std::size_t i = 0; i < length; ++i) crc = t[0][(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void FastSum::Update(const void* data, std::size_t length) {
  const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
  total_ += length;
  // Waiting bytes go first, so the cut into pieces does not change the sum: with 20 held and 20
  // fed, 12 fill the block and 8 wait.
  if (held_) {
    const std::size_t take = std::min(length, sizeof buf_ - held_);
    std::memcpy(buf_ + held_, p, take);
    held_ += take, p += take, length -= take;
    if (held_ < sizeof buf_) return;
    Block(buf_);
    held_ = 0;
  }
  for (; length >= 32; p += 32, length -= 32) Block(p);
  if (length) std::memcpy(buf_, p, length);
  held_ = length;
}

void FastSum::Zeros(std::uint64_t count) {
  static const std::uint8_t zeros[4096] = {};
  while (count) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof zeros));
    Update(zeros, n);
    count -= n;
  }
}

// Mixes in a local value and leaves the members alone, so more bytes can still be fed afterwards.
std::uint32_t FastSum::Final() const {
  std::uint64_t h = Rotl(v_[0], 1) + Rotl(v_[1], 7) + Rotl(v_[2], 12) + Rotl(v_[3], 18) + total_ * kP5;
  for (std::size_t i = 0; i < held_; ++i) h = Rotl(h ^ (buf_[i] * kP5), 11) * kP1;
  h ^= h >> 33, h *= kP2, h ^= h >> 29, h *= kP3, h ^= h >> 32;
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

void FastSum::Block(const std::uint8_t* p) {
  for (int i = 0; i < 4; ++i) v_[i] = Rotl(v_[i] + Load64(p + 8 * i) * kP2, 31) * kP1;
}

std::uint32_t FastSum32(const void* data, std::size_t length) {
  FastSum s;
  s.Update(data, length);
  return s.Final();
}

}  // namespace img
