// Commands that look at the open archive without changing it: -list, -info, -verify. They use the
// directory in memory and the length of the file only, never the entries' data.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Console.h"
#include "Inspect.h"
#include "Pattern.h"
#include "commands/Handlers.h"

namespace console {

namespace {

// Turns what the img library knows of the open archive into text for the terminal. Each handler
// gets past RequireOpenArchive, asks the library for its facts (MatchingEntries, Summarize or
// Verify), builds the report in a string and hands it to Out. The small helpers shape numbers and
// names, and Describe makes one sentence of one problem for CmdVerify. The handlers return false
// whether they succeed or fail.
std::string Number(std::uint64_t n) { return std::to_string(n); }

// A text that already fills the width comes back whole, so a long number pushes its column out and
// loses no digits. The test also keeps the unsigned subtraction from wrapping round.
std::string RightAligned(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string Plural(std::uint64_t n, const char* one, const char* many) {
  return Number(n) + " " + (n == 1 ? one : many);
}

// "name" (entry 5: sector 10, 3 sectors)
std::string Where(img::ImgArchive::EntryRef entry, std::size_t index) {
  // Indexes count from 0 and are printed from 1, so index 4 is shown as entry 5.
  return "\"" + PrintableName(entry->name) + "\" (entry " + Number(index + 1) + ": sector " +
         Number(entry->offset) + ", " + Plural(entry->EntrySectors(), "sector", "sectors") + ")";
}

// The kind decides which fields of p are read: other and otherIndex for an overlap only, count for
// a duplicate name only.
std::string Describe(const img::Problem& p, std::uint64_t fileSize, std::uint32_t headerSize,
                     std::uint32_t version) {
  // There is no default: a kind without a case here ends as an empty string, which CmdVerify would
  // print as a blank line.
  switch (p.kind) {
    case img::Problem::kOverlap:
      return "Overlap: " + Where(p.entry, p.index) + " begins inside " + Where(p.other, p.otherIndex);
    case img::Problem::kPastEnd:
      return "Past the end of the file: " + Where(p.entry, p.index) + " ends at byte " +
             Number(img::EntryEnd(*p.entry)) + ", the file has " + Number(fileSize) + " bytes";
    case img::Problem::kInDirectoryArea:
      return "In the directory area: " + Where(p.entry, p.index) + " begins at byte " +
             Number(img::EntryBegin(*p.entry)) + ", the directory area takes " + Number(headerSize) +
             " bytes";
    case img::Problem::kDuplicateName:
      return "Duplicate name: \"" + PrintableName(p.entry->name) + "\" is used by " + Number(p.count) +
             " entries, the first is entry " + Number(p.index + 1);
    case img::Problem::kNameWithoutZero:
      return "Name without its zero: " + Where(p.entry, p.index) + " fills the whole 24-byte name field";
    // Version 4 is named as 3, as in CmdInfo. Versions 1 and 2 allow 23 characters because the
    // 24-byte field also holds the closing zero.
    case img::Problem::kNameTooLong:
      return "Name too long: " + Where(p.entry, p.index) + " has " + Number(p.entry->name.size()) +
             " characters, version " + Number(version == 4 ? 3 : version) + " allows " +
             Number(version <= 2 ? 23 : 255);
    case img::Problem::kEmptyName:
      return "Empty name: entry " + Number(p.index + 1) + " (sector " + Number(p.entry->offset) + ", " +
             Plural(p.entry->EntrySectors(), "sector", "sectors") + ") has no name";
    case img::Problem::kZeroSize:
      return "Zero size: " + Where(p.entry, p.index) + " holds no data";
    case img::Problem::kSectorZeroNote:
      return "Note: " + Where(p.entry, p.index) +
             " begins at sector 0, as in the games' own version-1 archives; the first change moves it out of sector 0";
  }
  return std::string();
}

}  // namespace

// The argument is read before the archive is asked for, so a malformed pattern is reported even
// when nothing is open.
bool CmdList(Cursor& cursor) {
  std::string pattern = "*";
  const bool filtered = !NothingFollows(cursor);
  if (filtered) {
    if (!ReadStringArg(cursor, pattern)) return false;
    // An escape can put a zero byte into the argument; the pattern ends at the first one.
    pattern = std::string(pattern.c_str());
  }
  if (!RequireOpenArchive()) return false;
  const img::ImgArchive& archive = Archive();
  const bool bytes = archive.Version() == 3 || archive.Version() == 4;
  const std::vector<img::ImgArchive::EntryRef> entries = img::MatchingEntries(archive, pattern);

  // The name column is at least 24 wide and one more than the longest printed name: 30 characters
  // make it 31. Names are measured as printed, since PrintableName may change their length.
  std::size_t width = 24;
  for (const img::ImgArchive::EntryRef entry : entries) {
    width = std::max(width, PrintableName(entry->name).size() + 1);
  }
  std::string text = std::string("Name") + std::string(width - 4, ' ') + "    Offset  Sectors";
  if (bytes) text += "       Bytes";
  text += "\n";
  std::uint64_t sectors = 0;
  std::uint64_t byteCount = 0;
  for (const img::ImgArchive::EntryRef entry : entries) {
    const std::string name = PrintableName(entry->name);
    text += name + std::string(width - name.size(), ' ') + RightAligned(Number(entry->offset), 10) +
            RightAligned(Number(entry->EntrySectors()), 9);
    if (bytes) text += RightAligned(Number(entry->byteSize), 12);
    text += "\n";
    sectors += entry->EntrySectors();
    byteCount += entry->byteSize;
    // A long list goes out in pieces of about 64 KiB instead of growing in memory. The width is
    // settled beforehand, so the pieces line up.
    if (text.size() >= 65536) {
      Out(text);
      text.clear();
    }
  }
  text += "Total: ";
  // With a pattern the line reads like "3 of 120 entries": the second number is the whole archive,
  // while the sectors and bytes cover the matching entries only.
  if (filtered) text += Number(entries.size()) + " of ";
  text += Plural(archive.Entries().size(), "entry", "entries") + ", " +
          Plural(sectors, "sector", "sectors");
  if (bytes) text += ", " + Plural(byteCount, "byte", "bytes");
  Out(text + "\n");
  return false;
}

bool CmdInfo(Cursor&) {
  if (!RequireOpenArchive()) return false;
  const img::ArchiveSummary s = img::Summarize(Archive());
  std::string version = Number(s.version);
  if (s.version == 1) version += " (data file and directory file)";
  if (s.version == 4) version = "3, under another identifier (read only)";
  std::string text = "Version: " + version + "\n";
  text += "Entries: " + Number(s.entries) + "\n";
  text += "File size: " + Plural(s.fileSize, "byte", "bytes") + "\n";
  text += "Header size: " + Plural(s.headerSize, "byte", "bytes") + " (data from sector " +
          Number(s.dataStart / img::kSectorSize) + ")\n";
  text += "Unused space: " + Plural(s.unusedBytes, "byte", "bytes") + "\n";
  // A size of zero stands for no hole at all, so its position is not printed then.
  if (s.largestHoleBytes == 0) {
    text += "Largest hole: none\n";
  } else {
    text += "Largest hole: " + Plural(s.largestHoleBytes, "byte", "bytes") + " at sector " +
            Number(s.largestHoleAt / img::kSectorSize) + "\n";
  }
  Out(text);
  return false;
}

bool CmdVerify(Cursor&) {
  if (!RequireOpenArchive()) return false;
  const img::ImgArchive& archive = Archive();
  const std::vector<img::Problem> problems = img::Verify(archive);
  const std::uint64_t fileSize = archive.ArchiveFileSize();
  std::string text;
  std::size_t faults = 0;
  for (const img::Problem& p : problems) {
    text += Describe(p, fileSize, archive.HeaderSize(), archive.Version()) + "\n";
    // Notes are printed but not counted: two overlaps and a note give three lines and "2 problems
    // found", and a note alone still ends in the line for a sound archive.
    if (!p.IsNote()) ++faults;
  }
  if (faults == 0) {
    text += "Archive is sound\n";
  } else {
    text += Plural(faults, "problem", "problems") + " found\n";
  }
  Out(text);
  return false;
}

}  // namespace console
