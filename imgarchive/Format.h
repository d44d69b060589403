// The archive layouts' constants and byte-level helpers: the sector, the limits, little-endian
// fields, the writer block, sector rounding and the comparison of names.
#pragma once

#include <cstdint>
#include <string_view>

namespace img {

// Bytes of one sector.
constexpr std::uint32_t kSectorSize = 2048;
// The largest archive file: every byte position must stay below 4 GiB.
constexpr std::uint64_t kArchiveLimit = 0x100000000ull;

namespace format {

// The block every written directory carries, kept scrambled: byte i = stored[i] - i + 7.
inline const std::uint8_t kWriterBlockStored[32] = {
    0x62, 0x67, 0x62, 0x29, 0x60, 0x6D, 0x6D, 0x73, 0x70, 0x6E, 0x68, 0x24, 0x36, 0x34, 0x40, 0x08,
    0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};

inline void WriterBlock(std::uint8_t* out) {
  for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(kWriterBlockStored[i] - i + 7);
}

// Appended to the archive's path for the files a rebuild writes beside it.
inline const char kRebuildSuffix[] = ".IMGclassTmpFile";

inline const std::uint32_t kVersion3Id = 0xA94E2A52;
inline const std::uint32_t kLargestSectors = 0xFFFF;  // sizes are stored in 16-bit sector fields

struct CrcTable {
  std::uint32_t v[256];
  CrcTable() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      v[i] = c;
    }
  }
};

inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

inline std::uint32_t Get32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
// The journal's and the mod store's 64-bit fields, little-endian as the rest.
inline std::uint64_t Get64(const std::uint8_t* p) { return Get32(p) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32); }
inline void Put64(std::uint8_t* p, std::uint64_t v) {
  Put32(p, static_cast<std::uint32_t>(v));
  Put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

inline std::uint64_t RoundUp(std::uint64_t bytes) { return (bytes + kSectorSize - 1) / kSectorSize * kSectorSize; }

// A name handed in as text ends at its first NUL, as it would on disk.
inline std::string_view CutAtNul(std::string_view name) {
  std::size_t nul = name.find('\0');
  return nul == std::string_view::npos ? name : name.substr(0, nul);
}

}  // namespace format
}  // namespace img
