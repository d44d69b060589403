// Readers of the game's data files, as the game reads them: the data files (default.dat, gta.dat),
// IDE definitions, text and binary placement (IPL) files, the frame names of a RenderWare model
// file, and the directory of an IMG archive. Plain code on bytes in memory, without system calls:
// whatever the bytes, nothing is read outside them. Used by the offline checker, never by the DLLs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gamedata {

// ASCII letters in lower case: names of models, dictionaries and entries compare so in the game.
std::string Lower(std::string_view text);
bool SameName(std::string_view a, std::string_view b);

// A line that cannot be read as the game needs it.
struct DamagedLine {
  unsigned line;  // 1 for the first
  std::string what;
};

// ---- data files: one keyword line each, "#" starts a comment ----

enum class DataKeyword : uint8_t { Ide, Ipl, Img, TexDiction, ModelFile, ColFile, ImgList };

struct DataLine {
  unsigned line;
  DataKeyword keyword;
  std::string path;  // as written (backslashes, any case)
  std::string zone;  // COLFILE: the zone number before the path
};

struct DataFile {
  std::vector<DataLine> lines;       // in order
  std::vector<DamagedLine> damaged;  // a keyword the game acts on, without its path
};

// IMGLIST's list file name is the text from the line's ninth character on (the one character
// after the keyword is skipped unread); IDE and IPL take the rest of the line after the keyword,
// without the blanks around it; the other keywords take the next word.
DataFile ReadDataFile(std::string_view text);

// ---- IDE files ----

enum class IdeSection : uint8_t { Objs, Tobj, Anim, Peds, Cars, Weap, Hier };
const char* IdeSectionName(IdeSection section);

struct IdeDefinition {
  unsigned line;
  IdeSection section;
  int64_t id;
  std::string model;
  std::string dictionary;
  uint32_t flags;  // objs: the flags, the line's last field (0 when it has none)
};

// Flag 0x1000 (4096) of an objs line: an object of two meshes that the game swaps after a
// collision; the game keeps such models in a store of their own.
constexpr uint32_t kTwoMeshFlag = 0x1000;

struct IdeParent {  // txdp: a texture dictionary and its parent
  unsigned line;
  std::string dictionary;
  std::string parent;
};

struct IdeFile {
  std::vector<IdeDefinition> definitions;
  std::vector<IdeParent> parents;
  std::vector<DamagedLine> damaged;
};

// Sections objs, tobj, anim, peds, cars, weap, hier (ID, model, dictionary first, separated by
// commas and/or blanks) and txdp; path and 2dfx are passed over; "end" closes a section. A line
// outside a section that names none (a stray "end") is passed over.
IdeFile ReadIde(std::string_view text);

// ---- placement files ----

// A placement of a model: an instance, or a parked car (binary files only).
struct Placement {
  unsigned line;  // text: the line; binary: the instance or car, 1 for the first
  bool car;
  int64_t id;
  std::string model;  // text instances only
};

struct PlacementFile {
  std::vector<Placement> placements;
  std::vector<DamagedLine> damaged;  // binary files: line 0, the whole file
};

// Text IPL: section inst (ID, model name, interior, position, rotation, LOD); the game's other
// sections passed over, and so is a line outside a section that names none.
PlacementFile ReadTextIpl(std::string_view text);

// True when the bytes begin "bnry": the game reads them as a binary placement file.
bool IsBinaryIpl(std::string_view bytes);
constexpr size_t kBinaryIplHeader = 76;
constexpr size_t kBinaryInstance = 40;
constexpr size_t kBinaryParkedCar = 48;
// Binary IPL: "bnry", six 32-bit counts (instances, three unused kinds, parked cars, one more),
// six pairs (offset, 0). An instance takes 40 bytes, its model ID at 28; a parked car 48, its
// model ID at 16. Counts or offsets that run past the bytes are reported, and nothing past them is
// read.
PlacementFile ReadBinaryIpl(std::string_view bytes);

// ---- RenderWare model files ----

struct FrameNames {
  std::vector<std::string> names;
  std::string damaged;  // empty when the chunks were read to their end
};
// The names of the frames of every clump, from each frame's frame-name extension.
FrameNames ReadFrameNames(std::string_view bytes);

// ---- IMG archive directories ----

struct ArchiveEntry {
  std::string name;     // up to its terminating zero
  bool terminated;      // the name field held its zero
  uint32_t offset;      // first sector
  uint64_t bytes;       // length of its data
};

struct ArchiveDirectory {
  int version = 0;  // 1, 2 or 3; 0 when the bytes are no archive directory
  std::vector<ArchiveEntry> entries;
  std::string damaged;  // why the directory cannot be read whole
};

constexpr uint32_t kSectorBytes = 2048;
constexpr size_t kArchiveNameField = 24;  // versions 1 and 2: 23 characters and a zero

// Bytes a reader needs from the start of the archive file to know its version and where its
// directory ends: 0 when start does not yet tell (fewer than 20 bytes), otherwise the length of the
// whole directory area, header included. For version 1 (no identifier) the answer is 0 and the
// directory is the .dir file beside it.
uint64_t ArchiveDirectoryBytes(std::string_view start);

// Reads the directory: version 2 ("VER2") and 3 from the start of the archive file (at least the
// bytes ArchiveDirectoryBytes asks for), version 1 from the whole .dir file (dirFile true).
ArchiveDirectory ReadArchiveDirectory(std::string_view bytes, bool dirFile);

// ---- the mission script ----

// The size of main.scm's main part, from its header: the part the game reads into its script
// memory at start (the missions after it are read one at a time). The header is three jumps, each
// to the next segment (02 00 01 and a 32-bit offset, then one byte); the third segment begins with
// the main part's size. False, with why in error, when the bytes hold no such header.
bool ReadScriptMainSize(std::string_view bytes, uint32_t& mainSize, std::string& error);

// ---- the module list and the plug-in's archive lists ----

// True when saloader.ini lists tolvane-plugin.dll (by that file name, in any folder, any case).
bool ModuleListHasPlugin(std::string_view saloaderIni);

// The archives of an IMGLIST list file: the lines that are neither empty nor begin with "#",
// as written. Lines too long for the game's archive record (40 characters or more) go to tooLong.
struct ArchiveList {
  std::vector<DataLine> archives;  // keyword Img
  std::vector<DamagedLine> tooLong;
};
ArchiveList ReadArchiveList(std::string_view text);

}  // namespace gamedata
