// Mods as layers: the store's log on disk (its frames, their torn tail, the settling of a command
// cut short) and its stamp in the archive.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "Checksum.h"
#include "Format.h"
#include "ModStoreParts.h"

namespace img {

using namespace modstore;

namespace modstore {

std::uint32_t Fresh() {
  // No system call beyond the clocks: the proxy runs this while the system's loader lock is held.
  static std::uint64_t count = 0;
  const int local = 0;
  const std::uint64_t v[4] = {
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()), ++count,
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&local))};
  const std::uint32_t n = FastSum32(v, sizeof v);
  return n ? n : 1;
}

}  // namespace modstore

namespace {

// Reads one frame at `pos`: its type, where its blobs start, its meta bytes and its end.
enum class FrameRead { kGood, kTorn, kBad };
FrameRead ReadFrame(platform::File& f, std::uint64_t pos, std::uint64_t fileLength, std::uint32_t& type,
                    std::vector<std::uint8_t>& meta, std::uint64_t& end) {
  std::uint8_t head[kHeadBytes];
  std::size_t got = 0;
  if (fileLength - pos < kHeadBytes) return FrameRead::kTorn;
  if (!f.ReadAt(pos, head, kHeadBytes, got) || got != kHeadBytes) return FrameRead::kBad;
  const std::uint32_t magic = format::Get32(head);
  type = format::Get32(head + 4);
  const std::uint64_t blobLen = format::Get64(head + 8), metaLen = format::Get64(head + 16);
  if (magic != kFrameMagic || Crc32(head, 24) != format::Get32(head + 24)) {
    // The head is written last: one that is not whole belongs to a frame that never counted,
    // unless a whole one follows somewhere behind it.
    std::vector<std::uint8_t> rest(static_cast<std::size_t>(std::min<std::uint64_t>(fileLength - pos, 64u << 20)));
    if (!f.ReadAt(pos, rest.data(), rest.size(), got)) return FrameRead::kBad;
    for (std::size_t at = 1; at + kHeadBytes <= got; ++at)
      if (format::Get32(rest.data() + at) == kFrameMagic &&
          Crc32(rest.data() + at, 24) == format::Get32(rest.data() + at + 24))
        return FrameRead::kBad;
    return FrameRead::kTorn;
  }
  const std::uint64_t room = fileLength - pos - kHeadBytes;
  if (blobLen > room || metaLen > room - blobLen || room - blobLen - metaLen < 4) {
    return FrameRead::kTorn;  // reaches past the end: cut short
  }
  end = pos + kHeadBytes + blobLen + metaLen + 4;
  meta.assign(static_cast<std::size_t>(metaLen) + 4, 0);
  if (!f.ReadAt(pos + kHeadBytes + blobLen, meta.data(), meta.size(), got) || got != meta.size()) return FrameRead::kBad;
  const std::uint32_t stored = format::Get32(meta.data() + metaLen);
  meta.resize(static_cast<std::size_t>(metaLen));
  std::uint32_t crc = Crc32(head, kHeadBytes);
  crc = Crc32(meta.data(), meta.size(), crc);
  if (magic != kFrameMagic || crc != stored || meta.size() < 4) return end == fileLength ? FrameRead::kTorn : FrameRead::kBad;
  // The kept bytes have checksums of their own, in the records (checked when the store is loaded).
  meta.erase(meta.begin(), meta.begin() + 4);
  return FrameRead::kGood;
}

}  // namespace

std::vector<std::uint8_t> ModStore::Stamp(std::uint32_t changes, std::uint32_t token) const {
  std::vector<std::uint8_t> b(ImgArchive::kStampBytes, 0);
  format::Put32(b.data(), kStampMagic);
  format::Put32(b.data() + 4, static_cast<std::uint32_t>(storeId_));
  format::Put32(b.data() + 8, static_cast<std::uint32_t>(storeId_ >> 32));
  format::Put32(b.data() + 12, changes);
  format::Put32(b.data() + 16, token);
  format::Put32(b.data() + 20, Crc32(b.data(), 20));
  return b;
}

ModStore::StampSays ModStore::ReadStamp(std::uint32_t& changes, std::uint32_t& token) {
  std::uint8_t b[ImgArchive::kStampBytes];
  if (!a_.ReadStamp(b) || format::Get32(b) != kStampMagic || Crc32(b, 20) != format::Get32(b + 20))
    return StampSays::kGone;
  const std::uint64_t id = format::Get32(b + 4) | std::uint64_t{format::Get32(b + 8)} << 32;
  changes = format::Get32(b + 12);
  token = format::Get32(b + 16);
  return id == storeId_ ? StampSays::kOurs : StampSays::kOther;
}

// The archive beside the store is the one whose changes it records, all of them: its stamp names
// the store and the store's last change. A stamp that is gone (another program wrote the directory
// again, or it leaves no room) proves nothing either way: then the store is taken at its word as
// far as the archive's names and sizes agree with it, and what another program changed is found
// entry by entry when a mod comes out (left as it is and named).
bool ModStore::Belongs(std::uint64_t tornAt) {
  const std::string store = "The mod store \"" + storePath_ + "\" ";
  const auto cutShort = [&] {
    damaged_ = true;
    problem_ = store + "is damaged (it is cut short at byte " + std::to_string(tornAt) +
               ": it lacks the record of a change the archive has)";
    return false;
  };
  const auto notIts = [&](const std::string& why) {
    foreign_ = true;
    problem_ = store + "does not belong to this archive as it is (" + why + ")";
    return false;
  };
  std::uint32_t changes = 0, token = 0;
  const StampSays says = format_ >= kFormat ? ReadStamp(changes, token) : StampSays::kGone;
  // A store that recorded no change of the archive yet claims nothing of it (a stamp of another
  // store is one left by a store since taken away), unless the archive has changes it lacks.
  if (format_ >= kFormat && changes_ == 0 && (says != StampSays::kOurs || changes == 0)) return true;
  switch (says) {
    case StampSays::kOurs:
      if (changes == changes_ && token == token_) return true;
      if (changes > changes_) {
        if (tornAt) return cutShort();
        return notIts("it lacks " + std::to_string(changes - changes_) +
                      " of the archive's changes: it is older than the archive, or was cut short");
      }
      if (changes < changes_)
        return notIts("it records " + std::to_string(changes_ - changes) +
                      " changes more than the archive has: the archive is older than it");
      return notIts("it and the archive recorded different changes: it is a copy of another state");
    case StampSays::kOther:
      return notIts("the archive carries the stamp of another store: it is another archive's");
    case StampSays::kGone:
      break;
  }
  if (format_ > kFormatWithoutRenames && identity_ != ArchiveIdentity()) {
    // The store recorded another state of the archive than the one beside it.
    if (tornAt) return cutShort();
    if (format_ < kFormat) return notIts("it is another archive's, or older or newer than it");
    // Taken at its word only while some entry its mods left is there as they left it: a store
    // beside another archive (or an older copy of this one, from before the mods) is not.
    std::size_t left = 0;
    bool agrees = false;
    for (const auto& [id, r] : state_->recs) {
      if (r.succ || !r.hasAfter || r.rank == kLost) continue;
      ++left;
      const ImgArchive::EntryRef e = a_.FindNth(r.name, r.rank);
      std::uint32_t sum = 0;
      if (e != a_.EndOfEntries() && e->EntryBytes() == r.size && EntrySum(e, sum) && sum == r.sum) {
        agrees = true;
        break;
      }
    }
    error_.clear();
    if (left && !agrees)
      return notIts("no entry its mods left is in the archive as they left it: it is another archive's, or one "
                    "from before them");
    note_ = "The archive's directory was written by another program since its last mod command: what that "
            "changed is left as it is when a mod comes out";
  }
  return true;
}

void ModStore::Attach(bool created) {
  Detach();
  attached_ = true;
  storePath_ = PathFor(a_.FullPath());
  archiveName_ = platform::FileNamePart(a_.FullPath());
  if (!Load()) {
    // Nothing of a store that cannot be used is taken for true.
    state_ = std::make_unique<State>();
    byName_.clear();
  } else if (created && exists_) {
    // A store beside an archive just made belongs to the one it replaced.
    foreign_ = true;
    problem_ = "The mod store \"" + storePath_ + "\" belongs to the archive that was replaced";
  } else if (exists_ && format_ >= kFormat) {
    // Every directory written from here on carries the stamp (another program's changes are
    // undone by none of ours).
    a_.SetStamp(Stamp(changes_, token_));
  }
}

// Nothing is recorded any more: the store goes (it holds nothing the archive could lose). Left to
// the close of the archive (or its next open), as removing a file costs about as much as the flush
// that puts a mod's bytes back.
void ModStore::Compact() {
  if (GetStatus() != Status::kReady || broken_ || cmd_ || openMod_ || !state_->mods.empty() || a_.ReadOnly()) return;
  file_->Close();
  if (!platform::RemoveFile(storePath_)) {
    // Left as it is: a store without mods follows the archive as it is when next loaded.
    if (!file_->Open(storePath_, platform::File::Mode::kExisting, true)) broken_ = true;
    return;
  }
  exists_ = false;
  a_.SetStamp({});
  state_ = std::make_unique<State>();
  byName_.clear();
  end_ = headerEnd_ = 0;
}

std::string ModStore::Detach() {
  std::string ended;
  if (openMod_) {
    ended = OpenModName();
    if (GetStatus() != Status::kDetached) EndMod();
    openMod_ = 0;
  }
  Compact();
  cmd_.reset();
  a_.SetStamp({});
  if (file_) file_->Close();
  file_.reset();
  state_ = std::make_unique<State>();
  byName_.clear();
  attached_ = exists_ = damaged_ = foreign_ = broken_ = folderPending_ = false;
  end_ = headerEnd_ = 0;
  storeId_ = 0;
  changes_ = token_ = 0;
  problem_.clear();
  note_.clear();
  return ended;
}

bool ModStore::ApplyDelta(const std::vector<std::uint8_t>& meta) {
  Reader r{meta};
  r.U32();  // the archive's directory checksum before the change
  if (format_ > kFormatWithoutRenames) r.U32();  // and after it
  const std::uint32_t checks = r.U32();
  for (std::uint32_t i = 0; i < checks && r.ok; ++i) r.Str(), r.U32(), r.U32(), r.U32();
  state_->nextId = r.U64();
  const std::uint32_t mods = r.U32();
  if (!r.ok || mods > meta.size()) return false;
  state_->mods.clear();
  for (std::uint32_t i = 0; i < mods && r.ok; ++i) {
    ModRec m;
    m.id = r.U64(), m.name = r.Str(), m.finished = r.U8() != 0;
    state_->mods.push_back(m);
  }
  const std::uint32_t upserts = r.U32();
  for (std::uint32_t i = 0; i < upserts && r.ok; ++i) {
    Rec rec;
    rec.Decode(r, format_);
    if (r.ok) state_->recs[rec.id] = rec;
  }
  const std::uint32_t erased = r.U32();
  for (std::uint32_t i = 0; i < erased && r.ok; ++i) state_->recs.erase(r.U64());
  if (format_ > kFormatWithoutRenames) identity_ = r.U32();
  if (format_ >= kFormat) changes_ = r.U32(), token_ = r.U32();
  return r.ok && r.at == meta.size();
}

bool ModStore::Settle(const std::vector<std::uint8_t>& meta, bool& applied) {
  Reader r{meta};
  const std::uint32_t dirCrc = r.U32();
  const std::uint32_t dirAfter = format_ > kFormatWithoutRenames ? r.U32() : 0;
  const std::uint32_t count = r.U32();
  std::vector<Check> checks;
  for (std::uint32_t i = 0; i < count && r.ok; ++i) {
    Check c;
    c.name = r.Str(), c.rank = r.U32(), c.size = r.U32(), c.sum = r.U32();
    checks.push_back(c);
  }
  if (!r.ok) return false;
  std::uint32_t changes = 0, token = 0;
  const StampSays says = format_ >= kFormat ? ReadStamp(changes, token) : StampSays::kGone;
  if (says == StampSays::kOther) {
    // A stamp left by a store since taken away (the first change of this one would have put its
    // own there); Load() has found out any other.
    applied = false;
    return true;
  }
  if (says == StampSays::kOurs && meta.size() >= 8) {
    // The stamp went to the archive as part of the change itself: the change is there exactly when
    // the stamp names it (the journal undid both or neither). Any other stamp is found out below.
    applied = changes == format::Get32(meta.data() + meta.size() - 8) &&
              token == format::Get32(meta.data() + meta.size() - 4);
    return true;
  }
  const std::uint32_t now = DirectoryCrc();
  if (format_ > kFormatWithoutRenames && dirAfter != dirCrc) {
    // The directory tells: as the change left it, or as it was before (its journal undid it).
    // Anything else is no state of this change.
    applied = now == dirAfter;
    return applied || now == dirCrc;
  }
  if (now != dirCrc) {
    applied = true;
    return true;
  }
  // The directory is as before: the change, if it was made, only wrote entries in their places.
  applied = !checks.empty();
  for (const Check& c : checks) {
    const ImgArchive::EntryRef e = a_.FindNth(c.name, c.rank);
    std::uint32_t sum = 0;
    if (e == a_.EndOfEntries() || e->EntryBytes() != c.size || !EntrySum(e, sum) || sum != c.sum) {
      applied = false;
      break;
    }
  }
  return true;
}

bool ModStore::Load() {
  file_ = std::make_unique<platform::File>();
  if (!platform::PathExists(storePath_)) return true;  // no mod was ever installed
  const bool canWrite = !a_.ReadOnly();
  if (!file_->Open(storePath_, canWrite ? platform::File::Mode::kExisting : platform::File::Mode::kShared, true)) {
    damaged_ = true;
    problem_ = "The mod store \"" + storePath_ + "\" cannot be opened: " + file_->Error();
    return false;
  }
  std::uint64_t length = 0;
  if (!file_->Length(length)) {
    damaged_ = true;
    problem_ = "The mod store \"" + storePath_ + "\" cannot be read: " + file_->Error();
    return false;
  }
  exists_ = true;
  std::uint64_t pos = 0, pendingAt = 0, tornAt = 0;
  std::optional<std::vector<std::uint8_t>> pending;
  bool header = false;
  std::string bad;
  while (pos < length) {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> meta;
    std::uint64_t end = 0;
    const FrameRead got = ReadFrame(*file_, pos, length, type, meta, end);
    if (got == FrameRead::kTorn) {
      // The last frame was cut short: it never counted, if the archive agrees (below).
      tornAt = pos;
      break;
    }
    if (got == FrameRead::kBad) {
      bad = "a damaged record at byte " + std::to_string(pos);
      break;
    }
    if (!header) {
      Reader r{meta};
      std::string id(8, '\0');
      for (char& c : id) c = static_cast<char>(r.U8());
      const std::uint32_t fmt = r.U32();
      const std::string name = r.Str();
      const std::uint32_t version = r.U32();
      identity_ = fmt > kFormatWithoutRenames ? r.U32() : 0;
      storeId_ = fmt >= kFormat ? r.U64() : 0;
      if (type != kHeader || !r.ok || id != std::string(kStoreId, 8) || (fmt != kFormat && fmt != kFormatWithoutStamp && fmt != kFormatWithoutRenames)) {
        bad = "it is not a mod store of this program";
        break;
      }
      if (!SameName(name, archiveName_) || version != a_.Version()) {
        foreign_ = true;
        problem_ = "The mod store \"" + storePath_ + "\" belongs to another archive (\"" + name + "\", version " +
                   std::to_string(version) + ")";
        return false;
      }
      header = true;
      headerEnd_ = end;
      format_ = fmt;
    } else if (type == kStoreOnly || type == kWithArchive) {
      if (pending) {
        bad = "a change without its end at byte " + std::to_string(pendingAt);
        break;
      }
      if (type == kWithArchive) {
        pending = meta;
        pendingAt = pos;
      } else if (!ApplyDelta(meta)) {
        bad = "a damaged record at byte " + std::to_string(pos);
        break;
      }
    } else if (type == kDone || type == kAbort) {
      if (!pending) {
        bad = "an end without its change at byte " + std::to_string(pos);
        break;
      }
      if (type == kDone && !ApplyDelta(*pending)) {
        bad = "a damaged record at byte " + std::to_string(pendingAt);
        break;
      }
      pending.reset();
    } else {
      bad = "a record of unknown kind at byte " + std::to_string(pos);
      break;
    }
    pos = end;
  }
  if (!bad.empty()) {
    damaged_ = true;
    problem_ = "The mod store \"" + storePath_ + "\" is damaged (" + bad + ")";
    return false;
  }
  end_ = pos;
  if (!header) {
    std::uint8_t first[4] = {};
    std::size_t got = 0;
    if (length && (!file_->ReadAt(0, first, 4, got) ||
                   (format::Get32(first) != kFrameMagic && format::Get32(first) != 0))) {
      damaged_ = true;
      problem_ = "The mod store \"" + storePath_ + "\" is damaged (it is not a mod store of this program)";
      return false;
    }
    // Its creation was cut short: no mod was recorded in it.
    exists_ = false;
    file_->Close();
    return true;
  }
  bool applied = false;
  std::uint32_t stampChanges = 0, stampToken = 0;
  if (format_ >= kFormat && changes_ != 0 && ReadStamp(stampChanges, stampToken) == StampSays::kOther)
    return Belongs(tornAt);  // another archive's store: found out before anything is settled in it
  if (pending) {
    // The last change was cut short between the store and the archive: the archive tells whether
    // it was made.
    if (!Settle(*pending, applied) || (applied && !ApplyDelta(*pending))) {
      damaged_ = true;
      problem_ = "The mod store \"" + storePath_ + "\" is damaged (a damaged record at byte " +
                 std::to_string(pendingAt) + ")";
      return false;
    }
    note_ = applied ? "An interrupted mod command had reached the archive; it is recorded"
                    : "An interrupted mod command had not reached the archive; it is dropped";
  }
  const std::string wrong = CheckRecords(length);
  if (!wrong.empty()) {
    damaged_ = true;
    problem_ = "The mod store \"" + storePath_ + "\" is damaged (" + wrong + ")";
    return false;
  }
  if (!Belongs(tornAt)) return false;
  for (const auto& [id, r] : state_->recs) {
    if (r.hadBefore && !KeptBytes(r)) {
      ForgetSums();
      damaged_ = true;
      problem_ = error_;
      return false;
    }
    byName_.emplace(Lower(r.name), id);
  }
  ForgetSums();
  // Settled in the store only now, once all of it is known to be the archive's and whole.
  if (pending && applied) {
    if (canWrite && !WriteMark(kDone)) broken_ = true;
  } else if (pending) {
    end_ = pendingAt;
    if (canWrite && (!file_->SetLength(end_) || !file_->Flush())) broken_ = true;
  }
  if (canWrite) Compact();
  return true;
}

bool ModStore::EnsureStore() {
  if (exists_) return true;
  file_ = std::make_unique<platform::File>();
  if (!file_->Open(storePath_, platform::File::Mode::kCreate, true))
    return Fail("Unable to create the mod store \"" + storePath_ + "\": " + file_->Error());
  Writer w;
  for (char c : kStoreId) w.U8(static_cast<std::uint8_t>(c));
  w.U32(kFormat);
  format_ = kFormat;
  w.Str(archiveName_);
  w.U32(a_.Version());
  identity_ = ArchiveIdentity();
  w.U32(identity_);
  storeId_ = std::uint64_t{Fresh()} << 32 | Fresh();
  w.U64(storeId_);
  changes_ = token_ = 0;
  end_ = 0;
  // Put on the disk, with its folder entry, by the first change of the archive it records.
  folderPending_ = true;
  if (!AppendFrame(kHeader, w.b, 0, 0, 0, false)) {
    const std::string why = error_.empty() ? "Unable to write the mod store \"" + storePath_ + "\"" : error_;
    file_->Close();
    platform::RemoveFile(storePath_);
    end_ = 0;
    return Fail(why);
  }
  headerEnd_ = end_;
  exists_ = true;
  return true;
}

// Writes a frame at `at` (its blobs, `blobLength` bytes, are there already), puts it on the disk,
// and moves the end past it.
bool ModStore::AppendFrame(std::uint32_t type, const std::vector<std::uint8_t>& metaIn, std::uint64_t at,
                           std::uint64_t blobLength, std::uint32_t blobSum, bool flush) {
  std::vector<std::uint8_t> meta(4 + metaIn.size());
  format::Put32(meta.data(), blobSum);
  std::copy(metaIn.begin(), metaIn.end(), meta.begin() + 4);
  std::uint8_t head[kHeadBytes];
  format::Put32(head, kFrameMagic);
  format::Put32(head + 4, type);
  format::Put64(head + 8, blobLength);
  format::Put64(head + 16, meta.size());
  format::Put32(head + 24, Crc32(head, 24));
  std::uint32_t crc = Crc32(head, kHeadBytes);
  crc = Crc32(meta.data(), meta.size(), crc);
  std::vector<std::uint8_t> tail(meta);
  tail.resize(meta.size() + 4);
  format::Put32(tail.data() + meta.size(), crc);
  // The head goes last: until it is there, the frame does not count.
  if (!file_->WriteAt(at + kHeadBytes + blobLength, tail.data(), tail.size()) || !file_->WriteAt(at, head, kHeadBytes) ||
      (flush && !file_->Flush()))
    return Fail("Unable to write the mod store \"" + storePath_ + "\": " + file_->Error());
  if (flush && folderPending_) {
    if (!platform::FlushFolderOf(storePath_)) return Fail("Unable to put the mod store \"" + storePath_ + "\" on the disk");
    folderPending_ = false;
  }
  end_ = at + kHeadBytes + blobLength + tail.size();
  return true;
}

// A mark lost in a power cut is settled again at the next open, by looking at the archive: it need
// not wait for the disk.
bool ModStore::WriteMark(std::uint32_t type) { return AppendFrame(type, {}, end_, 0, 0, false); }

// Kept bytes go out a megabyte or so at a time. They are read from the archive straight into the
// buffer that goes to the store, and summed there.
bool ModStore::KeepBytes(ImgArchive::EntryRef entry, Blob& blob) {
  constexpr std::size_t kRun = 1u << 20;
  Command& c = *cmd_;
  const std::uint32_t n = entry->EntryBytes();
  if (c.pending.size() - c.pendingUsed < n) {
    if (!WritePending()) return false;
    if (c.pending.size() < n) c.pending.resize(std::max<std::size_t>(n, kRun));
  }
  std::uint8_t* bytes = c.pending.data() + c.pendingUsed;
  if (a_.ReadData(entry, bytes) != n) return Fail("Unable to read \"" + entry->name + "\": " + a_.LastError());
  blob.kept = true;
  blob.at = c.frameStart + kHeadBytes + c.blobLength;
  blob.len = n;
  blob.sum = FastSum32(bytes, n);
  c.pendingUsed += n;
  c.blobLength += n;
  return true;
}

bool ModStore::WritePending() {
  Command& c = *cmd_;
  const std::uint64_t at = c.frameStart + kHeadBytes + c.blobLength - c.pendingUsed;
  if (c.pendingUsed && !file_->WriteAt(at, c.pending.data(), c.pendingUsed))
    return Fail("Unable to keep the bytes in the mod store \"" + storePath_ + "\": " + file_->Error());
  c.pendingUsed = 0;
  return true;
}

const std::uint8_t* ModStore::KeptBytes(const Rec& r) {
  constexpr std::uint64_t kWindow = 1u << 20;
  static const std::uint8_t kNothing = 0;
  const std::uint64_t end = r.blobAt + r.blobLen;
  if (r.blobLen == 0) {
    if (FastSum32(&kNothing, 0) == r.blobSum) return &kNothing;
  } else if (r.blobAt < windowAt_ || end > windowAt_ + window_.size()) {
    // Taken out newest first, the next bytes wanted lie just before these: the window ends with
    // them. Bytes asked for out of that order (ones a later mod took over) are read by themselves.
    const bool before = window_.empty() || (r.blobAt < windowAt_ && windowAt_ - r.blobAt <= kWindow);
    std::uint64_t from = r.blobAt;
    if (before && r.blobLen < kWindow) from = std::min(r.blobAt, std::max(end > kWindow ? end - kWindow : 0, headerEnd_));
    window_.resize(static_cast<std::size_t>(end - from));
    std::size_t got = 0;
    if (!file_->ReadAt(from, window_.data(), window_.size(), got) || got < end - from) got = 0;
    window_.resize(got);
    windowAt_ = from;
  }
  const std::uint8_t* bytes = window_.empty() || r.blobLen == 0 ? nullptr : window_.data() + (r.blobAt - windowAt_);
  if (!bytes || FastSum32(bytes, r.blobLen) != r.blobSum) {
    window_.clear();
    Fail("The mod store \"" + storePath_ + "\" is damaged: the kept bytes of \"" + r.beforeName + "\" cannot be read back");
    return nullptr;
  }
  return bytes;
}

std::vector<std::uint8_t> ModStore::EncodeDelta(std::uint32_t dirCrc, std::uint32_t dirAfter, std::uint32_t identity,
                                                const std::vector<Check>& checks, std::uint32_t changes,
                                                std::uint32_t token) const {
  Writer w;
  w.U32(dirCrc);
  if (format_ > kFormatWithoutRenames) w.U32(dirAfter);
  w.U32(static_cast<std::uint32_t>(checks.size()));
  for (const Check& c : checks) w.Str(c.name), w.U32(c.rank), w.U32(c.size), w.U32(c.sum);
  w.U64(state_->nextId);
  w.U32(static_cast<std::uint32_t>(state_->mods.size()));
  for (const ModRec& m : state_->mods) w.U64(m.id), w.Str(m.name), w.U8(m.finished);
  std::vector<std::uint64_t> erased;
  std::uint32_t upserts = 0;
  Writer recs;
  static const std::map<std::uint64_t, std::optional<Rec>> kNothingSaved;
  for (const auto& [id, old] : cmd_ ? cmd_->saved : kNothingSaved) {
    auto it = state_->recs.find(id);
    if (it == state_->recs.end()) {
      if (old) erased.push_back(id);
    } else if (!old || !(*old == it->second)) {
      it->second.Encode(recs, format_);
      ++upserts;
    }
  }
  w.U32(upserts);
  w.b.insert(w.b.end(), recs.b.begin(), recs.b.end());
  w.U32(static_cast<std::uint32_t>(erased.size()));
  for (std::uint64_t id : erased) w.U64(id);
  if (format_ > kFormatWithoutRenames) w.U32(identity);
  if (format_ >= kFormat) w.U32(changes), w.U32(token);
  return w.b;
}

}  // namespace img
