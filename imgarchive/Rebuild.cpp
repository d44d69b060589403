// Rebuild: the archive without holes, either by moving the entries that must move inside it, or
// written again beside itself and then put in its place.
#include <algorithm>
#include <cstring>

#include "Format.h"
#include "ImgArchive.h"
#include "DiskChange.h"
#include "Journal.h"

namespace img {

using namespace format;

// ---- Rebuild ---------------------------------------------------------------------------------

bool ImgArchive::Rebuild(const ProgressFn& progress, RebuildWay way) {
  lastError_.clear();
  rebuiltInPlace_ = false;
  if (!ChangesAllowed()) return false;
  if (change_->InBatch()) return Fail("An archive cannot be rebuilt while changes are being gathered");
  if (!RefuseCutEntries()) return false;
  const std::size_t n = order_.size();
  const std::uint64_t r = RoundedHeaderSize();
  std::uint64_t total = r;
  for (const ImgEntry& e : entries_) total += e.PaddedBytes();
  if (n) total = std::max<std::uint64_t>(total, HeaderSize());
  if (!Refuse4GiB(total)) return false;

  if (way != RebuildWay::kNewFile) {
    // In place, an entry that moves is written once and what it overwrites is saved once: at most
    // twice its bytes, against every byte of the archive for a new file.
    std::vector<std::uint32_t> places(n);
    std::uint64_t at = r;
    for (std::size_t i = 0; i < n; ++i) {
      places[i] = static_cast<std::uint32_t>(at / kSectorSize);
      at += order_[i]->PaddedBytes();
    }
    std::uint64_t moved = 0;
    if (InPlaceMoves(places, moved) && (way == RebuildWay::kInPlace || 2 * moved < total))
      return RebuildInPlace(places, total, progress);
  }

  const std::string tmpPath = fullPath_ + kRebuildSuffix;
  const std::string dirTmpPath = dirPath_ + kRebuildSuffix;
  platform::File tmp, dirTmp;
  auto abandon = [&](const std::string& why) {
    tmp.Close();
    dirTmp.Close();
    platform::RemoveFile(tmpPath);
    if (version_ == 1) platform::RemoveFile(dirTmpPath);
    return Fail(why);
  };
  if (!tmp.Open(tmpPath, platform::File::Mode::kCreate, true))
    return Fail("Unable to create the temporary file \"" + tmpPath + "\": " + tmp.Error());

  // Copy the entries in directory order, reading neighbouring stretches of the old file at once.
  struct Piece {
    std::uint64_t at;    // position in the run
    std::uint64_t need;  // bytes that must be there (the rest of the sector may lie past the end)
    const ImgEntry* entry;
  };
  const std::uint64_t kChunk = 64u << 20;
  std::vector<Piece> pieces;
  std::uint64_t runSource = 0, runLength = 0, out = r;
  std::vector<std::uint32_t> offsets(n);
  std::size_t copied = 0;  // entries
  std::vector<std::uint8_t> records;  // version 1: the new directory file
  auto flushRun = [&]() -> bool {
    if (runLength == 0) return true;
    copied += pieces.size();
    if (progress) progress(copied, n, pieces.back().entry->name);
    std::size_t got = 0;
    if (!dataFile_->CopyTo(tmp, runSource, out, static_cast<std::size_t>(runLength), got)) return Fail(dataFile_->Error());
    for (const Piece& p : pieces)
      if (p.at + p.need > got)
        return Fail("Unable to read the data of \"" + p.entry->name + "\": it lies beyond the end of the archive file");
    // Padding past the end of the old file reads as zeros in the new one.
    out += runLength;
    runLength = 0;
    pieces.clear();
    return true;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const ImgEntry& e = *order_[i];
    const std::uint64_t source = static_cast<std::uint64_t>(e.offset) * kSectorSize, length = e.PaddedBytes();
    if (runLength && (source != runSource + runLength || runLength + length > kChunk))
      if (!flushRun()) return abandon(lastError_);
    if (runLength == 0) runSource = source;
    offsets[i] = static_cast<std::uint32_t>((out + runLength) / kSectorSize);
    pieces.push_back({runLength, e.EntryBytes(), &e});
    runLength += length;
  }
  if (!flushRun()) return abandon(lastError_);

  // The directory of the new file.
  if (version_ == 2) {
    std::vector<std::uint8_t> head(8 + 32 * n + 32, 0);
    std::memcpy(head.data(), "VER2", 4);
    Put32(head.data() + 4, static_cast<std::uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) EncodeRecord(*order_[i], offsets[i], head.data() + 8 + 32 * i);
    WriterBlock(head.data() + 8 + 32 * n);
    head.resize(std::max<std::size_t>(head.size(), std::min<std::uint64_t>(RoundedHeaderSize(), total)), 0);
    StampInto(head.data(), 0, head.size());
    if (!tmp.WriteAt(0, head.data(), head.size())) return abandon(tmp.Error());
  } else if (version_ == 3) {
    std::vector<std::uint8_t> area = BuildVersion3Area(&offsets);
    if (!tmp.WriteAt(0, area.data(), area.size())) return abandon(tmp.Error());
  } else {
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min<std::uint64_t>(RoundedHeaderSize(), total)), 0);
    WriterBlock(block.data());
    StampInto(block.data(), 0, block.size());
    if (!tmp.WriteAt(0, block.data(), block.size())) return abandon(tmp.Error());
    records.assign(32 * n, 0);
    for (std::size_t i = 0; i < n; ++i) EncodeRecord(*order_[i], offsets[i], records.data() + 32 * i);
    if (!dirTmp.Open(dirTmpPath, platform::File::Mode::kCreate, true))
      return abandon("Unable to create the temporary file \"" + dirTmpPath + "\": " + dirTmp.Error());
    if (!dirTmp.WriteAt(0, records.data(), records.size()) || !dirTmp.Flush()) return abandon(dirTmp.Error());
    dirTmp.Close();
  }
  if (!tmp.SetLength(total) || !tmp.Flush()) return abandon(tmp.Error());
  tmp.Close();
  // Version 1 replaces two files, so not in one step: the journal holds the new directory until
  // both are in place, and an open after a crash completes the rebuild (the new data file is in
  // place) or drops it (it is not).
  std::string why;
  if (version_ == 1 && !Journal::WriteRebuild(fullPath_, records, total, why)) return abandon(why);

  // Put the new file in the archive's place in one step; until then the archive is untouched.
  dataFile_->Close();
  if (dirFile_) dirFile_->Close();
  auto reopen = [&]() {
    bool ok = dataFile_->Open(fullPath_, platform::File::Mode::kExclusive);
    if (ok && version_ == 1) ok = dirFile_->Open(dirPath_, platform::File::Mode::kExisting);
    return ok;
  };
  if (!platform::ReplaceFile(tmpPath, fullPath_)) {
    if (version_ == 1) Journal::FinishRebuild(fullPath_);  // before the new files go
    abandon("Unable to replace the archive with its rebuilt copy");
    if (!reopen()) ResetState();
    return false;
  }
  std::string trouble;
  if (version_ == 1 && !platform::ReplaceFile(dirTmpPath, dirPath_)) {
    // The data file is in place already: write the same records into the old directory file.
    platform::File dir;
    if (!dir.Open(dirPath_, platform::File::Mode::kExisting) || !dir.WriteAt(0, records.data(), records.size()) ||
        !dir.SetLength(records.size()) || !dir.Flush())
      trouble = "Unable to write the rebuilt archive's directory file";
    // The new directory stays beside the archive until the old directory file holds it too.
    if (trouble.empty()) platform::RemoveFile(dirTmpPath);
  }
  platform::FlushFolderOf(fullPath_);
  // Once the directory file is right, the journal goes; otherwise the next open completes it.
  if (version_ == 1 && trouble.empty()) Journal::FinishRebuild(fullPath_);
  for (std::size_t i = 0; i < n; ++i) order_[i]->offset = offsets[i];
  RebuildIndexes();
  dirtyEntries_.clear();
  dirtyFrom_ = n;
  countDirty_ = false;
  modified_ = false;
  if (!reopen()) {
    ResetState();
    return Fail("Unable to open the rebuilt archive again");
  }
  if (!trouble.empty()) return Fail(trouble);
  return true;
}

// ---- Rebuild in place ------------------------------------------------------------------------

// The entries can be moved in place when their data lies in directory order without overlaps (and
// within the file): then each entry's new place lies between the data of the entries before it
// and of those after it, so that moving toward the front in directory order, and toward the end
// in reverse directory order, never writes over data that is still to be read.
bool ImgArchive::InPlaceMoves(const std::vector<std::uint32_t>& offsets, std::uint64_t& moved) {
  if (overlaps_ != 0) return false;
  std::uint64_t length = 0;
  if (!dataFile_->Length(length)) return false;
  std::uint64_t end = 0, bytes = 0;
  for (std::size_t i = 0; i < order_.size(); ++i) {
    const ImgEntry& e = *order_[i];
    if (e.PaddedBytes() == 0) continue;
    const std::uint64_t first = static_cast<std::uint64_t>(e.offset) * kSectorSize;
    if (first < end || first + e.EntryBytes() > length) return false;
    end = first + e.PaddedBytes();
    if (e.offset != offsets[i]) bytes += e.PaddedBytes();
  }
  moved = bytes;
  return true;
}

// Copies an entry's whole sectors to `to`, a piece at a time: from the front when it moves toward
// the front, from the end when it moves toward the end, so that a move by less than its own
// length reads every piece before writing over it. Past the end of the file the sectors are zeros.
// A piece that does not overlap its own source is copied by the system where it can (no bigger
// than the distance of the move, and only when that is at least a megabyte: shorter pieces go
// through `buffer`, made when first needed).
bool ImgArchive::MoveEntry(const ImgEntry& e, std::uint64_t to, bool backwards, std::vector<std::uint8_t>& buffer) {
  const std::uint64_t from = static_cast<std::uint64_t>(e.offset) * kSectorSize, length = e.PaddedBytes();
  const std::uint64_t distance = backwards ? to - from : from - to;
  const bool direct = distance >= (std::uint64_t{1} << 20);
  if (!direct && buffer.empty())
    buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{4} << 20, length)));
  const std::uint64_t piece = direct ? std::min<std::uint64_t>(distance, std::uint64_t{64} << 20) : buffer.size();
  for (std::uint64_t k = 0; k < length; k += piece) {
    const std::uint64_t step = std::min(piece, length - k);
    const std::uint64_t at = backwards ? length - k - step : k;
    std::size_t got = 0;
    bool ok = true;
    if (direct) {
      if (!change_->Copy(*dataFile_, from + at, to + at, static_cast<std::size_t>(step), got))
        return Fail("Unable to move the data of \"" + e.name + "\": " + change_->Error());
    } else {
      ok = dataFile_->ReadAt(from + at, buffer.data(), static_cast<std::size_t>(step), got);
    }
    if (!ok) return Fail("Unable to move the data of \"" + e.name + "\": " + dataFile_->Error());
    if (at + got < e.EntryBytes() && got < step)
      return Fail("Unable to read the data of \"" + e.name + "\": it lies beyond the end of the archive file");
    if (direct) {
      if (got == step) continue;
      buffer.assign(static_cast<std::size_t>(step - got), 0);
      if (!JournaledWrite(*dataFile_, to + at + got, buffer.data(), buffer.size())) return false;
      buffer.clear();
      continue;
    }
    std::memset(buffer.data() + got, 0, static_cast<std::size_t>(step - got));
    if (!JournaledWrite(*dataFile_, to + at, buffer.data(), static_cast<std::size_t>(step))) return false;
  }
  return true;
}

bool ImgArchive::RebuildInPlace(const std::vector<std::uint32_t>& offsets, std::uint64_t total,
                                const ProgressFn& progress) {
  const std::size_t n = order_.size();
  const std::uint64_t r = RoundedHeaderSize(), h = version_ == 1 ? 32 : HeaderSize();
  std::uint64_t oldLength = 0, oldDirLength = 0;
  if (!dataFile_->Length(oldLength)) return Fail(dataFile_->Error());
  if (dirFile_ && !dirFile_->Length(oldDirLength)) return Fail(dirFile_->Error());
  std::vector<std::uint32_t> oldOffsets(n);
  for (std::size_t i = 0; i < n; ++i) oldOffsets[i] = order_[i]->offset;
  const auto dirtyEntries = dirtyEntries_;
  const std::size_t dirtyFrom = dirtyFrom_;
  const bool countDirty = countDirty_;
  // On failure the change is undone as every change is: the journal, which holds every byte in
  // use that was overwritten and the files' old lengths, puts the files back; the entries get
  // their places back in memory.
  auto fail = [&]() {
    const std::string why = lastError_.empty() ? change_->Error() : lastError_;
    for (std::size_t i = 0; i < n; ++i) order_[i]->offset = oldOffsets[i];
    RebuildIndexes();
    dirtyEntries_ = dirtyEntries;
    dirtyFrom_ = dirtyFrom;
    countDirty_ = countDirty;
    const bool undone = change_->RollBack();
    lastError_.clear();
    return Fail(undone ? why
                       : why + "; " + change_->Error() +
                             "; the archive can no longer be changed: close it and open it again, which undoes the change");
  };
  if (!BeginJournal(false)) return fail();
  if (!change_->AllowReferences()) return fail();

  // The moves: toward the front in directory order, then toward the end in reverse order (the
  // entries that move toward the end come first in directory order: their data lay inside the
  // header area). A move writes only over its own old place, over holes, and over the old places
  // of entries that moved before it.
  constexpr std::size_t kStays = ~std::size_t{0};
  std::vector<std::size_t> moves, moveOf(n, kStays);
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = pass == 0 ? k : n - 1 - k;
      const ImgEntry& e = *order_[i];
      if (e.PaddedBytes() == 0 || e.offset == offsets[i] || (offsets[i] < e.offset) != (pass == 0)) continue;
      moveOf[i] = moves.size();
      moves.push_back(i);
    }
  }
  // What must be saved before [first, end) is overwritten, once the moves before `movedBefore`
  // are done: the old places of those entries are referred to their new places (nothing writes
  // there again until the rebuild ends); anything else is saved as it is (the journal leaves out
  // what held nothing). `newest` receives the latest move referred to (kStays: none).
  platform::File* data = dataFile_.get();
  std::vector<std::size_t> placed;  // the entries that hold data, by old place (directory order)
  for (std::size_t i = 0; i < n; ++i)
    if (order_[i]->PaddedBytes()) placed.push_back(i);
  auto oldFirst = [&](std::size_t i) { return static_cast<std::uint64_t>(order_[i]->offset) * kSectorSize; };
  auto needs = [&](std::uint64_t first, std::uint64_t end, std::size_t movedBefore, std::vector<Journal::Stretch>& out,
                   std::size_t& newest) {
    newest = kStays;
    std::uint64_t at = first;
    auto it = std::upper_bound(placed.begin(), placed.end(), first, [&](std::uint64_t pos, std::size_t i) {
      return pos < oldFirst(i) + order_[i]->PaddedBytes();
    });
    for (; it != placed.end() && at < end && oldFirst(*it) < end; ++it) {
      const std::size_t i = *it;
      if (moveOf[i] == kStays || moveOf[i] >= movedBefore) continue;
      const std::uint64_t from = oldFirst(i);
      const std::uint64_t a = std::max(at, from), b = std::min(end, from + order_[i]->PaddedBytes());
      if (a > at) out.push_back({data, at, a - at});
      out.push_back({data, a, b - a, static_cast<std::uint64_t>(offsets[i]) * kSectorSize + (a - from)});
      newest = newest == kStays ? moveOf[i] : std::max(newest, moveOf[i]);
      at = b;
    }
    if (at < end) out.push_back({data, at, end - at});
  };
  // Before each wave of moves, their records go to the journal with one flush: a wave ends before
  // the first move that would refer to a copy made in it. A reference is written only once its
  // source is on the disk, so the data file is flushed first when a move refers to the wave before.
  std::size_t durable = 0;  // the moves before it are on the disk
  auto flushMoves = [&](std::size_t upTo) {
    if (durable >= upTo) return true;
    if (!change_->Sync()) return Fail(change_->Error());
    if (!dataFile_->Flush()) return Fail("Unable to put the archive on the disk: " + dataFile_->Error());
    durable = upTo;
    return true;
  };

  // What a move will write at its new place is noted before the wave's records: its bytes, read
  // from its old place (zeros past the end of the file), as MoveEntry() copies them.
  std::vector<std::uint8_t> noteBuffer;
  auto noteMove = [&](std::size_t i) {
    const ImgEntry& e = *order_[i];
    const std::uint64_t from = oldFirst(i), to = static_cast<std::uint64_t>(offsets[i]) * kSectorSize;
    const std::uint64_t length = e.PaddedBytes();
    for (std::uint64_t k = 0; k < length;) {
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{4} << 20, length - k));
      noteBuffer.resize(step);
      std::size_t got = 0;
      if (!dataFile_->ReadAt(from + k, noteBuffer.data(), step, got))
        return Fail("Unable to read the data of \"" + e.name + "\": " + dataFile_->Error());
      std::memset(noteBuffer.data() + got, 0, step - got);
      if (!change_->NoteWrite(*data, to + k, noteBuffer.data(), step)) return Fail(change_->Error());
      k += step;
    }
    return true;
  };

  std::vector<std::uint8_t> buffer;
  std::size_t done = 0, lastStaying = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (moveOf[i] == kStays) {
      ++done;
      lastStaying = i;
    }
  }
  if (progress && done) progress(done, n, order_[lastStaying]->name);
  std::vector<Journal::Stretch> wave, mine;
  for (std::size_t p = 0, saved = 0; p < moves.size(); ++p) {
    if (p == saved) {
      wave.clear();
      for (std::size_t k = p; k < moves.size(); ++k) {
        const ImgEntry& e = *order_[moves[k]];
        const std::uint64_t to = static_cast<std::uint64_t>(offsets[moves[k]]) * kSectorSize;
        std::size_t newest = kStays;
        mine.clear();
        needs(to, to + e.PaddedBytes(), k, mine, newest);
        if (newest != kStays && newest >= durable) {
          if (k > p) break;
          if (!flushMoves(p)) return fail();
        }
        wave.insert(wave.end(), mine.begin(), mine.end());
        saved = k + 1;
      }
      for (std::size_t k = p; k < saved; ++k)
        if (!noteMove(moves[k])) return fail();
      if (!change_->ProtectAll(wave)) return fail();
    }
    const std::size_t i = moves[p];
    const ImgEntry& e = *order_[i];
    if (progress) progress(++done, n, e.name);
    if (!MoveEntry(e, static_cast<std::uint64_t>(offsets[i]) * kSectorSize, offsets[i] > e.offset, buffer))
      return fail();
  }

  // The directory area, the version-1 directory file and what the cut takes away (old places of
  // moved entries, mostly) are saved before the directory is written over.
  {
    std::vector<Journal::Stretch> last = {{data, 0, r}};
    if (dirFile_ && oldDirLength) last.push_back({dirFile_.get(), 0, oldDirLength});
    std::size_t newest = kStays;
    if (total < oldLength) needs(total, oldLength, moves.size(), last, newest);
    if (newest != kStays && !flushMoves(moves.size())) return fail();
    if (!change_->ProtectAll(last)) return fail();
  }

  // The new directory over the old one, the rest of the directory area as zeros, the new length.
  for (std::size_t i = 0; i < n; ++i) order_[i]->offset = offsets[i];
  RebuildIndexes();
  dirtyEntries_.clear();
  dirtyFrom_ = 0;
  countDirty_ = true;
  if (!WriteRecords(*dataFile_)) return fail();
  if (version_ != 3 && r > h) {
    std::vector<std::uint8_t> zeros(static_cast<std::size_t>(r - h), 0);
    StampInto(zeros.data(), h, zeros.size());
    if (!JournaledWrite(*dataFile_, h, zeros.data(), zeros.size())) return fail();
  }
  if (!JournaledSetLength(*dataFile_, total)) return fail();
  if (!change_->Commit()) return fail();
  dirtyFrom_ = n;
  countDirty_ = false;
  modified_ = false;
  rebuiltInPlace_ = true;
  return true;
}

}  // namespace img
