// The size of the plug-in's archive table, apart from the rest of the plug-in so that the offline
// checker can count a game folder's archives against it without building any of the plug-in.
#pragma once

#include <cstddef>

namespace tolvane {

// The table that takes the place of the game's own table of archive records (the game reaches a
// record's fields at its offsets 40 and 44; a record is 48 bytes, its name in the first 40).
constexpr std::size_t kArchiveTableBytes = 16800;
constexpr std::size_t kArchiveRecordBytes = 48;
constexpr std::size_t kArchiveTableRecords = kArchiveTableBytes / kArchiveRecordBytes;
// The game's own table, inside its image, holds this many records.
constexpr std::size_t kGameArchiveRecords = 8;

}  // namespace tolvane
