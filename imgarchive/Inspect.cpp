/*
 * Examines an open archive without changing it: sums up its layout and free room, lists what is
 * wrong with its directory, and picks entries by name pattern. Both the summary and the overlap
 * check sweep over one sorted list of the entries that hold data, carrying along the furthest end
 * reached so far. The other checks walk the directory order, one pass per group of findings, so
 * problems come out grouped by kind and not by entry.
 */
#include "Inspect.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "Pattern.h"

namespace img {

namespace {

struct Placed {
  ImgArchive::EntryRef entry;
  std::size_t index;
  std::uint64_t begin;
  // Padded, so it can lie past the end of the file when EntryEnd() does not: 3000 bytes at sector
  // 10 end at byte 23480, but this is 24576.
  std::uint64_t end;  // whole sectors
};

// The entries that take room in the file, ordered by first byte, then by length, then by
// directory order.
std::vector<Placed> PlacedEntries(const ImgArchive& archive) {
  std::vector<Placed> placed;
  placed.reserve(archive.Entries().size());
  std::size_t index = 0;
  for (auto it = archive.Entries().begin(); it != archive.Entries().end(); ++it, ++index) {
    // The loop header still advances the index, so it stays the position in the whole directory.
    if (it->EntryBytes() == 0) continue;
    placed.push_back({it, index, EntryBegin(*it), EntryBegin(*it) + it->PaddedBytes()});
  }
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    if (a.begin != b.begin) return a.begin < b.begin;
    if (a.end != b.end) return a.end < b.end;
    // std::sort is not stable; this makes the order fixed for entries sharing the same sectors, so
    // Verify() reports the later one in the directory.
    return a.index < b.index;
  });
  return placed;
}

// Changes ASCII letters only and ignores the locale; other bytes stay as they are.
std::string UpperCase(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace

std::uint64_t EntryBegin(const ImgEntry& entry) {
  // Widened before multiplying: sector 2097152 starts at byte 4294967296, which 32 bits cannot
  // hold.
  return static_cast<std::uint64_t>(entry.offset) * kSectorSize;
}

std::uint64_t EntryEnd(const ImgEntry& entry) { return EntryBegin(entry) + entry.EntryBytes(); }

ArchiveSummary Summarize(const ImgArchive& archive) {
  ArchiveSummary s;
  s.version = archive.Version();
  s.entries = archive.Entries().size();
  s.fileSize = archive.ArchiveFileSize();
  s.headerSize = archive.HeaderSize();
  s.dataStart = archive.RoundedHeaderSize();

  // Counts the gap between two byte positions, clipped to the file. An empty or negative gap, as
  // between overlapping entries, adds nothing. Among equally large holes the first one is kept.
  auto hole = [&s](std::uint64_t from, std::uint64_t to) {
    to = std::min(to, s.fileSize);
    if (to <= from) return;
    s.unusedBytes += to - from;
    if (to - from > s.largestHoleBytes) {
      s.largestHoleBytes = to - from;
      s.largestHoleAt = from;
    }
  };
  std::uint64_t covered = s.dataStart;  // everything below is taken
  for (const Placed& p : PlacedEntries(archive)) {
    hole(covered, p.begin);
    // The maximum matters when a long entry covers a shorter one. With data from 2048, entries at
    // 4096 to 10240 and 6144 to 8192, and a file of 12288 bytes, the holes are 2048 to 4096 and
    // 10240 to 12288: 4096 unused bytes.
    covered = std::max(covered, p.end);
  }
  hole(covered, s.fileSize);
  return s;
}

std::vector<Problem> Verify(const ImgArchive& archive) {
  std::vector<Problem> problems;
  const ImgArchive::EntryRef none = archive.EndOfEntries();
  // The returned reference is good only until the next call, since push_back may move the
  // problems; callers fill in the extra fields at once.
  auto add = [&](Problem::Kind kind, ImgArchive::EntryRef entry, std::size_t index) -> Problem& {
    problems.push_back(Problem{kind, entry, index, none, 0, 0});
    return problems.back();
  };

  // Overlaps: in file order, each entry against the one before it that reaches furthest. An entry
  // that reaches past the end of the file is reported as such; its sectors are not trusted
  // enough to blame the entries they would cover.
  const std::uint64_t fileSize = archive.ArchiveFileSize();
  std::vector<Placed> placed = PlacedEntries(archive);
  placed.erase(std::remove_if(placed.begin(), placed.end(),
                              [fileSize](const Placed& p) { return EntryEnd(*p.entry) > fileSize; }),
               placed.end());
  // Points into the list, which must not change from here on. If sectors 0 to 9 belong to one
  // entry, and later ones sit at 2 and 5, both are reported against that first entry, although
  // they do not touch each other.
  const Placed* furthest = nullptr;
  for (const Placed& p : placed) {
    if (furthest && p.begin < furthest->end) {
      Problem& o = add(Problem::kOverlap, p.entry, p.index);
      o.other = furthest->entry;
      o.otherIndex = furthest->index;
    }
    if (!furthest || p.end > furthest->end) furthest = &p;
  }

  const std::uint64_t headerSize = archive.HeaderSize();
  const std::uint32_t version = archive.Version();
  const auto& entries = archive.Entries();
  std::size_t index = 0;
  for (auto it = entries.begin(); it != entries.end(); ++it, ++index) {
    if (it->EntryBytes() != 0 && EntryEnd(*it) > fileSize) add(Problem::kPastEnd, it, index);
  }
  index = 0;
  for (auto it = entries.begin(); it != entries.end(); ++it, ++index) {
    // Entries without data are checked too. Starts are whole sectors, so the unrounded size is
    // enough: with a header of 2100 bytes, sector 1 (2048) is inside and sector 2 (4096) is not.
    if (EntryBegin(*it) >= headerSize) continue;
    add(version == 1 && it->offset == 0 ? Problem::kSectorZeroNote : Problem::kInDirectoryArea, it, index);
  }

  // Duplicate names: one problem for each name, at its first entry.
  std::unordered_map<std::string, std::pair<std::size_t, std::uint64_t>> seen;  // first index, count
  seen.reserve(entries.size());
  std::vector<ImgArchive::EntryRef> byIndex;
  byIndex.reserve(entries.size());
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    byIndex.push_back(it);
    if (it->name.empty()) continue;
    // An existing name keeps its first index, as emplace does not overwrite; the count starts at 0
    // because the next line also counts the first occurrence. "a.dff" at 3 and "A.DFF" at 7 give
    // (3, 2).
    auto found = seen.emplace(UpperCase(it->name), std::make_pair(byIndex.size() - 1, std::uint64_t(0)));
    ++found.first->second.second;
  }
  std::vector<std::pair<std::size_t, std::uint64_t>> duplicates;
  for (const auto& name : seen) {
    if (name.second.second > 1) duplicates.push_back(name.second);
  }
  // The map has no useful order; sorting by first index, unique to each name, restores directory
  // order.
  std::sort(duplicates.begin(), duplicates.end());
  for (const auto& d : duplicates) add(Problem::kDuplicateName, byIndex[d.first], d.first).count = d.second;

  index = 0;
  for (auto it = entries.begin(); it != entries.end(); ++it, ++index) {
    // At most one name problem per entry. The limit is 23 for versions 1 and 2, so their long
    // names all take the second branch and the last one serves the other versions.
    if (it->name.empty()) {
      add(Problem::kEmptyName, it, index);
    } else if ((version == 1 || version == 2) && it->name.size() >= 24) {
      add(Problem::kNameWithoutZero, it, index);
    } else if (it->name.size() > archive.MaxNameLength()) {
      add(Problem::kNameTooLong, it, index);
    }
  }
  index = 0;
  for (auto it = entries.begin(); it != entries.end(); ++it, ++index) {
    if (it->EntryBytes() == 0) add(Problem::kZeroSize, it, index);
  }
  return problems;
}

std::vector<ImgArchive::EntryRef> MatchingEntries(const ImgArchive& archive, std::string_view pattern) {
  // The results are iterators into the archive's own list, in directory order, and must not be
  // used once their entry is gone.
  std::vector<ImgArchive::EntryRef> found;
  for (auto it = archive.Entries().begin(); it != archive.Entries().end(); ++it) {
    if (MatchesPattern(pattern, it->name)) found.push_back(it);
  }
  return found;
}

}  // namespace img
