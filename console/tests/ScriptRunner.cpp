/*
 * Builds the inputs of a console test case, runs the program under test on them and compares what
 * it prints and leaves on disk. The small factories and the two archive builders give a case its
 * files and checks as plain values, and nothing touches the disk until RunCase. RunCase then works
 * in a strict order: lay out the folder, run the program through the shell from inside it, strip
 * the banner, match the output line by line, check the files, and clean up only on success. The
 * program's path comes from the environment.
 */
#include "ScriptRunner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#define getpid _getpid
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "TestFiles.h"

namespace fs = std::filesystem;

namespace cases {

SetupFile File(const std::string& path, const std::string& content) {
  return {SetupFile::kContent, path, content, 0};
}
SetupFile Sparse(const std::string& path, std::uint64_t size) {
  return {SetupFile::kSparse, path, "", size};
}
SetupFile Folder(const std::string& path) { return {SetupFile::kFolder, path, "", 0}; }
SetupFile Sample(const std::string& path, const std::string& sampleName) {
  return {SetupFile::kSample, path, sampleName, 0};
}
FileCheck Absent(const std::string& path) { return {FileCheck::kAbsent, path, 0, ""}; }
FileCheck SizeIs(const std::string& path, std::uint64_t size) {
  return {FileCheck::kSize, path, size, ""};
}
FileCheck ContentIs(const std::string& path, const std::string& content) {
  return {FileCheck::kContent, path, 0, content};
}

// A linear congruential generator in wrapping 32-bit arithmetic, so the same length and seed give
// the same bytes on every platform, and a shorter pattern is a prefix of a longer one with the
// same seed.
std::string Pattern(std::size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (char& b : bytes) {
    state = state * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after very short
    // periods.
    b = char(state >> 24);
  }
  return bytes;
}

std::string Zeros(std::size_t length) { return std::string(length, '\0'); }

namespace {

// Little-endian whatever the host's byte order: 2048 is stored as 00 08 00 00. There is no bounds
// check, so the caller must have sized the string to hold at + 4 bytes.
void Put32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = char((v >> (8 * i)) & 0xFF);
}
void Put16(std::string& out, std::size_t at, std::uint16_t v) {
  out[at] = char(v & 0xFF);
  out[at + 1] = char(v >> 8);
}

// Offsets and lengths count sectors of 2048 bytes: offset 1 with 2 sectors fills bytes 2048 to
// 6143. Filling stops at the end of the file, so a record may reach past it, and where records
// overlap the later one wins.
void FillData(std::string& file, const std::vector<Record>& records) {
  for (const Record& r : records) {
    const std::size_t begin = std::size_t(r.offset) * 2048;
    for (std::size_t i = 0; i < std::size_t(r.sectors) * 2048 && begin + i < file.size(); ++i) {
      file[begin + i] = r.fill;
    }
  }
}

// A path from the environment, in the form this system's programs take.
std::string SystemPath(const std::string& path) {
#ifdef _WIN32
  // Wine shows the Unix root as drive Z:, so a Windows build run there gets "/tmp/a" as
  // "Z:\tmp\a". Paths without a leading slash pass unchanged.
  if (!path.empty() && path[0] == '/') {
    std::string windows = "Z:" + path;
    for (char& c : windows) {
      if (c == '/') c = '\\';
    }
    return windows;
  }
#endif
  return path;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one look the same to callers.
  return value ? SystemPath(value) : std::string();
}

using testfiles::ReadFile;
using testfiles::WriteFile;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // The text after the last line feed counts as a line even when empty: "a\n" gives "a" and "". A
  // missing or extra final line feed therefore changes the count and fails the comparison.
  lines.push_back(line);
  return lines;
}

// '*' in an expected line matches any run of characters (a literal '*' matches itself too): the
// pieces between them are found in order, the first at the start and the last at the end.
bool LineMatches(const std::string& expected, const std::string& actual) {
  const std::size_t firstStar = expected.find('*');
  if (firstStar == std::string::npos) return expected == actual;
  const std::size_t lastStar = expected.rfind('*');
  const std::string head = expected.substr(0, firstStar), tail = expected.substr(lastStar + 1);
  // The length test comes first: it keeps the subtraction below from wrapping and stops head and
  // tail from sharing characters, so "ab*bc" does not match "abc".
  if (actual.size() < head.size() + tail.size() || actual.compare(0, head.size(), head) != 0 ||
      actual.compare(actual.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  std::size_t at = head.size();
  const std::size_t end = actual.size() - tail.size();
  // Runs once per piece between two stars, and not at all for a single star. For "a*b*c" the stars
  // are at 1 and 3: piece 2 gives "b", then piece becomes 4 and the loop ends. Taking the leftmost
  // find is enough, since it leaves the most room for later pieces.
  for (std::size_t piece = firstStar + 1; piece <= lastStar;) {
    const std::size_t next = expected.find('*', piece);
    const std::string middle = expected.substr(piece, next - piece);
    at = actual.find(middle, at);
    if (at == std::string::npos || at + middle.size() > end) return false;
    at += middle.size();
    piece = next + 1;
  }
  return true;
}

// Removes the carriage returns that a text-mode stream writes before each line feed.
std::string WithoutCarriageReturns(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      std::size_t j = i;
      while (j < text.size() && text[j] == '\r') ++j;
      if (j < text.size() && text[j] == '\n') {
        // The loop's own increment then lands on the line feed, which is kept. A carriage return
        // with no line feed after its run is copied as it is.
        i = j - 1;
        continue;
      }
    }
    result += text[i];
  }
  return result;
}

}  // namespace

// An 8-byte header, then 32 bytes per record with the name at byte 8, so the second record starts
// at 40 and its name at 48. Names must fit in 24 bytes and fileSize must cover the whole table.
// Data is filled in last, so a record at sector 0 would overwrite the header.
std::string Version2Archive(const std::vector<Record>& records, std::size_t fileSize) {
  std::string file(fileSize, '\0');
  file.replace(0, 4, "VER2");
  Put32(file, 4, std::uint32_t(records.size()));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::size_t at = 8 + 32 * i;
    Put32(file, at, records[i].offset);
    Put16(file, at + 4, records[i].sectors);
    Put16(file, at + 6, 0);
    file.replace(at + 8, records[i].name.size(), records[i].name);
  }
  FillData(file, records);
  return file;
}

std::string ForeignArchive(const std::vector<Record>& records, std::size_t fileSize) {
  std::string file(fileSize, '\0');
  std::string names;
  for (const Record& r : records) names += r.name + '\0';
  const std::uint32_t n = std::uint32_t(records.size());
  file.replace(0, 4, "ZZZZ");
  Put32(file, 4, 3);
  Put32(file, 8, n);
  // Counts the entries and the zero-terminated names but not the 20 bytes before them: two records
  // with 5-letter names give 32 + 12 = 44.
  Put32(file, 12, 16 * n + std::uint32_t(names.size()));
  Put16(file, 16, 16);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::size_t at = 20 + 16 * i;
    Put32(file, at, std::uint32_t(records[i].sectors) * 2048);
    Put32(file, at + 8, records[i].offset);
    Put16(file, at + 12, records[i].sectors);
  }
  file.replace(20 + 16 * records.size(), names.size(), names);
  FillData(file, records);
  return file;
}

void RunCase(const Case& c) {
  const std::string program = Environment("IMG_CONSOLE_PROGRAM");
  ASSERT_FALSE(program.empty()) << "IMG_CONSOLE_PROGRAM names the program under test";
#ifdef _WIN32
  if (c.windows1252 && GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is not Windows-1252";
#endif
  // The process id keeps test processes running at the same time apart; within one process the
  // case names must differ.
  const fs::path root = fs::temp_directory_path() /
                        ("img-console-case-" + std::to_string(getpid())) / c.name;
  fs::remove_all(root);
  fs::create_directories(root);

  for (const SetupFile& f : c.files) {
    const fs::path path = root / fs::u8path(f.path);
    switch (f.kind) {
      case SetupFile::kContent:
        WriteFile(path, f.content);
        break;
      case SetupFile::kSparse:
        // resize_file needs an existing file, and the bytes it adds read as zeros.
        WriteFile(path, "");
        fs::resize_file(path, f.size);
        break;
      case SetupFile::kFolder:
        fs::create_directories(path);
        break;
      case SetupFile::kSample: {
        const std::string samples = Environment("KIT_SAMPLES");
        if (samples.empty() || !fs::exists(fs::path(samples) / f.content)) {
          // Skipping returns from RunCase at once, so the folder laid out so far stays behind.
          GTEST_SKIP() << "sample archive " << f.content << " not found (KIT_SAMPLES)";
        }
        WriteFile(path, ReadFile(fs::path(samples) / f.content));
        break;
      }
    }
  }
  if (c.interactive) {
    WriteFile(root / "typed-input.txt", c.script);
  } else {
    WriteFile(root / fs::u8path(c.scriptFile), c.script);
  }

  std::string command = "\"" + program + "\"";
  if (c.interactive) {
    command += " < typed-input.txt";
  } else {
    command += " " + (c.args.empty() ? "-script " + c.scriptFile : c.args);
  }
  command += " > program-output.txt 2>&1";
#ifdef _WIN32
  command = "\"" + command + "\"";  // cmd /c drops the outer quotes
#endif
  const fs::path previous = fs::current_path();
  // The command names its files relative to the case's folder. The current folder belongs to the
  // whole process, so it is put back before any assertion can return early.
  fs::current_path(root);
  // Cleared so that an old error is not reported as the reason for a failed start, and saved right
  // after the call before other calls can change it.
  errno = 0;
  int status = std::system(command.c_str());
  const int startError = errno;
  fs::current_path(previous);
#ifndef _WIN32
  // On POSIX the call returns a wait status, not the exit code: exit code 1 arrives as 256.
  // Anything but a normal exit becomes -1.
  status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  // A failure a script meets must not look like success to the program that ran it.
  const int exitCode = c.exitCode >= 0 ? c.exitCode
                       : c.interactive ? 0
                                       : c.expected.find("Error: ") != std::string::npos ? 1 : 0;
  EXPECT_EQ(status, exitCode) << command
                              << (status == -1 ? std::string(" (not started: ") + std::strerror(startError) + ")" : "");

  const std::string raw = WithoutCarriageReturns(ReadFile(root / "program-output.txt"));
  // The date has the form of __DATE__, which pads a one-digit day with a blank, so the build day
  // does not matter.
  static const std::regex banner(
      "^\n\nquillmoss IMG console 1\\.9 64-bit, [A-Z][a-z][a-z] [ 0-9][0-9] [0-9]{4}\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(raw, match, banner)) << "no banner in:\n" << raw;
  const std::string output = raw.substr(std::size_t(match.length(0)));

  const std::vector<std::string> want = Lines(c.expected);
  const std::vector<std::string> got = Lines(output);
  bool same = want.size() == got.size();
  // Equal line counts are required first, which also keeps got[i] in range.
  for (std::size_t i = 0; same && i < want.size(); ++i) same = LineMatches(want[i], got[i]);
  EXPECT_TRUE(same) << "expected:\n" << c.expected << "\n---- got:\n" << output << "\n----";

  for (const FileCheck& check : c.checks) {
    const fs::path path = root / fs::u8path(check.path);
    switch (check.kind) {
      case FileCheck::kAbsent:
        EXPECT_FALSE(fs::exists(path)) << check.path << " must not exist";
        break;
      case FileCheck::kSize:
        // Stops here when the file is missing, because file_size would throw.
        ASSERT_TRUE(fs::is_regular_file(path)) << check.path << " must exist";
        EXPECT_EQ(fs::file_size(path), check.size) << check.path;
        break;
      case FileCheck::kContent:
        ASSERT_TRUE(fs::is_regular_file(path)) << check.path << " must exist";
        // Compared as a bool so that a failure does not print the whole, possibly binary, content.
        EXPECT_TRUE(ReadFile(path) == check.content) << check.path << " has other bytes";
        break;
    }
  }
  // After a failure the folder stays, with the program's output in it, for inspection.
  if (!::testing::Test::HasFailure()) {
    fs::remove_all(root);
    std::error_code ignored;
    fs::remove(root.parent_path(), ignored);  // only when no other case left its folder there
  }
}

}  // namespace cases
