// The archives the game loads, in the order it loads them, read from the game folder's files as
// the game and tolvane-plugin read them: the game's own two (unless the plug-in's IMG_Manager.ini
// switches them off), then the IMG lines of data\default.dat and data\gta.dat, and in their place
// among those lines the archives of the IMGLIST list files they name, when saloader.ini lists the
// plug-in (without it the game passes IMGLIST lines over). brevanth-check and the mods sync both
// know the game's archives from this one reading.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "folder.h"
#include "readers.h"

namespace gamedata {

// Where the game's files come from: its folder, or texts held in memory (tests, the fuzzer).
class GameFiles {
 public:
  virtual ~GameFiles() = default;
  // The file a path relative to the game folder names: found (as a UTF-8 path), empty when there
  // is none. Finding reads nothing.
  virtual bool Find(const std::string& relative, std::string& found) = 0;
  // Its whole text. False when there is none (found empty) or it cannot be read (error says why).
  virtual bool Read(const std::string& relative, std::string& text, std::string& found, std::string& error) = 0;
};

// The files of a game folder, found as the game finds them (GameFolder).
class FolderFiles : public GameFiles {
 public:
  explicit FolderFiles(GameFolder& folder) : folder_(folder) {}
  bool Find(const std::string& relative, std::string& found) override;
  bool Read(const std::string& relative, std::string& text, std::string& found, std::string& error) override;

 private:
  GameFolder& folder_;
};

// One of the data files the game reads its archives from (data\default.dat, data\gta.dat).
struct GameDataFile {
  std::string path;   // as the game names it
  std::string found;  // empty when there is none
  bool read = false;
  std::string error;  // why it cannot be read
  DataFile lines;     // what it holds, when read
};

// An IMGLIST line of a data file, and what became of its list.
struct ArchiveListLine {
  enum class State {
    kPassedOver,  // saloader.ini does not list the plug-in: the game does not know the keyword
    kRead,        // its archives are in the list of archives
    kAgain,       // the same list as an IMGLIST line before it (`first`): its archives are not listed twice
    kUnreadable,  // missing or not readable (`error`)
  };
  std::string dataFile;  // the data file's path as the game names it
  unsigned line = 0;
  std::string path;      // the list's, as written
  State state = State::kPassedOver;
  std::string error;
  std::size_t first = 0;             // kAgain: the index of the line that read the list
  std::vector<DamagedLine> tooLong;  // kRead: the list's lines the plug-in skips
};

struct LoadedArchive {
  std::string path;      // as written, relative to the game folder
  std::string namedIn;   // the file whose line names it (a data file or a list); empty: the game's own
  unsigned line = 0;
  std::string found;     // the file found for it (UTF-8); empty when there is none
};

struct LoadedArchives {
  bool plugin = false;       // saloader.ini lists tolvane-plugin.dll
  bool builtInsOff = false;  // IMG_Manager.ini switches the game's own two off
  std::vector<GameDataFile> dataFiles;  // default.dat, gta.dat
  std::vector<ArchiveListLine> lists;   // the IMGLIST lines, in the order the game meets them
  std::vector<LoadedArchive> archives;  // in load order
  std::vector<std::string> files;       // the files read to know them, as found
};

// The game's own two archives, as the game names them.
extern const char* const kBuiltInArchives[2];

LoadedArchives ReadLoadedArchives(GameFiles& files);

// The directory of an archive file, only read: versions 2 and 3 from the start of the file (open
// in `file`), version 1 from the .dir file beside it, its name in any letter case. False when a
// file cannot be read; error then says which and why ("cannot be read (...)", "its directory file
// cannot be read (...)").
bool ReadDirectoryOf(GameFolder& folder, const std::filesystem::path& archive, ReadOnlyFile& file,
                     ArchiveDirectory& dir, std::string& error);

}  // namespace gamedata
