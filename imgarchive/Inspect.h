// Read-only looks at an open archive: a summary of its layout, a health check of its directory,
// and the entries whose names match a pattern. Nothing here reads entry data or changes anything:
// the directory in memory and the length of the file are all that is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ImgArchive.h"

namespace img {

struct ArchiveSummary {
  std::uint32_t version = 0;         // as ImgArchive::Version()
  std::size_t entries = 0;
  std::uint64_t fileSize = 0;        // of the archive file (version 1: the data file)
  std::uint32_t headerSize = 0;      // bytes of the directory area
  std::uint64_t dataStart = 0;       // the header size rounded up to whole sectors
  // Bytes from dataStart to the end of the file that no entry covers (entries that overlap or
  // reach past the end of the file are counted once, and only inside the file).
  std::uint64_t unusedBytes = 0;
  // The largest single stretch of such bytes, and where it begins (0 bytes when there is none).
  std::uint64_t largestHoleBytes = 0;
  std::uint64_t largestHoleAt = 0;
};

// The summary of an open archive.
ArchiveSummary Summarize(const ImgArchive& archive);

// One fault found in the directory.
struct Problem {
  enum Kind {
    kOverlap,          // `entry` begins inside `other`, which comes before it in the file
    kPastEnd,          // the data reaches past the end of the file
    kInDirectoryArea,  // the data begins inside the directory area
    kDuplicateName,    // `entry` is the first of `count` entries of the same name (case ignored)
    kNameWithoutZero,  // a 24-byte name field (versions 1 and 2) without its terminating zero
    kNameTooLong,      // a name above the length the version allows
    kEmptyName,        // a record without a name
    kZeroSize,         // an entry of 0 bytes
    // Not a fault: an entry of a version-1 archive that begins at sector 0, as in the games' own
    // archives (their data file has no header). The first change moves it out of sector 0.
    kSectorZeroNote,
  };
  bool IsNote() const { return kind == kSectorZeroNote; }
  Kind kind;
  ImgArchive::EntryRef entry;
  std::size_t index = 0;            // position of `entry` in directory order, from 0
  ImgArchive::EntryRef other;       // kOverlap only; otherwise EndOfEntries()
  std::size_t otherIndex = 0;
  std::uint64_t count = 0;          // kDuplicateName only
};

// Every fault of the open archive's directory: overlaps (each entry against the one before it in
// the file that reaches furthest; entries that reach past the end of the file take no part), then entries past the end of the file, entries in the
// directory area, duplicate names, faulty names and zero-size entries, each kind in directory
// order.
std::vector<Problem> Verify(const ImgArchive& archive);

// The byte where an entry's data begins and the byte after its last byte, in 64-bit arithmetic.
std::uint64_t EntryBegin(const ImgEntry& entry);
std::uint64_t EntryEnd(const ImgEntry& entry);

// The entries whose names match the pattern (see Pattern.h), in directory order.
std::vector<ImgArchive::EntryRef> MatchingEntries(const ImgArchive& archive, std::string_view pattern);

}  // namespace img
