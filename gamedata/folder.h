// The game folder as the game sees it: paths relative to it, written with backslashes (or slashes)
// in any letter case, found as Windows would find them, also on a system whose file names are
// case-sensitive. Only reads: nothing in the folder is ever opened for writing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace gamedata {

class GameFolder {
 public:
  explicit GameFolder(std::filesystem::path root);

  // The file or folder a path relative to the game folder names ("DATA\MAPS\LA\LAn.ide" finds
  // data/maps/LA/lan.IDE), each part matched without regard to letter case, an exact match first.
  // Blanks at the end of a part do not count, as on Windows. False when there is none.
  bool Find(std::string_view relative, std::filesystem::path& found);
  // The same for a file beside one already found: its name in any case.
  bool FindBeside(const std::filesystem::path& file, std::string_view name, std::filesystem::path& found);

 private:
  bool FindIn(const std::filesystem::path& folder, std::string_view part, std::filesystem::path& found);
  std::filesystem::path root_;
  // Each folder's names by their lower-case form, read once.
  std::map<std::filesystem::path, std::map<std::string, std::filesystem::path>> listings_;
};

// A file opened for reading only.
class ReadOnlyFile {
 public:
  bool Open(const std::filesystem::path& path, std::string& error);
  uint64_t Size() const { return size_; }
  // Reads length bytes from offset (no more than the file holds: out is shorter then).
  bool Read(uint64_t offset, uint64_t length, std::string& out, std::string& error);

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
};

// A whole file, no larger than most bytes.
bool ReadWholeFile(const std::filesystem::path& path, std::string& out, std::string& error,
                   uint64_t most = uint64_t{256} << 20);

}  // namespace gamedata
