/*
 * Builds the inputs for archive tests and reads back the results: scratch folders, whole-file
 * reads and writes, and archive images assembled byte by byte in memory. The image builders share
 * one scheme: size the buffer from the records, fill everything behind the header with a byte
 * derived from the sector number, then write header and records little-endian. Since the fill
 * depends only on position, a test can tell which sector moved data came from. On systems with
 * fork, a test body can also run in a child process that is armed to crash at a chosen step.
 */
#include "TestSupport.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform.h"

namespace fs = std::filesystem;

namespace imgtest {

std::string SamplesDir() {
  // Read at each call, so the environment variable overrides the compiled-in macro of the same
  // name without a rebuild.
  if (const char* env = std::getenv("KIT_SAMPLES")) return env;
  return KIT_SAMPLES;
}

std::string Sample(const std::string& name) { return SamplesDir() + "/" + name; }

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string base = std::string("imgarchive-") + (info ? info->name() : "t") + "-" + std::to_string(rd() % 1000000) +
                     "-" + std::to_string(counter++);
  // Parameterised tests have a slash in their names; left in, it would nest folders, and the
  // destructor would remove only the innermost.
  for (char& c : base)
    if (c == '/') c = '_';
  fs::path p = fs::temp_directory_path() / base;
  fs::remove_all(p);
  fs::create_directories(p);
  path_ = p.string();
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Opening at the end makes tellg give the size. A file that can't be opened yields an empty
// result, just like an empty file.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return Bytes();
  Bytes b(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return b;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void CopyFile(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  // The copy can inherit a read-only mode from its source, which would stop a test from changing
  // it.
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
}

std::uint64_t FileLength(const std::string& path) { return fs::file_size(path); }
bool FileExists(const std::string& path) { return fs::exists(path); }

// 37 is odd, so 256 consecutive sectors get distinct bytes before the values repeat: sector 0
// gives 11, sector 1 gives 48, sector 7 gives 270 - 256 = 14.
std::uint8_t FillByte(std::uint64_t sector) { return static_cast<std::uint8_t>(sector * 37 + 11); }

void WriteSectorPatternFile(const std::string& path, std::uint64_t length) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> sector(img::kSectorSize);
  for (std::uint64_t s = 0; s * img::kSectorSize < length; ++s) {
    std::memset(sector.data(), FillByte(s), sector.size());
    // The last sector may be partial: with 2048-byte sectors, length 5000 is written as 2048, 2048
    // and 904.
    std::uint64_t n = std::min<std::uint64_t>(img::kSectorSize, length - s * img::kSectorSize);
    out.write(sector.data(), static_cast<std::streamsize>(n));
  }
}

Bytes Pattern(std::size_t length, std::uint32_t seed) {
  Bytes b(length);
  // The added constant keeps seed 0 from starting at state zero, which the xor-shifts below could
  // never leave.
  std::uint32_t x = seed * 2654435761u + 12345;
  for (auto& c : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<std::uint8_t>(x);
  }
  return b;
}

std::uint32_t Le32(const Bytes& b, std::size_t at) {
  // The top byte is widened to unsigned first, because shifting a promoted int by 24 could reach
  // the sign bit. The caller ensures that at + 3 is inside the buffer.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t Le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutLe16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

namespace {
void FillSectors(Bytes& file, std::uint64_t fromByte) {
  // The sector comes from the absolute position, so a fill starting at byte 40 still gives the
  // rest of sector 0 its own value.
  for (std::uint64_t i = fromByte; i < file.size(); ++i) file[i] = FillByte(i / img::kSectorSize);
}
void PutRecord12(Bytes& b, std::size_t at, const Rec& r) {
  PutLe32(b, at, r.offset);
  PutLe16(b, at + 4, static_cast<std::uint16_t>(r.size));
  PutLe16(b, at + 6, r.archiveSize);
  // A name of 24 or more characters fills the field without a terminator; a shorter one relies on
  // the caller having zeroed the record.
  std::memcpy(&b[at + 8], r.name.data(), std::min<std::size_t>(r.name.size(), 24));
}
std::uint64_t EndOf(const std::vector<Rec>& recs, bool bytes) {
  std::uint64_t end = 0;
  for (const Rec& r : recs) {
    // Byte sizes round up, so 3000 bytes at offset 1 take two sectors and end at 6144. For sector
    // sizes, a non-zero archiveSize takes precedence over size.
    std::uint64_t sectors = bytes ? (r.size + 2047) / 2048 : (r.archiveSize ? r.archiveSize : r.size);
    end = std::max<std::uint64_t>(end, (static_cast<std::uint64_t>(r.offset) + sectors) * 2048);
  }
  return end;
}
}  // namespace

Bytes MakeVersion2(const std::vector<Rec>& recs, std::uint64_t length) {
  std::uint64_t header = 8 + 32 * recs.size();
  // Even without records the image fills one whole sector. A length passed in must cover the
  // header, which is written regardless.
  if (!length) length = std::max<std::uint64_t>(EndOf(recs, false), (header + 2047) / 2048 * 2048);
  Bytes b(static_cast<std::size_t>(length), 0);
  FillSectors(b, header);
  std::memcpy(b.data(), "VER2", 4);
  PutLe32(b, 4, static_cast<std::uint32_t>(recs.size()));
  for (std::size_t i = 0; i < recs.size(); ++i) {
    std::memset(&b[8 + 32 * i], 0, 32);
    PutRecord12(b, 8 + 32 * i, recs[i]);
  }
  return b;
}

Bytes MakeVersion1Dir(const std::vector<Rec>& recs) {
  Bytes b(32 * recs.size(), 0);
  for (std::size_t i = 0; i < recs.size(); ++i) PutRecord12(b, 32 * i, recs[i]);
  return b;
}

Bytes MakeVersion3(const std::vector<Rec>& recs, std::uint32_t identifier, std::uint64_t length) {
  std::size_t names = 0;
  for (const Rec& r : recs) names += r.name.size() + 1;
  // Names are stored zero-terminated behind the fixed-size items, so one record named "a.dff"
  // gives 20 + 16 + 6 = 42 bytes.
  std::uint64_t header = 20 + 16 * recs.size() + names;
  if (!length) length = std::max<std::uint64_t>(EndOf(recs, true), (header + 32 + 2047) / 2048 * 2048);
  Bytes b(static_cast<std::size_t>(length), 0);
  FillSectors(b, header);
  PutLe32(b, 0, identifier);
  PutLe32(b, 4, 3);
  PutLe32(b, 8, static_cast<std::uint32_t>(recs.size()));
  PutLe32(b, 12, static_cast<std::uint32_t>(16 * recs.size() + names));
  PutLe16(b, 16, 16);
  PutLe16(b, 18, 0);
  // Two cursors advance together, one over the items and one over the names, so both tables keep
  // the record order.
  std::size_t at = 20, nameAt = 20 + 16 * recs.size();
  for (const Rec& r : recs) {
    PutLe32(b, at, r.size);
    PutLe32(b, at + 4, 0x1234);
    PutLe32(b, at + 8, r.offset);
    PutLe16(b, at + 12, static_cast<std::uint16_t>((r.size + 2047) / 2048));
    PutLe16(b, at + 14, 0);
    at += 16;
    std::memcpy(&b[nameAt], r.name.data(), r.name.size());
    b[nameAt + r.name.size()] = 0;
    nameAt += r.name.size() + 1;
  }
  return b;
}

Bytes ExpectedWriterBlock() {
  const char text[] = "img-console 1.9";
  Bytes b(32, 0);
  std::memcpy(b.data(), text, sizeof text - 1);
  return b;
}

std::vector<std::string> Names(const img::ImgArchive& a) {
  std::vector<std::string> out;
  for (const auto& e : a.Entries()) out.push_back(e.name);
  return out;
}

#ifndef _WIN32
int RunCrashChild(std::uint64_t k, bool halfway, const std::function<void()>& body, bool powerCut) {
  // Output still buffered at the fork would be duplicated in the child and could be printed twice.
  std::cout.flush();
  const pid_t pid = fork();
  if (pid == 0) {
    platform::crash::SetDiskFlushes(false);  // a killed process loses nothing the system holds
    platform::crash::LoseUnflushed(powerCut);
    platform::crash::Arm(k, halfway);
    body();
    // Leaves without destructors or exit handlers, so the child never continues into the parent's
    // remaining tests.
    std::_Exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and is reported as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace imgtest
