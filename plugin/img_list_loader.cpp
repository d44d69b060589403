#include "tolvane.h"

namespace tolvane {

const std::uint32_t HostRoutines[kHostRoutineCount] = {
    0x8214D0,  // compare: text A, text B, count n -> 0 when the first n characters are equal
    0x538900,  // open: file path, mode "r" -> handle of the opened text file
    0x536F80,  // read line: handle -> next line as zero-terminated text, 0 at the end
    0x5389D0,  // close: handle
    0x407610,  // add archive: archive path, 1
};

namespace {

using OpenFile = std::uint32_t(__attribute__((cdecl)) *)(const char* path, const char* mode);
using ReadLine = const char*(__attribute__((cdecl)) *)(std::uint32_t handle);
using CloseFile = void(__attribute__((cdecl)) *)(std::uint32_t handle);
using AddArchive = void(__attribute__((cdecl)) *)(const char* path, int flag);

// True when the text has kLongestArchiveName + 1 characters or more; reads no further than that.
bool NameTooLongForRecord(const char* name) {
  for (std::size_t n = 0; n <= kLongestArchiveName; ++n)
    if (name[n] == '\0') return false;
  return true;
}

template <typename Routine>
Routine Host(HostRoutine which) {
  return reinterpret_cast<Routine>(static_cast<std::uintptr_t>(HostRoutines[which]));
}

}  // namespace

}  // namespace tolvane

extern "C" void ImgListLoader(const char* listName) {
  using namespace tolvane;
  // listName[-1] is the eighth character of the IMGLIST line, the one the hook skips. When it is
  // the line's end, listName already lies past the line: there is no name, and nothing is read.
  if (listName[-1] == '\0' || listName[0] == '\0') return;

  const std::uint32_t file = Host<OpenFile>(kOpen)(listName, "r");
  if (file == 0) return;
  while (const char* line = Host<ReadLine>(kReadLine)(file)) {
    if (line[0] == '\0' || line[0] == '#') continue;
    // The add-archive routine copies the name into a record whose own fields begin 40 bytes in:
    // a name of 40 characters or more would overwrite them. Such a line is skipped.
    if (NameTooLongForRecord(line)) continue;
    Host<AddArchive>(kAddArchive)(line, 1);
  }
  Host<CloseFile>(kClose)(file);
}
