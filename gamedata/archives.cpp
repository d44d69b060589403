/*
 * Works out which archives the game loads, and reads the directory of a single archive.
 * ReadLoadedArchives gathers everything in one Reading: the module list decides whether the
 * plug-in counts, that decides whether its ini file is read, and then the built-in archives and
 * those named by the data files' lines are added, so the order of calls is the load order.
 * Archives are looked up there but not opened. ReadDirectoryOf works on an archive the caller has
 * already opened.
 */
#include "archives.h"

#include <algorithm>

#include "plugin/settings.h"  // tolvane-plugin's reading of IMG_Manager.ini

namespace gamedata {

const char* const kBuiltInArchives[2] = {"models\\gta3.img", "models\\gta_int.img"};

bool FolderFiles::Find(const std::string& relative, std::string& found) {
  std::filesystem::path path;
  found.clear();
  if (!folder_.Find(relative, path)) return false;
  found = path.u8string();
  return true;
}

bool FolderFiles::Read(const std::string& relative, std::string& text, std::string& found, std::string& error) {
  std::filesystem::path path;
  found.clear();
  if (!folder_.Find(relative, path)) {
    error = "no such file";
    return false;
  }
  // Set before the read, so a file that exists but cannot be read still comes back with its path;
  // Reading::Read relies on this to record it.
  found = path.u8string();
  return ReadWholeFile(path, text, error);
}

namespace {

struct Reading {
  GameFiles& files;
  LoadedArchives out;

  // A file read to know the archives; found is kept whether or not it could be read.
  bool Read(const std::string& relative, std::string& text, std::string& found, std::string& error) {
    const bool read = files.Read(relative, text, found, error);
    if (!found.empty()) out.files.push_back(found);
    return read;
  }

  void Add(const std::string& path, const std::string& namedIn, unsigned line) {
    LoadedArchive archive{path, namedIn, line, {}};
    // The result is not checked: an archive without a file stays in the list with found empty and
    // keeps its place in the order.
    files.Find(path, archive.found);
    out.archives.push_back(std::move(archive));
  }

  void ReadList(const std::string& dataFile, const DataLine& line) {
    ArchiveListLine list;
    list.dataFile = dataFile;
    list.line = line.line;
    list.path = line.path;
    if (out.plugin) {
      std::string text, found;
      const bool read = Read(line.path, text, found, list.error);
      list.state = read ? ArchiveListLine::State::kRead : ArchiveListLine::State::kUnreadable;
      // The same file named again: the plug-in loads its archives a second time, which adds
      // nothing to what the game can find.
      for (std::size_t i = 0; read && i < out.lists.size(); ++i) {
        if (out.lists[i].state != ArchiveListLine::State::kRead || found != listFound[i]) continue;
        list.state = ArchiveListLine::State::kAgain;
        list.first = i;
        break;
      }
      if (list.state == ArchiveListLine::State::kRead) {
        ArchiveList archives = ReadArchiveList(text);
        list.tooLong = std::move(archives.tooLong);
        for (const DataLine& a : archives.archives) Add(a.path, line.path, a.line);
      }
      listFound.push_back(found);
    } else {
      // The empty entry keeps listFound level with out.lists, since the loop above uses one index
      // for both.
      listFound.emplace_back();
    }
    out.lists.push_back(std::move(list));
  }

  std::vector<std::string> listFound;  // beside out.lists
};

}  // namespace

LoadedArchives ReadLoadedArchives(GameFiles& files) {
  Reading r{files, {}, {}};
  std::string text, found, error;
  // The plug-in works only when the proxy loads it, and it reads IMG_Manager.ini itself.
  r.out.plugin = r.Read("saloader.ini", text, found, error) && ModuleListHasPlugin(text);
  if (r.out.plugin && r.Read("IMG_Manager.ini", text, found, error)) {
    // Only the low byte counts: 1 or 257 switches the built-in archives off, 0 or 256 leaves them
    // on.
    const std::int32_t value = tolvane::ReadIniInteger(text, "MAIN", "DisableLoadingOfHardcodedImgArchives", 0);
    r.out.builtInsOff = (value & 0xFF) != 0;
  }
  if (!r.out.builtInsOff)
    for (const char* builtIn : kBuiltInArchives) r.Add(builtIn, std::string(), 0);
  for (const char* dat : {"data\\default.dat", "data\\gta.dat"}) {
    GameDataFile file;
    file.path = dat;
    file.read = r.Read(dat, text, file.found, file.error);
    if (file.read) file.lines = ReadDataFile(text);
    r.out.dataFiles.push_back(std::move(file));
    // The lines belong to the entry just stored in dataFiles; Add and ReadList grow other vectors,
    // so the reference stays valid through the loop.
    for (const DataLine& line : r.out.dataFiles.back().lines.lines) {
      if (line.keyword == DataKeyword::Img) {
        r.Add(line.path, dat, line.line);
      } else if (line.keyword == DataKeyword::ImgList) {
        r.ReadList(dat, line);
      }
    }
  }
  return std::move(r.out);
}

bool ReadDirectoryOf(GameFolder& folder, const std::filesystem::path& archive, ReadOnlyFile& file,
                     ArchiveDirectory& dir, std::string& error) {
  std::string bytes, why;
  // An archive shorter than 20 bytes is no error here: Read hands over what there is.
  if (!file.Read(0, 20, bytes, why)) {
    error = "cannot be read (" + why + ")";
    return false;
  }
  const uint64_t need = ArchiveDirectoryBytes(bytes);
  const std::string fileName = archive.filename().string();
  const size_t dot = fileName.rfind('.');
  // Cut at the last dot, so "gta3.img" asks for "gta3.dir".
  const std::string dirName = (dot == std::string::npos ? fileName : fileName.substr(0, dot)) + ".dir";
  std::filesystem::path dirPath;
  if (need > 0) {
    // The size comes from the archive's own header, so it is capped at 64 MiB before memory is
    // taken. A larger directory is cut there, while a .dir file over the same limit is refused.
    if (!file.Read(0, std::min<uint64_t>(need, uint64_t{64} << 20), bytes, why)) {
      error = "cannot be read (" + why + ")";
      return false;
    }
    dir = ReadArchiveDirectory(bytes, false);
  } else if (dot != std::string::npos && folder.FindBeside(archive, dirName, dirPath)) {
    std::string dirBytes;
    if (!ReadWholeFile(dirPath, dirBytes, why, uint64_t{64} << 20)) {
      error = "its directory file cannot be read (" + why + ")";
      return false;
    }
    dir = ReadArchiveDirectory(dirBytes, true);
  } else {
    // With no directory file, the reader gets the archive's first bytes, and the call still
    // succeeds.
    dir = ReadArchiveDirectory(bytes, false);
  }
  return true;
}

}  // namespace gamedata
