// Rebuild: the archive written again without holes beside itself, then put in its place.
#include <algorithm>
#include <cstring>

#include "Format.h"
#include "ImgArchive.h"
#include "Journal.h"

namespace img {

using namespace format;

// ---- Rebuild ---------------------------------------------------------------------------------

bool ImgArchive::Rebuild(const ProgressFn& progress) {
  lastError_.clear();
  if (!ChangesAllowed()) return false;
  if (batch_) return Fail("An archive cannot be rebuilt while changes are being gathered");
  const std::size_t n = order_.size();
  const std::uint64_t r = RoundedHeaderSize();
  std::uint64_t total = r;
  for (const ImgEntry& e : entries_) total += e.PaddedBytes();
  if (n) total = std::max<std::uint64_t>(total, HeaderSize());
  if (!Refuse4GiB(total)) return false;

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
  if (!tmp.Open(tmpPath, platform::File::Mode::kCreate))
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
    if (!tmp.WriteAt(0, head.data(), head.size())) return abandon(tmp.Error());
  } else if (version_ == 3) {
    std::vector<std::uint8_t> area = BuildVersion3Area(&offsets);
    if (!tmp.WriteAt(0, area.data(), area.size())) return abandon(tmp.Error());
  } else {
    std::uint8_t block[32];
    WriterBlock(block);
    if (!tmp.WriteAt(0, block, 32)) return abandon(tmp.Error());
    records.assign(32 * n, 0);
    for (std::size_t i = 0; i < n; ++i) EncodeRecord(*order_[i], offsets[i], records.data() + 32 * i);
    if (!dirTmp.Open(dirTmpPath, platform::File::Mode::kCreate))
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

}  // namespace img
