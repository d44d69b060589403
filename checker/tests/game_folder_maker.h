// Small game folders made for the tests and the benchmark: text files, version 2 archives, binary
// placement files and model files with frame names, byte by byte as the game's own are laid out.
// None of it comes from the game.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace maker {

inline void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Writes a file (and its folders) under root.
inline void Write(const std::filesystem::path& root, const std::string& relative, const std::string& bytes) {
  const std::filesystem::path path = root / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A version 2 archive of the entries, in order, each padded to whole sectors.
inline std::string Archive(const std::vector<std::pair<std::string, std::string>>& entries) {
  const uint32_t header = 8 + 32 * static_cast<uint32_t>(entries.size());
  uint32_t sector = (header + 2047) / 2048;
  std::string dir = "VER2", data;
  Put32(dir, static_cast<uint32_t>(entries.size()));
  for (const auto& [name, bytes] : entries) {
    const uint32_t sectors = static_cast<uint32_t>((bytes.size() + 2047) / 2048);
    Put32(dir, sector);
    dir += static_cast<char>(sectors & 0xFF);
    dir += static_cast<char>(sectors >> 8);
    dir += std::string(2, '\0');
    std::string field = name.substr(0, 24);
    field.resize(24, '\0');
    dir += field;
    std::string padded = bytes;
    padded.resize(static_cast<size_t>(sectors) * 2048, '\0');
    data += padded;
    sector += sectors;
  }
  dir.resize(((header + 2047) / 2048) * 2048, '\0');
  return dir + data;
}

// A binary placement file: instances of the IDs, then parked cars of the IDs.
inline std::string BinaryIpl(const std::vector<int32_t>& instances, const std::vector<int32_t>& cars = {}) {
  std::string out = "bnry";
  const uint32_t counts[6] = {static_cast<uint32_t>(instances.size()), 0, 0, 0, static_cast<uint32_t>(cars.size()), 0};
  for (uint32_t c : counts) Put32(out, c);
  const uint32_t instAt = 76, carsAt = 76 + 40 * counts[0];
  const uint32_t offsets[6] = {instAt, 0, 0, 0, carsAt, 0};
  for (uint32_t o : offsets) {
    Put32(out, o);
    Put32(out, 0);
  }
  for (int32_t id : instances) {
    std::string record(40, '\0');
    for (int i = 0; i < 4; ++i) record[28 + i] = static_cast<char>((static_cast<uint32_t>(id) >> (8 * i)) & 0xFF);
    out += record;
  }
  for (int32_t id : cars) {
    std::string record(48, '\0');
    for (int i = 0; i < 4; ++i) record[16 + i] = static_cast<char>((static_cast<uint32_t>(id) >> (8 * i)) & 0xFF);
    out += record;
  }
  return out;
}

// A RenderWare chunk: type, size, version, payload.
inline std::string Chunk(uint32_t type, const std::string& payload) {
  std::string out;
  Put32(out, type);
  Put32(out, static_cast<uint32_t>(payload.size()));
  Put32(out, 0x1803FFFF);
  return out + payload;
}

// A model file of one clump whose frames have these names.
inline std::string ModelFile(const std::vector<std::string>& frames) {
  std::string list = Chunk(0x01, std::string(4, '\0'));
  for (const std::string& name : frames) list += Chunk(0x03, Chunk(0x0253F2FE, name));
  return Chunk(0x10, Chunk(0x01, std::string(12, '\0')) + Chunk(0x0E, list));
}

// A mission script whose header gives its main part as mainSize bytes: three jumps, each to the
// next segment, the third segment beginning with the size; the file is length bytes long.
inline std::string Script(uint32_t mainSize, size_t length) {
  std::string out;
  for (uint32_t next : {8u, 16u, 40u}) {
    out += std::string("\x02\x00\x01", 3);
    Put32(out, next);
    out += 's';
  }
  out.resize(16 + 8);
  Put32(out, mainSize);
  out.resize(length, '\0');
  return out;
}

}  // namespace maker
