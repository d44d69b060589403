// Helpers of the archive library's tests: a scratch folder per test, file bytes, and builders of
// archive files in each layout.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CrashSwitch.h"
#include "ImgArchive.h"

namespace imgtest {

using Bytes = std::vector<std::uint8_t>;

// Folder of the real archives made by other tools.
std::string SamplesDir();
std::string Sample(const std::string& name);

// A fresh empty folder for one test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
void CopyFile(const std::string& from, const std::string& to);
std::uint64_t FileLength(const std::string& path);
bool FileExists(const std::string& path);
// A file of `length` bytes, every sector filled with a byte derived from its number.
void WriteSectorPatternFile(const std::string& path, std::uint64_t length);

// Data of a given length whose bytes depend on the seed.
Bytes Pattern(std::size_t length, std::uint32_t seed);

std::uint32_t Le32(const Bytes& b, std::size_t at);
std::uint16_t Le16(const Bytes& b, std::size_t at);
void PutLe32(Bytes& b, std::size_t at, std::uint32_t v);
void PutLe16(Bytes& b, std::size_t at, std::uint16_t v);

// One record of a hand-made archive.
struct Rec {
  std::string name;
  std::uint32_t offset;
  std::uint32_t size;  // versions 1, 2: sectors (streamSize); version 3: bytes
  std::uint16_t archiveSize = 0;
};

// A version-2 file with these records; every sector behind the header holds Pattern data so that
// moved data can be recognised. `length` 0: up to the end of the furthest record.
Bytes MakeVersion2(const std::vector<Rec>& recs, std::uint64_t length = 0);
// Version-1 directory bytes for these records.
Bytes MakeVersion1Dir(const std::vector<Rec>& recs);
// A version-3 file (identifier given, so the foreign variant can be made too).
Bytes MakeVersion3(const std::vector<Rec>& recs, std::uint32_t identifier = 0xA94E2A52, std::uint64_t length = 0);

// The bytes of one sector-filled pattern: sector s of a made archive holds FillByte(s).
std::uint8_t FillByte(std::uint64_t sector);

// The unscrambled writer block that every written directory carries.
Bytes ExpectedWriterBlock();

// Names of the entries in directory order.
std::vector<std::string> Names(const img::ImgArchive& a);

#ifndef _WIN32
// Runs `body` in a child process with the crash switch armed at step k (cut half-way through the
// step with `halfway`); returns the child's exit code. With `powerCut`, what the child wrote since
// its last flush of each file is lost at the crash.
int RunCrashChild(std::uint64_t k, bool halfway, const std::function<void()>& body, bool powerCut = false);
#endif

}  // namespace imgtest
