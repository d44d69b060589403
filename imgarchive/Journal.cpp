// The rollback journal. Layout of the journal file (little-endian):
//
//   header:           "IMGJRNL2", kind (1 rollback, 2 version-1 rebuild, 3 rollback that may hold
//                     references; 4 and 5: 1 and 3 with notes of writes), the number of marks M,
//                     the data file's length and the directory file's length when the change began
//                     (all ones when there is none; for a rebuild: the new data file's length and
//                     the new directory file's), then M marks of 24 bytes: file (0 data,
//                     1 directory), length, position (64-bit), CRC-32 of the bytes there when the
//                     change began, 0; then the CRC-32 of the header before it, and 0
//   records:          file (0 data, 1 directory), 0, position (64-bit), length, CRC-32 of the 20
//                     bytes before it and of the saved bytes; then the saved bytes
//   references:       (kind 3 only) file, 1, position (64-bit), length, CRC-32 of the 20 bytes
//                     before it and of the source; then the source (64-bit): the bytes to put back
//                     at position are those at the source, in the same file
//   notes of writes:  (kinds 4 and 5 only) file, 2 (or 3 for a note taken ahead of a move), position
//                     (64-bit), length, CRC-32 of the 20 bytes before it and of the sums; then the
//                     sum (BlockSum) of the bytes written in each 512-byte block of the file that
//                     [position, position + length) touches
//   checked:          (kinds 4 and 5 only) 0, 4, 0 (64-bit), 0, CRC-32 of the 20 bytes before it:
//                     an open found the journal to belong to the archive and began to put it back
//
// A record is written and put on the disk before the bytes it saves are overwritten, so a record
// cut short by a crash saved bytes that were never touched, and is ignored. A journal whose first
// bytes are not the identifier is void: it saved nothing that still needs putting back. (Journals
// of earlier versions, "IMGJRNL1", have the same layout without marks. Programs that know kinds 1
// and 2 only refuse kind 3, and those that know kinds 1 to 3 refuse kinds 4 and 5: they leave the
// journal and the archive alone.)
//
// A note is written to the journal before the write it describes. An open applies a journal of
// kind 4 or 5 only when each 512-byte block of every saved stretch holds the saved bytes or the
// bytes of a note over it (or lies past the file's end, cut away): a block a write was cut short
// in may hold some of each, which is allowed for one block of the last note (or of a note taken
// ahead) only.
#include "Journal.h"

#include <algorithm>
#include <cstring>

#include "Checksum.h"
#include "Format.h"

namespace img {

namespace {

using namespace format;

const char kMagic[8] = {'I', 'M', 'G', 'J', 'R', 'N', 'L', '2'};
const char kLegacyMagicWithoutMarks[8] = {'I', 'M', 'G', 'J', 'R', 'N', 'L', '1'};
constexpr std::size_t kHeaderSize = 40, kMarkSize = 24, kRecordHead = 24;
constexpr std::uint32_t kMostMarks = 64;
constexpr std::uint32_t kLegacyRollback = 1, kRebuild = 2, kLegacyRollbackWithReferences = 3;
constexpr std::uint32_t kNoted = 4, kNotedWithReferences = 5;
// A record's second field.
constexpr std::uint32_t kSavedBytes = 0, kReference = 1, kWritten = 2, kWrittenAhead = 3, kChecked = 4;
constexpr std::uint64_t kBlock = 512;  // the stretch a disk writes whole: notes hold one checksum per block
constexpr std::uint64_t kNoFile = ~0ull;

// The sum that notes keep of the bytes a write puts into a block (read by no other program, so the
// fast sum serves: the CRC-32 made a rebuild in place several times slower).
std::uint32_t BlockSum(const std::uint8_t* p, std::size_t n) { return FastSum32(p, n); }

struct CheckedMark {
  Journal::Mark mark;
  std::uint32_t crc;
};

std::vector<std::uint8_t> HeaderBytes(std::uint32_t kind, std::uint64_t dataLength, std::uint64_t dirLength,
                                      const std::vector<CheckedMark>& marks) {
  const std::size_t size = kHeaderSize + kMarkSize * marks.size();
  std::vector<std::uint8_t> out(size, 0);
  std::uint8_t* h = out.data();
  std::memcpy(h, kMagic, 8);
  Put32(h + 8, kind);
  Put32(h + 12, static_cast<std::uint32_t>(marks.size()));
  Put64(h + 16, dataLength);
  Put64(h + 24, dirLength);
  std::uint8_t* m = h + 32;
  for (const CheckedMark& c : marks) {
    Put32(m, c.mark.file);
    Put32(m + 4, c.mark.length);
    Put64(m + 8, c.mark.position);
    Put32(m + 16, c.crc);
    m += kMarkSize;
  }
  Put32(m, Crc32(h, size - 8));
  return out;
}

// Fills the head of a record whose `length` saved bytes follow it at r + kRecordHead.
void SealRecord(std::uint8_t* r, std::uint32_t id, std::uint64_t position, std::uint32_t length) {
  Put32(r, id);
  Put32(r + 4, kSavedBytes);
  Put64(r + 8, position);
  Put32(r + 16, length);
  Put32(r + 20, Crc32(r + kRecordHead, length, Crc32(r, 20)));
}

constexpr std::size_t kReferenceSize = kRecordHead + 8;

// Fills a reference: `length` bytes at `position` come back from `source`.
void SealReference(std::uint8_t* r, std::uint32_t id, std::uint64_t position, std::uint32_t length,
                   std::uint64_t source) {
  Put32(r, id);
  Put32(r + 4, kReference);
  Put64(r + 8, position);
  Put32(r + 16, length);
  Put64(r + kRecordHead, source);
  Put32(r + 20, Crc32(r + kRecordHead, 8, Crc32(r, 20)));
}

void AppendRecord(std::vector<std::uint8_t>& out, std::uint32_t id, std::uint64_t position, const std::uint8_t* bytes,
                  std::uint32_t length) {
  std::size_t at = out.size();
  out.resize(at + kRecordHead + length);
  if (length) std::memcpy(out.data() + at + kRecordHead, bytes, length);
  SealRecord(out.data() + at, id, position, length);
}

std::uint64_t BlockOf(std::uint64_t at) { return at / kBlock * kBlock; }
// Blocks that [position, position + length) touches.
std::size_t BlocksOf(std::uint64_t position, std::uint64_t length) {
  return length == 0 ? 0 : static_cast<std::size_t>((position + length - 1) / kBlock - position / kBlock + 1);
}

// Appends a note of a write of `length` bytes at `position`: the checksum of each block's part.
void AppendNote(std::vector<std::uint8_t>& out, std::uint32_t id, bool ahead, std::uint64_t position,
                const std::uint8_t* bytes, std::uint32_t length) {
  const std::size_t blocks = BlocksOf(position, length), at = out.size();
  out.resize(at + kRecordHead + 4 * blocks);
  std::uint8_t* r = out.data() + at;
  std::uint64_t p = position;
  for (std::size_t k = 0; k < blocks; ++k) {
    const std::uint64_t stop = std::min(BlockOf(p) + kBlock, position + length);
    Put32(r + kRecordHead + 4 * k, BlockSum(bytes + (p - position), static_cast<std::size_t>(stop - p)));
    p = stop;
  }
  Put32(r, id);
  Put32(r + 4, ahead ? kWrittenAhead : kWritten);
  Put64(r + 8, position);
  Put32(r + 16, length);
  Put32(r + 20, Crc32(r + kRecordHead, 4 * blocks, Crc32(r, 20)));
}

// A note found in a journal: what a write put into each block it touched.
struct Note {
  std::uint32_t id;
  std::uint64_t position, end;
  bool ahead;
  std::size_t order;  // in the journal
  std::vector<std::uint32_t> sums;
};

// A record found in a journal: its saved bytes stay in the journal file (at `at`) until used, so
// that a journal of any size is applied with little memory. A reference has its source instead.
struct Saved {
  std::uint32_t id;
  std::uint64_t position;
  std::uint64_t at;
  std::uint32_t length;
  bool reference = false;
  std::uint64_t source = 0;
  std::uint64_t end = 0;  // where the next record begins
  // A savepoint's before-image: its bytes are in memory, and it goes back into `target`.
  const std::uint8_t* bytes = nullptr;
  platform::File* target = nullptr;
};

constexpr std::size_t kPieceBytes = std::size_t{4} << 20;

// Reads `n` saved bytes of a record, from `from` bytes into it.
bool ReadSaved(platform::File& j, const Saved& s, std::uint64_t from, std::size_t n, std::uint8_t* out) {
  if (s.bytes) {
    std::memcpy(out, s.bytes + from, n);
    return true;
  }
  std::size_t got = 0;
  return j.ReadAt(s.at + from, out, n, got) && got == n;
}

// Reads a journal: its header fields, its marks and every whole, intact record. False when the
// header itself is missing, damaged or void.
// Also gives the notes (when `notes` is given), whether it was checked, and where its intact
// records end.
bool ReadJournal(platform::File& j, std::uint32_t& kind, std::uint64_t& dataLength, std::uint64_t& dirLength,
                 std::vector<CheckedMark>& marks, std::vector<Saved>& records, std::vector<Note>* notes = nullptr,
                 bool* checked = nullptr, std::uint64_t* recordsEnd = nullptr) {
  std::uint8_t h[kHeaderSize];
  std::size_t got = 0;
  if (!j.ReadAt(0, h, kHeaderSize, got) || got != kHeaderSize) return false;
  const bool withMarks = std::memcmp(h, kMagic, 8) == 0;
  if (!withMarks && std::memcmp(h, kLegacyMagicWithoutMarks, 8) != 0) return false;
  const std::uint32_t count = withMarks ? Get32(h + 12) : 0;
  if (count > kMostMarks) return false;
  std::vector<std::uint8_t> head(kHeaderSize + kMarkSize * count);
  if (!j.ReadAt(0, head.data(), head.size(), got) || got != head.size()) return false;
  if (Get32(head.data() + head.size() - 8) != Crc32(head.data(), head.size() - 8)) return false;
  kind = Get32(h + 8);
  dataLength = Get64(h + 16);
  dirLength = Get64(h + 24);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* m = head.data() + 32 + kMarkSize * i;
    marks.push_back({{Get32(m), Get64(m + 8), Get32(m + 4)}, Get32(m + 16)});
  }
  std::uint64_t length = 0;
  if (!j.Length(length)) return false;
  std::uint64_t at = head.size();
  while (at + kRecordHead <= length) {
    std::uint8_t r[kRecordHead];
    if (!j.ReadAt(at, r, kRecordHead, got) || got != kRecordHead) break;
    const std::uint32_t id = Get32(r), n = Get32(r + 16), what = Get32(r + 4);
    if (id > 1 || what > kChecked) break;
    const bool noted = kind == kNoted || kind == kNotedWithReferences;
    if (what == kChecked) {
      if (!noted || n != 0 || Crc32(r, 20) != Get32(r + 20)) break;
      if (checked) *checked = true;
      at += kRecordHead;
      continue;
    }
    if (what == kWritten || what == kWrittenAhead) {
      // Only a journal that says so holds notes.
      const std::uint64_t position = Get64(r + 8);
      const std::size_t blocks = BlocksOf(position, n);
      if (!noted || at + kRecordHead + 4ull * blocks > length) break;
      std::vector<std::uint8_t> sums(4 * blocks);
      if (!sums.empty() && (!j.ReadAt(at + kRecordHead, sums.data(), sums.size(), got) || got != sums.size())) break;
      if (Crc32(sums.data(), sums.size(), Crc32(r, 20)) != Get32(r + 20)) break;
      if (notes) {
        Note note{id, position, position + n, what == kWrittenAhead, notes->size(), {}};
        note.sums.resize(blocks);
        for (std::size_t k = 0; k < blocks; ++k) note.sums[k] = Get32(sums.data() + 4 * k);
        notes->push_back(std::move(note));
      }
      at += kRecordHead + 4 * blocks;
      continue;
    }
    if (what == kReference) {
      // Only a journal that says so holds references; one that would copy over itself is damaged.
      std::uint8_t source[8];
      if ((kind != kLegacyRollbackWithReferences && kind != kNotedWithReferences) || at + kReferenceSize > length ||
          !j.ReadAt(at + kRecordHead, source, 8, got) || got != 8 || Crc32(source, 8, Crc32(r, 20)) != Get32(r + 20))
        break;
      Saved s{id, Get64(r + 8), at + kRecordHead, n, true, Get64(source), at + kReferenceSize};
      if (s.source < s.position + n && s.position < s.source + n) break;
      records.push_back(s);
      at = s.end;
      continue;
    }
    if (at + kRecordHead + n > length) break;
    Saved s{id, Get64(r + 8), at + kRecordHead, n};
    s.end = at + kRecordHead + n;
    std::uint32_t crc = Crc32(r, 20);
    std::vector<std::uint8_t> piece(std::min<std::size_t>(n, kPieceBytes));
    bool whole = true;
    for (std::uint64_t done = 0; whole && done < n;) {
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), n - done));
      whole = ReadSaved(j, s, done, step, piece.data());
      if (whole) crc = Crc32(piece.data(), step, crc);
      done += step;
    }
    if (!whole || crc != Get32(r + 20)) break;
    records.push_back(s);
    at += kRecordHead + n;
  }
  if (recordsEnd) *recordsEnd = at;
  return true;
}

// Writes the record that says the journal was checked at `at` of the journal, and puts it on the
// disk: an open cut short while it puts bytes back checks nothing again when run once more (what
// it put back, and the file it may have lengthened, tell nothing about the archive any more).
bool MarkChecked(platform::File& j, std::uint64_t at) {
  std::uint8_t r[kRecordHead] = {0};
  Put32(r + 4, kChecked);
  Put32(r + 20, Crc32(r, 20));
  return j.WriteAt(at, r, sizeof r) && j.Flush();
}

bool Exists(const std::string& path) { return platform::PathExists(path); }

// The bytes of a stretch of `f` as a rollback would leave them once it has put back records[from]
// and every newer record of that file, newest first: what the file holds now (zeros past its end),
// with the records' bytes over it. A reference gives what its source holds at that moment.
bool BytesAfterRollback(platform::File& f, platform::File& j, std::uint32_t id, const std::vector<Saved>& records,
                        std::size_t from, std::uint64_t position, std::uint32_t length,
                        std::vector<std::uint8_t>& out) {
  out.assign(length, 0);
  std::size_t got = 0;
  if (!f.ReadAt(position, out.data(), length, got)) return false;
  std::vector<std::uint8_t> source;
  for (std::size_t k = records.size(); k-- > from;) {
    const Saved& s = records[k];
    if (s.id != id) continue;
    const std::uint64_t first = std::max(position, s.position);
    const std::uint64_t end = std::min<std::uint64_t>(position + length, s.position + s.length);
    if (first >= end) continue;
    const std::size_t n = static_cast<std::size_t>(end - first);
    if (s.reference) {
      if (!BytesAfterRollback(f, j, id, records, k + 1, s.source + (first - s.position), static_cast<std::uint32_t>(n),
                              source))
        return false;
      std::memcpy(out.data() + (first - position), source.data(), n);
    } else if (!ReadSaved(j, s, first - s.position, n, out.data() + (first - position))) {
      return false;
    }
  }
  return true;
}

enum class Match { kOurs, kForeign, kUnreadable };

// Whether every block of the saved stretches of file `id` holds, byte for byte, what the change
// began with there (the saved bytes, or a reference's source) or what a note says a write put
// there, or lies past the file's end (cut away). A block that holds some of each, as a write cut
// short leaves it, is allowed once (`tornUsed`), in a block of the last note or of a note taken
// ahead. `where` receives the first byte that is neither.
Match Recognised(platform::File& f, platform::File& j, std::uint32_t id, const std::vector<Saved>& records,
                 std::vector<Note> notes, std::size_t lastNote, bool& tornUsed, std::uint64_t& where) {
  std::uint64_t fileLength = 0;
  if (!f.Length(fileLength)) return Match::kUnreadable;
  notes.erase(std::remove_if(notes.begin(), notes.end(), [&](const Note& n) { return n.id != id; }), notes.end());
  std::sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.position < b.position; });
  std::vector<std::uint64_t> reach(notes.size());  // the furthest end of the notes up to each one
  for (std::size_t i = 0; i < notes.size(); ++i) reach[i] = std::max(notes[i].end, i ? reach[i - 1] : 0);
  std::vector<std::uint8_t> now, before;
  for (const Saved& s : records) {
    if (s.id != id) continue;
    const std::uint64_t end = s.position + s.length;
    for (std::uint64_t w = s.position; w < end && w < fileLength;) {
      const std::uint64_t stop = std::min({end, fileLength, BlockOf(w) + kPieceBytes});
      const std::uint64_t b0 = BlockOf(w), b1 = std::min(fileLength, BlockOf(stop - 1) + kBlock);
      const std::size_t n = static_cast<std::size_t>(stop - w);
      std::size_t got = 0;
      now.resize(static_cast<std::size_t>(b1 - b0));
      if (!f.ReadAt(b0, now.data(), now.size(), got) || got != now.size()) return Match::kUnreadable;
      before.assign(n, 0);
      if (s.reference) {
        if (!f.ReadAt(s.source + (w - s.position), before.data(), n, got)) return Match::kUnreadable;
      } else if (!ReadSaved(j, s, w - s.position, n, before.data())) {
        return Match::kUnreadable;
      }
      if (std::memcmp(now.data() + (w - b0), before.data(), n) != 0) {
        for (std::uint64_t b = b0; b < stop; b += kBlock) {
          const std::uint64_t pa = std::max(w, b), pb = std::min(stop, b + kBlock);
          if (std::memcmp(now.data() + (pa - b0), before.data() + (pa - w), static_cast<std::size_t>(pb - pa)) == 0)
            continue;
          // The bytes of the block that some note's write explains.
          bool explained[kBlock] = {};
          bool tearable = false;
          std::size_t i = static_cast<std::size_t>(
              std::upper_bound(notes.begin(), notes.end(), pb,
                               [](std::uint64_t at, const Note& o) { return at <= o.position; }) -
              notes.begin());
          for (; i-- > 0 && reach[i] > pa;) {
            const Note& o = notes[i];
            if (o.end <= pa) continue;
            tearable = tearable || o.ahead || o.order == lastNote;
            const std::uint64_t qa = std::max(o.position, b), qb = std::min(o.end, b + kBlock);
            if (qb > b1) continue;  // part of it lies past the end of the file now
            const std::size_t k = static_cast<std::size_t>((b - BlockOf(o.position)) / kBlock);
            if (BlockSum(now.data() + (qa - b0), static_cast<std::size_t>(qb - qa)) != o.sums[k]) continue;
            for (std::uint64_t x = std::max(qa, pa); x < std::min(qb, pb); ++x) explained[x - b] = true;
          }
          for (std::uint64_t x = pa; x < pb; ++x) {
            if (explained[x - b] || now[static_cast<std::size_t>(x - b0)] == before[static_cast<std::size_t>(x - w)])
              continue;
            if (tearable && !tornUsed) {
              tornUsed = true;
              break;
            }
            where = x;
            return Match::kForeign;
          }
        }
      }
      w = stop;
    }
  }
  return Match::kOurs;
}

// Puts a record's bytes back into `f`, a piece at a time: saved bytes from the journal, a
// reference's from its source in `f`.
bool PutBack(platform::File& j, const Saved& s, platform::File& f) {
  std::vector<std::uint8_t> piece(std::min<std::size_t>(s.length, kPieceBytes));
  for (std::uint64_t done = 0; done < s.length;) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), s.length - done));
    std::size_t got = 0;
    const bool read = s.reference ? f.ReadAt(s.source + done, piece.data(), step, got) && got == step
                                  : ReadSaved(j, s, done, step, piece.data());
    if (!read || !f.WriteAt(s.position + done, piece.data(), step)) return false;
    done += step;
  }
  return true;
}

// Puts every record back, newest first, so that the oldest bytes win. A reference's source is
// touched by no newer record, but an older one may put other bytes there: before that happens,
// what is put back so far goes on the disk and the journal is cut after the older record, so that
// a rollback cut short and run again never takes a reference's bytes from a source put back
// already.
//
// A journal with notes is marked checked first, at `journalEnd` (where its intact records end),
// unless it is already; the mark stays the journal's last record whenever the journal is cut.
bool PutBackAll(platform::File& j, const std::vector<Saved>& records, platform::File& data, platform::File* dir,
                std::uint64_t& journalEnd, bool noted, bool checked, std::string& why) {
  if (noted && !checked) {
    if (!MarkChecked(j, journalEnd)) {
      why = "the journal cannot be written: " + j.Error();
      return false;
    }
    journalEnd += kRecordHead;
  }
  struct Source {
    std::uint32_t id;
    std::uint64_t first, end;
  };
  std::vector<Source> sources;  // of the references put back since the journal was last cut
  for (std::size_t k = records.size(); k-- > 0;) {
    const Saved& s = records[k];
    platform::File* f = s.target ? s.target : s.id == 0 ? &data : dir;
    if (!f) {
      why = "the journal is damaged";
      return false;
    }
    const bool touches = std::any_of(sources.begin(), sources.end(), [&](const Source& o) {
      return o.id == s.id && o.first < s.position + s.length && s.position < o.end;
    });
    if (touches) {
      if (!data.Flush() || (dir && !dir->Flush())) {
        why = data.Error().empty() && dir ? dir->Error() : data.Error();
        return false;
      }
      // The mark goes over the newer records (put back already) before the journal is cut.
      const std::uint64_t end = s.end + (noted ? kRecordHead : 0);
      if ((noted && !MarkChecked(j, s.end)) || !j.SetLength(end) || !j.Flush()) {
        why = "the journal cannot be written: " + j.Error();
        return false;
      }
      journalEnd = end;
      sources.clear();
    }
    if (!PutBack(j, s, *f)) {
      why = f->Error().empty() ? "the journal cannot be read" : f->Error();
      return false;
    }
    if (s.reference) sources.push_back({s.id, s.source, s.source + s.length});
  }
  return true;
}

// The files' lengths when the change (or the savepoint) began, given back once the bytes are.
bool PutBackLengths(const std::vector<Journal::Length>& lengths, bool flush, std::string& why) {
  for (const Journal::Length& l : lengths) {
    std::uint64_t now = 0;
    const bool ok = l.file->Length(now) && (now == l.length || (l.file->SetLength(l.length) && (!flush || l.file->Flush())));
    if (!ok) {
      why = l.file->Error();
      return false;
    }
  }
  return true;
}

// What a journal holds, as ReadJournal() finds it.
struct Contents {
  std::uint32_t kind = 0;
  std::uint64_t dataLength = 0, dirLength = 0;
  std::vector<CheckedMark> marks;
  std::vector<Saved> records;
  std::vector<Note> notes;
  bool checked = false;
  std::uint64_t recordsEnd = 0;
};

bool ReadContents(platform::File& j, Contents& c) {
  return ReadJournal(j, c.kind, c.dataLength, c.dirLength, c.marks, c.records, &c.notes, &c.checked, &c.recordsEnd);
}

enum class Outcome { kUndone, kForeign, kFailed };

// Undoes a change from its journal `j` (read into `c`), whichever way the change ended: an open
// that finds the journal of an interrupted change, and a running change that fails or is dropped,
// both come here. The saved bytes go back only over the archive they were saved from: put back,
// they must give the directory area and the sampled data exactly as they were when the change
// began, and every saved stretch must hold what the change began with or what it wrote. Then the
// bytes go back, newest first, the files get their old lengths and are put on the disk. `why`
// says what failed, or (kForeign) what differs.
Outcome Apply(platform::File& j, Contents& c, platform::File& data, platform::File* dir, std::string& why) {
  const bool hasDir = dir != nullptr;
  // A journal without marks (of an earlier version, or not made by this program) proves nothing
  // of the kind, and cutting the archive to the lengths it names could lose all of it.
  if (c.marks.empty()) {
    why = "it holds nothing that ties it to this archive";
    return Outcome::kForeign;
  }
  std::vector<std::uint8_t> bytes;
  for (const CheckedMark& m : c.marks) {
    if (m.mark.file > 1 || (m.mark.file == 1 && !hasDir)) {
      why = "the journal is damaged";
      return Outcome::kFailed;
    }
    platform::File& f = m.mark.file == 0 ? data : *dir;
    if (!BytesAfterRollback(f, j, m.mark.file, c.records, 0, m.mark.position, m.mark.length, bytes)) {
      why = "the archive or the journal cannot be read";
      return Outcome::kFailed;
    }
    if (Crc32(bytes.data(), bytes.size()) != m.crc) {
      why = std::string(m.mark.file == 0 ? "the data file" : "the directory file") + " differs at byte " +
            std::to_string(m.mark.position);
      return Outcome::kForeign;
    }
  }
  // Journals of earlier versions note no writes: their marks alone decide.
  const bool noted = c.kind == kNoted || c.kind == kNotedWithReferences;
  if (noted && !c.checked) {
    bool tornUsed = false;
    for (std::uint32_t id = 0; id < (hasDir ? 2u : 1u); ++id) {
      std::uint64_t where = 0;
      switch (Recognised(id == 0 ? data : *dir, j, id, c.records, c.notes, c.notes.size() - 1, tornUsed, where)) {
        case Match::kOurs: break;
        case Match::kUnreadable: why = "the archive or the journal cannot be read"; return Outcome::kFailed;
        case Match::kForeign:
          why = std::string(id == 0 ? "the data file" : "the directory file") + " holds at byte " +
                std::to_string(where) + " neither what the change began with nor what it wrote";
          return Outcome::kForeign;
      }
    }
  }
  std::uint64_t journalEnd = c.recordsEnd;
  if (!PutBackAll(j, c.records, data, dir, journalEnd, noted, c.checked, why)) return Outcome::kFailed;
  std::vector<Journal::Length> lengths{{&data, c.dataLength}};
  if (hasDir) lengths.push_back({dir, c.dirLength});
  if (!PutBackLengths(lengths, false, why)) return Outcome::kFailed;
  if (!data.Flush() || (hasDir && !dir->Flush())) {
    why = data.Error().empty() && hasDir ? dir->Error() : data.Error();
    return Outcome::kFailed;
  }
  return Outcome::kUndone;
}

}  // namespace

bool Journal::PlayBack(const std::vector<Image>& images, const std::vector<Length>& lengths, bool flush,
                       std::string& why) {
  std::vector<Saved> records;
  records.reserve(images.size());
  for (const Image& i : images) {
    Saved s{0, i.position, 0, static_cast<std::uint32_t>(i.bytes.size())};
    s.bytes = i.bytes.data();
    s.target = i.file;
    records.push_back(s);
  }
  platform::File none;  // the bytes are in memory: no journal file is read
  std::uint64_t end = 0;
  return PutBackAll(none, records, none, nullptr, end, false, true, why) && PutBackLengths(lengths, flush, why);
}

Journal::~Journal() { Reset(); }

void Journal::Reset() {
  file_.Close();
  data_ = Tracked();
  dir_ = Tracked();
  marks_.clear();
  end_ = 0;
  pending_ = std::vector<std::uint8_t>();
  created_ = false;
  references_ = false;
  deferNotes_ = false;
  unsynced_ = false;
  path_.clear();
}

bool Journal::Fail(const std::string& why) {
  error_ = why;
  return false;
}

bool Journal::Begin(const std::string& archivePath, platform::File* data, platform::File* dir,
                    std::vector<Range> freeData, std::vector<Mark> marks) {
  Reset();
  error_.clear();
  path_ = PathFor(archivePath);
  marks_ = std::move(marks);
  data_.file = data;
  data_.id = 0;
  data_.free = std::move(freeData);
  if (!data->Length(data_.length)) {
    Reset();
    return Fail(data->Error());
  }
  if (dir) {
    dir_.file = dir;
    dir_.id = 1;
    if (!dir->Length(dir_.length)) {
      Reset();
      return Fail(dir->Error());
    }
  }
  return true;
}

Journal::Tracked* Journal::Find(platform::File& file) {
  if (data_.file == &file) return &data_;
  if (dir_.file == &file) return &dir_;
  return nullptr;
}

void Journal::Add(std::map<std::uint64_t, std::uint64_t>& ranges, std::uint64_t first, std::uint64_t end) {
  auto it = ranges.upper_bound(first);
  if (it != ranges.begin() && std::prev(it)->second >= first) {
    --it;
    first = it->first;
    end = std::max(end, it->second);
    it = ranges.erase(it);
  }
  while (it != ranges.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = ranges.erase(it);
  }
  ranges.emplace(first, end);
}

bool Journal::NoteOverSaved(Tracked& t, std::uint64_t position, std::uint64_t length, const std::uint8_t* bytes,
                            bool& noted) {
  // The blocks of the write that hold saved bytes, in runs, less what was noted ahead.
  const std::uint64_t end = position + length;
  std::vector<Range> runs;
  auto s = t.saved.upper_bound(position);
  if (s != t.saved.begin()) --s;
  for (; s != t.saved.end() && s->first < end; ++s) {
    if (s->second <= position) continue;
    const std::uint64_t a = std::max(position, BlockOf(std::max(position, s->first)));
    const std::uint64_t b = std::min(end, BlockOf(std::min(end, s->second) - 1) + kBlock);
    if (!runs.empty() && a <= runs.back().second)
      runs.back().second = std::max(runs.back().second, b);
    else
      runs.emplace_back(a, b);
  }
  for (Range run : runs) {
    std::uint64_t at = run.first;
    auto n = t.noted.upper_bound(at);
    if (n != t.noted.begin()) --n;
    while (at < run.second) {
      while (n != t.noted.end() && n->second <= at) ++n;
      const std::uint64_t stop = n == t.noted.end() ? run.second : std::min(run.second, std::max(at, n->first));
      // [at, stop) is not noted yet; it goes out in notes of a few megabytes.
      for (std::uint64_t p = at; p < stop;) {
        const std::uint64_t q = std::min(stop, BlockOf(p) + kPieceBytes);
        AppendNote(pending_, t.id, false, p, bytes + (p - position), static_cast<std::uint32_t>(q - p));
        noted = true;
        p = q;
      }
      if (n == t.noted.end()) break;
      at = std::max(stop, std::min(run.second, n->second));
    }
  }
  return true;
}

bool Journal::NoteWrite(platform::File& file, std::uint64_t position, const void* bytes, std::size_t length) {
  Tracked* t = Find(file);
  if (!t || length == 0) return true;
  if (!WriteHeaderOnce()) return false;
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  for (std::uint64_t p = position; p < position + length;) {
    const std::uint64_t q = std::min<std::uint64_t>(position + length, BlockOf(p) + kPieceBytes);
    AppendNote(pending_, t->id, true, p, in + (p - position), static_cast<std::uint32_t>(q - p));
    p = q;
  }
  Add(t->noted, position, position + length);
  return pending_.size() < (std::size_t{256} << 10) || WritePending();
}

bool Journal::Sync() {
  if (end_ == 0) return true;
  return WritePending() && (!unsynced_ || PutOnDisk());
}

std::vector<Journal::Range> Journal::Unsaved(const Tracked& t, std::uint64_t first, std::uint64_t end) const {
  // [first, end) less the free stretches, less what is saved already.
  std::vector<Range> parts;
  std::uint64_t at = first;
  auto f = std::upper_bound(t.free.begin(), t.free.end(), Range(first, ~0ull));
  if (f != t.free.begin()) --f;
  for (; at < end; ++f) {
    const std::uint64_t stop = f == t.free.end() ? end : std::min(end, f->first);
    if (stop > at) parts.emplace_back(at, stop);
    if (f == t.free.end()) break;
    at = std::max(at, f->second);
  }
  std::vector<Range> out;
  for (Range p : parts) {
    auto s = t.saved.upper_bound(p.first);
    if (s != t.saved.begin()) --s;
    std::uint64_t pos = p.first;
    for (; s != t.saved.end() && s->first < p.second && pos < p.second; ++s) {
      if (s->second <= pos) continue;
      if (s->first > pos) out.emplace_back(pos, s->first);
      pos = std::max(pos, s->second);
    }
    if (pos < p.second) out.emplace_back(pos, p.second);
  }
  return out;
}

bool Journal::Protect(platform::File& file, std::uint64_t position, std::uint64_t length, const void* newBytes) {
  bool wrote = false;
  // A note of the write goes to the journal before the write; to the disk at once too, unless
  // notes are deferred (then before the archive is next flushed).
  return Save(file, position, length, newBytes, wrote) && WritePending() &&
         (!(wrote || (unsynced_ && !deferNotes_)) || PutOnDisk());
}

bool Journal::AllowReferences() {
  if (end_ != 0) return Fail("References cannot be allowed once the journal has begun");
  references_ = true;
  return true;
}

bool Journal::ProtectAll(const std::vector<Stretch>& stretches) {
  bool wrote = false;
  for (const Stretch& s : stretches) {
    Tracked* t = Find(*s.file);
    const bool ok = s.source == kNoSource ? Save(*s.file, s.position, s.length, nullptr, wrote)
                    : t && t->id == 0 && references_ ? SaveReference(*t, s.position, s.length, s.source, wrote)
                                                     : Fail("A reference cannot be saved in this journal");
    if (!ok) return false;
  }
  return WritePending() && (!(wrote || (unsynced_ && !deferNotes_)) || PutOnDisk());
}

bool Journal::PutOnDisk() {
  if (!file_.Flush()) return Fail("Unable to write the journal \"" + path_ + "\": " + file_.Error());
  unsynced_ = false;
  if (created_ && !platform::FlushFolderOf(path_)) return Fail("Unable to put the journal \"" + path_ + "\" on the disk");
  created_ = false;
  return true;
}

bool Journal::Save(platform::File& file, std::uint64_t position, std::uint64_t length, const void* newBytes,
                   bool& wrote) {
  Tracked* t = Find(file);
  if (!t || length == 0 || position >= t->length) return true;
  const std::uint64_t end = std::min(position + length, t->length);
  std::vector<Range> parts = Unsaved(*t, position, end);
  // The saved bytes go to the journal a piece at a time, each piece a record of its own, so that
  // memory stays small whatever the size of the stretch (a cut may take away gigabytes). Records
  // gather in `pending_` and go to the journal a few hundred kilobytes at a time (a batch saves
  // many small stretches).
  constexpr std::uint64_t kPiece = std::uint64_t{4} << 20;
  constexpr std::size_t kGathered = std::size_t{256} << 10;
  std::vector<std::uint8_t>& out = pending_;
  if (out.capacity() < kGathered) out.reserve(2 * kGathered);
  for (Range p : parts) {
    for (std::uint64_t at = p.first; at < p.second; at += kPiece) {
      const std::uint64_t stop = std::min(p.second, at + kPiece);
      const std::size_t want = static_cast<std::size_t>(stop - at), start = out.size();
      out.resize(start + kRecordHead + want);
      std::uint8_t* record = out.data() + start;
      std::size_t got = 0;
      if (!file.ReadAt(at, record + kRecordHead, want, got)) {
        out.resize(start);
        return Fail(file.Error());
      }
      out.resize(start + kRecordHead + got);  // past the file's present end nothing is left to save
      if (newBytes && got == want &&
          std::memcmp(record + kRecordHead, static_cast<const std::uint8_t*>(newBytes) + (at - position), got) == 0) {
        out.resize(start);
        continue;  // written again with the same bytes
      }
      if (!WriteHeaderOnce()) return false;
      SealRecord(record, t->id, at, static_cast<std::uint32_t>(got));
      wrote = true;
      AddSaved(*t, at, stop);
      if (out.size() >= kGathered && !WritePending()) return false;
    }
  }
  // What the write puts over saved bytes (saved now or before) is noted, from the bytes themselves.
  bool noted = false;
  if (newBytes && !NoteOverSaved(*t, position, length, static_cast<const std::uint8_t*>(newBytes), noted))
    return false;
  if (noted && out.size() >= kGathered && !WritePending()) return false;
  return true;
}

bool Journal::WritePending() {
  if (pending_.empty()) return true;
  if (!file_.WriteAt(end_, pending_.data(), pending_.size()))
    return Fail("Unable to write the journal \"" + path_ + "\": " + file_.Error());
  end_ += pending_.size();
  unsynced_ = true;
  pending_.clear();
  return true;
}

bool Journal::WriteHeaderOnce() {
  if (end_ != 0) return true;
  std::vector<std::uint8_t> header;
  if (!MakeHeader(header)) return false;
  if (!file_.Open(path_, platform::File::Mode::kCreate, true))
    return Fail("Unable to create the journal \"" + path_ + "\": " + file_.Error());
  if (!file_.WriteAt(0, header.data(), header.size()))
    return Fail("Unable to write the journal \"" + path_ + "\": " + file_.Error());
  end_ = header.size();
  created_ = true;
  return true;
}

bool Journal::SaveReference(Tracked& t, std::uint64_t position, std::uint64_t length, std::uint64_t source,
                            bool& wrote) {
  if (length == 0 || position >= t.length) return true;
  const std::uint64_t end = std::min(position + length, t.length);
  if (source < end && position < source + length) return Fail("A reference cannot copy a stretch over itself");
  constexpr std::uint64_t kLongest = std::uint64_t{1} << 30;
  std::uint8_t record[kReferenceSize];
  for (Range p : Unsaved(t, position, end)) {
    for (std::uint64_t at = p.first; at < p.second; at += kLongest) {
      const std::uint64_t stop = std::min(p.second, at + kLongest);
      if (!WriteHeaderOnce()) return false;
      SealReference(record, t.id, at, static_cast<std::uint32_t>(stop - at), source + (at - position));
      pending_.insert(pending_.end(), record, record + sizeof record);
      wrote = true;
      AddSaved(t, at, stop);
    }
  }
  return true;
}

bool Journal::MakeHeader(std::vector<std::uint8_t>& out) {
  // Nothing of the change has overwritten a mark yet: their bytes are still those of its beginning.
  std::vector<CheckedMark> marks;
  std::vector<std::uint8_t> bytes;
  for (const Mark& m : marks_) {
    platform::File* f = m.file == 0 ? data_.file : dir_.file;
    if (!f) continue;
    bytes.resize(m.length);
    std::size_t got = 0;
    if (!f->ReadAt(m.position, bytes.data(), bytes.size(), got)) return Fail(f->Error());
    if (got != bytes.size()) return Fail("Unable to read the archive: it ends early");
    marks.push_back({m, Crc32(bytes.data(), bytes.size())});
  }
  out = HeaderBytes(references_ ? kNotedWithReferences : kNoted, data_.length,
                    dir_.file ? dir_.length : kNoFile, marks);
  return true;
}

bool Journal::Discard(const std::string& journalPath) {
  platform::File j;
  if (j.Open(journalPath, platform::File::Mode::kExisting, true)) {
    const std::uint8_t voided[8] = {0};
    if (!j.WriteAt(0, voided, sizeof voided) || !j.Flush()) return false;
    j.Close();
  } else if (Exists(journalPath)) {
    return false;
  }
  if (!platform::RemoveFile(journalPath) && Exists(journalPath)) return false;
  platform::FlushFolderOf(journalPath);
  return true;
}

bool Journal::Commit(const std::function<bool()>& beforeFinal) {
  if (!Active()) return beforeFinal ? beforeFinal() : true;
  if (end_ == 0) {
    // Nothing was overwritten: the change only added bytes. They are put on the disk all the same.
    if (beforeFinal && !beforeFinal()) return Fail("The change could not be completed");
    bool ok = data_.file->Flush() && (!dir_.file || dir_.file->Flush());
    if (!ok) Fail("Unable to put the archive on the disk");
    Reset();
    return ok;
  }
  // Every note goes to the disk before the archive's writes may all be there.
  if (!Sync()) return false;  // the journal stays active; the caller undoes the change
  if (!data_.file->Flush() || (dir_.file && !dir_.file->Flush())) {
    Fail("Unable to put the archive on the disk");
    return false;  // the journal stays active; the caller undoes the change
  }
  if (beforeFinal && !beforeFinal()) return Fail("The change could not be completed");
  // The journal is made void on the disk before the change counts as done: a deletion lost in a
  // power cut then leaves a void journal, never one that would undo this change.
  const std::uint8_t voided[8] = {0};
  if (!file_.WriteAt(0, voided, sizeof voided) || !file_.Flush()) {
    Fail("Unable to write the journal \"" + path_ + "\": " + file_.Error());
    // The journal stays active for the caller to undo the change: it must say so again. (Were it
    // to stay void on the disk, the change would stand after a crash: the archive holds it whole.)
    file_.WriteAt(0, kMagic, sizeof kMagic);
    return false;
  }
  file_.Close();
  platform::RemoveFile(path_);  // a void journal left behind is deleted by the next open
  platform::FlushFolderOf(path_);
  Reset();
  return true;
}

bool Journal::RollBack() {
  if (!Active()) return true;
  std::string why;
  bool ok = true;
  if (end_ == 0) {
    // Nothing in use was overwritten: only what the change added goes.
    std::vector<Length> lengths{{data_.file, data_.length}};
    if (dir_.file) lengths.push_back({dir_.file, dir_.length});
    ok = PutBackLengths(lengths, false, why);
  } else {
    // What is still gathered goes to the journal first (it saves nothing overwritten yet, but notes
    // of writes may be among it); then the journal is read back as an open would read it.
    WritePending();
    Contents c;
    if (!ReadContents(file_, c)) {
      ok = false;
      why = "the journal cannot be read";
    } else {
      switch (Apply(file_, c, *data_.file, dir_.file, why)) {
        case Outcome::kUndone: break;
        case Outcome::kForeign: why = "the archive holds what its journal cannot explain: " + why; [[fallthrough]];
        case Outcome::kFailed: ok = false; break;
      }
    }
    if (ok) {
      file_.Close();
      // A journal left on the disk would put these bytes back over whatever comes after them.
      if (!Discard(path_)) {
        ok = false;
        why = "its journal \"" + path_ + "\" cannot be deleted";
      }
    }
  }
  if (!ok) {
    Reset();  // the journal stays on the disk: the next open undoes the change
    return Fail("Unable to undo the change: " + why);
  }
  Reset();
  return true;
}

bool Journal::WriteRebuild(const std::string& archivePath, const std::vector<std::uint8_t>& records,
                           std::uint64_t dataLength, std::string& error) {
  const std::string path = PathFor(archivePath);
  std::vector<std::uint8_t> out = HeaderBytes(kRebuild, dataLength, records.size(), {});
  AppendRecord(out, 1, 0, records.data(), static_cast<std::uint32_t>(records.size()));
  platform::File j;
  if (!j.Open(path, platform::File::Mode::kCreate, true) || !j.WriteAt(0, out.data(), out.size()) || !j.Flush() ||
      !platform::FlushFolderOf(path)) {
    error = "Unable to write the journal \"" + path + "\": " + j.Error();
    j.Close();
    platform::RemoveFile(path);
    return false;
  }
  return true;
}

bool Journal::FinishRebuild(const std::string& archivePath) { return Discard(PathFor(archivePath)); }

Journal::Recovery Journal::Recover(const std::string& archivePath, platform::File& data, const std::string& dirPath,
                                   const std::string& tmpSuffix, std::string& error) {
  const std::string path = PathFor(archivePath);
  if (!Exists(path)) return Recovery::kNone;
  platform::File j;
  if (!j.Open(path, platform::File::Mode::kExisting, true)) {
    error = "The journal \"" + path + "\" of the archive's last change cannot be opened: " + j.Error();
    return Recovery::kFailed;
  }
  Contents c;
  if (!ReadContents(j, c)) {
    // Void, or cut short before its header was whole: nothing had been overwritten yet.
    j.Close();
    if (!Discard(path)) {
      error = "Unable to delete the unfinished journal \"" + path + "\"";
      return Recovery::kFailed;
    }
    return Recovery::kNone;
  }
  auto failed = [&](const std::string& why) {
    j.Close();
    error = "The archive's last change was interrupted and could not be undone: " + why;
    return Recovery::kFailed;
  };
  auto foreign = [&](const std::string& what) {
    j.Close();
    error = "The journal \"" + path + "\" of an interrupted change does not belong to the archive as it is now (" +
            what + "; was another copy put in its place?). The archive and the journal were left as they are; " +
            "delete the journal to open the archive as it is";
    return Recovery::kFailed;
  };
  if (c.kind == kRebuild) {
    const std::string dataTmp = archivePath + tmpSuffix, dirTmp = dirPath + tmpSuffix;
    if (Exists(dataTmp)) {
      // The new data file never took the archive's place: the archive is as it was. The journal
      // goes first: were the new data file to go first, a crash in between would make the next
      // open take the archive's own data file for the new one.
      j.Close();
      if (!Discard(path)) return failed("the journal cannot be deleted");
      platform::RemoveFile(dataTmp);
      if (!dirPath.empty()) platform::RemoveFile(dirTmp);
      return Recovery::kRolledBack;
    }
    if (dirPath.empty() || c.records.size() != 1 || c.records[0].id != 1) return failed("the journal is damaged");
    platform::File dir;
    std::uint64_t length = 0;
    if (!data.Length(length)) return failed(data.Error());
    // The new directory belongs to the rebuilt data file only.
    if (c.dataLength != 0 && length != c.dataLength)
      return foreign("its data file is " + std::to_string(length) + " bytes long, the rebuilt one was " +
                     std::to_string(c.dataLength));
    if (!dir.Open(dirPath, platform::File::Mode::kCreate) || !PutBack(j, c.records[0], dir) || !dir.Flush())
      return failed(dir.Error());
    dir.Close();
    j.Close();
    platform::RemoveFile(dirTmp);
    if (!Discard(path)) return failed("the journal cannot be deleted");
    return Recovery::kCompleted;
  }
  if (c.kind != kLegacyRollback && c.kind != kLegacyRollbackWithReferences && c.kind != kNoted && c.kind != kNotedWithReferences)
    return failed("the journal is of an unknown kind");
  platform::File dir;
  const bool hasDir = c.dirLength != kNoFile;
  if (hasDir && (dirPath.empty() || !dir.Open(dirPath, platform::File::Mode::kExisting)))
    return failed("the directory file cannot be opened");
  std::string why;
  switch (Apply(j, c, data, hasDir ? &dir : nullptr, why)) {
    case Outcome::kUndone: break;
    case Outcome::kForeign: return foreign(why);
    case Outcome::kFailed: return failed(why);
  }
  j.Close();
  dir.Close();
  if (!Discard(path)) return failed("the journal cannot be deleted");
  return Recovery::kRolledBack;
}

}  // namespace img
