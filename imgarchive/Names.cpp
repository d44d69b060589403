// Names: the hash, the case-insensitive comparison, numbered placement files, and the sizes of
// one entry.
#include <algorithm>
#include <cstring>

#include "Format.h"
#include "ImgArchive.h"

namespace img {

using namespace format;


// Folds each character to upper case first, so names that SameName calls equal get equal hashes,
// as byHash_ relies on.
std::uint32_t NameHash(std::string_view name) {
  static const CrcTable table;
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char c : name) crc = table.v[(crc ^ static_cast<std::uint8_t>(Upper(c))) & 0xFF] ^ (crc >> 8);
  return crc;
}

// Needs a digit right before the extension: "town3.ipl" and "5.IPL" pass, "town.ipl" does not.
bool IsNumberedPlacementName(std::string_view name) {
  if (name.size() < 5) return false;
  if (!SameName(name.substr(name.size() - 4), ".ipl")) return false;
  char digit = name[name.size() - 5];
  return digit >= '0' && digit <= '9';
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// ---- ImgEntry --------------------------------------------------------------------------------

std::uint32_t ImgEntry::version() const { return owner ? owner->Version() : 0; }

std::uint32_t ImgEntry::EntrySectors() const {
  // Widened to 64 bits before rounding up, or a size near 4 GiB would wrap to a tiny count.
  if (version() >= 3) return static_cast<std::uint32_t>((static_cast<std::uint64_t>(byteSize) + kSectorSize - 1) / kSectorSize);
  // A zero archiveSize means that streamSize holds the count.
  return archiveSize != 0 ? archiveSize : streamSize;
}

// Versions 1 and 2 record no exact length, so their entries count as whole sectors.
std::uint32_t ImgEntry::EntryBytes() const {
  if (version() >= 3) return byteSize;
  return EntrySectors() * kSectorSize;
}

std::uint64_t ImgEntry::PaddedBytes() const { return static_cast<std::uint64_t>(EntrySectors()) * kSectorSize; }

}  // namespace img
