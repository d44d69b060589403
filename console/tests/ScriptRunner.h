// Runs img-console on one case: sets up a folder of files, runs the program on a script or on
// typed input, and checks its output and the files it leaves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cases {

// A file (or folder) to lay out before the program runs, relative to the case's folder.
struct SetupFile {
  enum Kind { kContent, kSparse, kFolder, kSample } kind = kContent;
  std::string path;
  std::string content;     // kContent: the bytes; kSample: the sample archive's file name
  std::uint64_t size = 0;  // kSparse: length of a file of zeros
};
SetupFile File(const std::string& path, const std::string& content);
SetupFile Sparse(const std::string& path, std::uint64_t size);
SetupFile Folder(const std::string& path);
SetupFile Sample(const std::string& path, const std::string& sampleName);

// What must hold for a path after the run.
struct FileCheck {
  enum Kind { kAbsent, kSize, kContent } kind = kAbsent;
  std::string path;
  std::uint64_t size = 0;
  std::string content;
};
FileCheck Absent(const std::string& path);
FileCheck SizeIs(const std::string& path, std::uint64_t size);
FileCheck ContentIs(const std::string& path, const std::string& content);

struct Case {
  const char* name;
  std::vector<SetupFile> files;
  std::string script;                     // written to scriptFile
  std::string expected;                   // output after the banner; '*' in a line matches any
                                          // run of characters
  std::vector<FileCheck> checks;
  std::string scriptFile = "script.txt";
  std::string args = "";                  // empty: "-script " + scriptFile
  bool interactive = false;               // the script text is typed on standard input instead
  int exitCode = -1;                      // -1: 0 in interactive mode; in script mode 1 when the
                                          // expected output holds an error, else 0
  bool windows1252 = false;               // the script is in Windows-1252: skipped on a Windows
                                          // whose ANSI code page is another
};

// Deterministic bytes for file contents.
std::string Pattern(std::size_t length, unsigned seed);
std::string Zeros(std::size_t length);

// Archives made byte by byte for the cases. Every entry's sectors are filled with its byte.
struct Record {
  std::string name;
  std::uint32_t offset;   // first sector
  std::uint16_t sectors;  // size in sectors (version 2 streamSize)
  char fill;
};
std::string Version2Archive(const std::vector<Record>& records, std::size_t fileSize);
// The version-3 layout under another identifier (the foreign-identifier variant).
std::string ForeignArchive(const std::vector<Record>& records, std::size_t fileSize);

// Result of one run.
struct Run {
  bool bannerOk = false;
  std::string output;  // after the banner, CR before LF removed
};

// Lays out the case in a fresh folder, runs the program there and returns the output; the checks
// are made with GoogleTest assertions.
void RunCase(const Case& c);

}  // namespace cases
