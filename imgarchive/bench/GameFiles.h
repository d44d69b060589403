// Files as the game's archives hold them, for the benchmarks: models, texture dictionaries,
// collisions, animations and placements mixed; most of 2 to 40 KB, some larger, up to 1 MB (the
// large dictionaries and map parts).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace gamefiles {

// The extension of the i-th file: models and texture dictionaries most, collisions, animations,
// and one in 50 a placement file (which, its name ending in a digit, joins the archive's group of
// numbered placement files that are kept together).
inline const char* Kind(std::size_t i) {
  static const char* const kinds[] = {".dff", ".txd", ".dff", ".txd", ".col", ".dff", ".txd", ".dff", ".dff", ".ifp"};
  return i % 50 == 49 ? ".ipl" : kinds[i % 10];
}

// A length as the game's archives hold them for the i-th file: placement files of 1 to 8 KB; the
// others 9 in 10 of 2 to 40 KB, 8 in 100 of 40 to 200 KB, 2 in 100 of 200 KB to 1 MB.
inline std::size_t Length(std::size_t i, std::mt19937& rng) {
  if (i % 50 == 49) return 1024 + rng() % (7 * 1024 + 1);
  const std::uint32_t pick = rng() % 100;
  if (pick < 90) return 2048 + rng() % (38 * 1024 + 1);
  if (pick < 98) return 40 * 1024 + rng() % (160 * 1024 + 1);
  return 200 * 1024 + rng() % (824 * 1024 + 1);
}

// `length` bytes that no two files share, made quickly (a word of the generator per 8 bytes).
inline void Fill(std::vector<std::uint8_t>& bytes, std::size_t length, std::mt19937_64& rng) {
  bytes.resize(length);
  for (std::size_t at = 0; at < length; at += 8) {
    const std::uint64_t word = rng();
    std::memcpy(bytes.data() + at, &word, length - at < 8 ? length - at : 8);
  }
}

// A version-2 archive of these entries (name, length) with bytes of `Fill`, one after another,
// written straight to the file (adding as many bytes through the library would take minutes).
// False when it cannot be written.
inline bool WriteArchive(const std::string& path, const std::vector<std::pair<std::string, std::size_t>>& entries,
                         std::mt19937_64& fill) {
  const std::uint32_t count = std::uint32_t(entries.size());
  const std::uint32_t first = (8 + 32 * count + 2047) / 2048;
  std::vector<unsigned char> head(first * 2048ull, 0);
  std::memcpy(head.data(), "VER2", 4);
  std::memcpy(head.data() + 4, &count, 4);
  std::uint32_t at = first;
  for (std::uint32_t i = 0; i < count; ++i) {
    unsigned char* r = head.data() + 8 + 32 * i;
    const std::uint16_t sectors = std::uint16_t((entries[i].second + 2047) / 2048);
    std::memcpy(r, &at, 4);
    std::memcpy(r + 4, &sectors, 2);
    std::snprintf(reinterpret_cast<char*>(r + 8), 24, "%s", entries[i].first.c_str());
    at += sectors;
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
  std::vector<std::uint8_t> data;
  for (std::uint32_t i = 0; i < count && ok; ++i) {
    Fill(data, entries[i].second, fill);
    data.resize((entries[i].second + 2047) / 2048 * 2048, 0);
    ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  }
  return std::fclose(f) == 0 && ok;
}

// The file's bytes on the disk, so that no later flush pays for them.
inline void Settle(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace gamefiles
