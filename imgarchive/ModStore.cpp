// Mods as layers: the commands of archive and store together, and taking a mod out again. The
// store's log on disk is in ModLog.cpp, its records in ModRecords.cpp.
#include "ModStore.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "Checksum.h"
#include "Format.h"
#include "ModStoreParts.h"

namespace img {

using namespace modstore;

namespace {

// The fast sum of data as the archive stores it: zeros after it up to `stored` bytes.
std::uint32_t StoredSum(const void* data, std::size_t length, std::uint64_t stored) {
  FastSum s;
  s.Update(data, static_cast<std::size_t>(std::min<std::uint64_t>(length, stored)));
  if (stored > length) s.Zeros(stored - length);
  return s.Final();
}

// A letter's small form, for the alphabets mod names are written in: Latin (with Latin-1 and
// Latin Extended-A), Greek and Cyrillic.
std::uint32_t SmallLetter(std::uint32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    const bool oddFirst = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    return (c % 2 == 0) != oddFirst ? c + 1 : c;
  }
  if ((c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

// A mod's name as it is compared: in UTF-8 (a name of an older store that is not is read in the
// ANSI code page), its letters in their small forms.
std::string NameKey(const std::string& name) {
  const std::string text = platform::IsValidUtf8(name) ? name : platform::AnsiToUtf8(name);
  std::string key;
  key.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (n != 2 || i + 2 > text.size()) {
      key += static_cast<char>(lead < 0x80 ? SmallLetter(lead) : lead);
      for (std::size_t k = 1; k < n && i + k < text.size(); ++k) key += text[i + k];
      i += n;
      continue;
    }
    // Every letter folded here is written in two bytes, and so is its small form.
    std::uint32_t c = (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
    c = SmallLetter(c);
    key += static_cast<char>(0xC0 | (c >> 6));
    key += static_cast<char>(0x80 | (c & 0x3F));
    i += 2;
  }
  return key;
}

bool SameModName(const std::string& a, const std::string& b) { return NameKey(a) == NameKey(b); }

std::size_t Characters(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

ModStore::ModStore(ImgArchive& archive) : a_(archive), state_(std::make_unique<State>()) {}
ModStore::~ModStore() = default;

bool ModStore::Fail(const std::string& why) {
  error_ = why;
  return false;
}

ModStore::Status ModStore::GetStatus() const {
  if (!attached_ || !a_.IsOpen() || a_.FullPath() + ".mods" != storePath_) return Status::kDetached;
  if (damaged_) return Status::kDamaged;
  if (foreign_) return Status::kForeign;
  return exists_ ? Status::kReady : Status::kNone;
}

std::string ModStore::OpenModName() const {
  for (const ModRec& m : state_->mods)
    if (m.id == openMod_) return m.name;
  return {};
}

bool ModStore::Usable() {
  error_.clear();
  switch (GetStatus()) {
    case Status::kDetached: return Fail("No archive is open");
    case Status::kDamaged:
    case Status::kForeign: return Fail(problem_ + "; no mod command changes anything until it is moved away");
    default: break;
  }
  if (broken_) return Fail("The mod store \"" + storePath_ + "\" could not be written; open the archive again");
  if (a_.ReadOnly()) return Fail("The archive cannot be written");
  return true;
}

bool ModStore::EntrySum(ImgArchive::EntryRef entry, std::uint32_t& sum) {
  const auto known = sums_.find(&*entry);
  if (known != sums_.end() && known->second.first == entry->offset) {
    sum = known->second.second;
    return true;
  }
  if (a_.ReadData(entry, scratch_) != entry->EntryBytes())
    return Fail("Unable to read \"" + entry->name + "\": " + a_.LastError());
  sum = FastSum32(scratch_.data(), scratch_.size());
  return true;
}

void ModStore::SumAhead(std::vector<ImgArchive::EntryRef> entries) {
  constexpr std::uint64_t kRun = 1u << 20, kGap = 4u << 10;
  std::sort(entries.begin(), entries.end(), [](ImgArchive::EntryRef a, ImgArchive::EntryRef b) { return a->offset < b->offset; });
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  for (std::size_t i = 0; i < entries.size();) {
    // A run of entries close to each other, read at once (an entry bigger than a run by itself).
    const std::uint64_t from = std::uint64_t{entries[i]->offset} * kSectorSize;
    std::uint64_t to = from + entries[i]->EntryBytes();
    std::size_t j = i + 1;
    for (; j < entries.size(); ++j) {
      const std::uint64_t at = std::uint64_t{entries[j]->offset} * kSectorSize, end = at + entries[j]->EntryBytes();
      if (at > to + kGap || std::max(to, end) - from > kRun) break;
      to = std::max(to, end);
    }
    scratch_.resize(static_cast<std::size_t>(to - from));
    std::size_t got = 0;
    if (!a_.ReadSpan(from, scratch_.data(), scratch_.size(), got)) got = 0;
    for (std::size_t k = i; k < j; ++k) {
      const std::uint64_t at = std::uint64_t{entries[k]->offset} * kSectorSize - from;
      // One that cannot be read whole is read again by itself, which tells why.
      if (at + entries[k]->EntryBytes() <= got)
        sums_[&*entries[k]] = {entries[k]->offset, FastSum32(scratch_.data() + at, entries[k]->EntryBytes())};
    }
    i = j;
  }
}

void ModStore::ForgetSums() {
  sums_.clear();
  window_.clear();
  window_.shrink_to_fit();
}

// What tells the archive's states apart for its store: its entries' names and sizes, in order
// (a rebuild, which moves entries, keeps it).
std::uint32_t ModStore::ArchiveIdentity() const {
  std::uint32_t crc = Crc32("IMG", 3);
  std::uint8_t rec[8];
  for (const ImgEntry& e : a_.Entries()) {
    crc = Crc32(e.name.data(), e.name.size(), crc);
    format::Put32(rec, e.EntryBytes());
    format::Put32(rec + 4, static_cast<std::uint32_t>(e.name.size()));
    crc = Crc32(rec, sizeof rec, crc);
  }
  return crc;
}

std::uint32_t ModStore::DirectoryCrc() const {
  std::uint32_t crc = 0;
  std::uint8_t rec[16];
  for (const ImgEntry& e : a_.Entries()) {
    crc = Crc32(e.name.data(), e.name.size(), crc);
    format::Put32(rec, e.offset);
    format::Put16(rec + 4, e.streamSize);
    format::Put16(rec + 6, e.archiveSize);
    format::Put32(rec + 8, e.byteSize);
    format::Put32(rec + 12, static_cast<std::uint32_t>(e.name.size()));
    crc = Crc32(rec, sizeof rec, crc);
  }
  return crc;
}

// ---- Commands of archive and store together --------------------------------------------------

bool ModStore::StartCommand(bool batch) {
  if (!EnsureStore()) return false;
  std::uint64_t length = 0;
  if (!file_->Length(length) || (length != end_ && !file_->SetLength(end_)))
    return Fail("Unable to write the mod store \"" + storePath_ + "\": " + file_->Error());
  if (batch && !a_.BeginChanges()) return Fail(a_.LastError());
  cmd_ = std::make_unique<Command>();
  cmd_->batch = batch;
  cmd_->frameStart = end_;
  cmd_->point = a_.MarkSideFile(*file_);
  cmd_->dirCrc = batch ? DirectoryCrc() : 0;
  cmd_->mods = state_->mods;
  cmd_->nextId = state_->nextId;
  return true;
}

void ModStore::CancelCommand() {
  for (auto& [id, old] : cmd_->saved) {
    if (old)
      state_->recs[id] = *old;
    else
      state_->recs.erase(id);
  }
  state_->mods = cmd_->mods;
  state_->nextId = cmd_->nextId;
  byName_.clear();
  for (const auto& [id, r] : state_->recs) byName_.emplace(Lower(r.name), id);
  // What was written for the command goes, through the archive's savepoint; were the cut lost,
  // its frame would have no mark and the archive would tell, at the next open, that it was not made.
  end_ = cmd_->frameStart;
  if (!a_.RollBackSideFile(cmd_->point)) broken_ = true;
  if (!openMod_ || std::none_of(state_->mods.begin(), state_->mods.end(), [&](const ModRec& m) { return m.id == openMod_; }))
    openMod_ = 0;
  cmd_.reset();
}

bool ModStore::FinishCommand() {
  const bool batch = cmd_->batch;
  bool changed = state_->mods.size() != cmd_->mods.size() || state_->nextId != cmd_->nextId;
  for (std::size_t i = 0; !changed && i < state_->mods.size(); ++i)
    changed = state_->mods[i].name != cmd_->mods[i].name || state_->mods[i].finished != cmd_->mods[i].finished;
  for (const auto& [id, old] : cmd_->saved) {
    auto it = state_->recs.find(id);
    if ((it == state_->recs.end()) != !old || (old && !(*old == it->second))) changed = true;
  }
  // The store follows every change of the archive's names and sizes, with a mod or without.
  const std::uint32_t identity = format_ > kFormatWithoutRenames && cmd_->archiveChanged ? ArchiveIdentity() : identity_;
  if (identity != identity_) changed = true;
  if (!changed) {
    a_.ReleaseSideFile(cmd_->point);
    cmd_.reset();
    if (batch && !a_.EndChanges()) return Fail(a_.LastError());
    return true;
  }
  // What the change leaves, for settling it after a crash.
  std::vector<Check> checks;
  if (cmd_->archiveChanged) {
    for (const auto& [id, old] : cmd_->saved) {
      auto it = state_->recs.find(id);
      // Only what the archive holds now: the newest record of each entry, and one this program saw
      // go (a record a later mod took over says what the archive held before this change).
      if (it != state_->recs.end() && it->second.hasAfter && !it->second.succ && it->second.rank != kLost)
        checks.push_back({it->second.name, it->second.rank, it->second.size, it->second.sum});
    }
    for (const auto& [ref, sc] : cmd_->restored)
      checks.push_back({ref->name, static_cast<std::uint32_t>(a_.NthOf(ref)), sc.first, sc.second});
  }
  const bool withArchive = cmd_->archiveChanged;
  // A change of the archive gets the next number and a token of its own, which its stamp carries.
  const bool stamped = withArchive && batch && format_ >= kFormat;
  const std::uint32_t changes = stamped ? changes_ + 1 : changes_, token = stamped ? Fresh() : token_;
  // Encoded at the last moment: the directory as the change leaves it on the disk.
  const auto writeFrame = [&] {
    const std::vector<std::uint8_t> meta =
        EncodeDelta(cmd_->dirCrc, withArchive ? DirectoryCrc() : cmd_->dirCrc, identity, checks, changes, token);
    return WritePending() && AppendFrame(withArchive ? kWithArchive : kStoreOnly, meta, cmd_->frameStart,
                                         cmd_->blobLength, cmd_->blobSum, withArchive);
  };
  if (batch && withArchive) {
    // The frame goes to the disk once the archive's change is there but can still be undone (its
    // journal not yet void): a crash before the frame is on the disk undoes the change, one after it
    // finds it recorded. Flushed after the archive's files, the frame waits for little of their data.
    error_.clear();
    if (stamped) a_.SetStamp(Stamp(changes, token));
    if (!a_.EndChanges(writeFrame)) {
      const std::string why = error_.empty() ? a_.LastError() : error_;
      if (stamped) a_.SetStamp(Stamp(changes_, token_));
      CancelCommand();
      return Fail(why);
    }
  } else {
    // A change of the records alone need not wait for the disk: lost in a power cut, it leaves the
    // store as it was before it, which the archive agrees with.
    if (!writeFrame()) {
      const std::string why = error_;
      if (batch) a_.AbandonChanges();
      CancelCommand();
      return Fail(why);
    }
    if (batch && !a_.EndChanges()) {
      const std::string why = a_.LastError();
      CancelCommand();
      return Fail(why);
    }
  }
  a_.ReleaseSideFile(cmd_->point);
  cmd_.reset();
  identity_ = identity;
  changes_ = changes, token_ = token;
  if (withArchive && !WriteMark(kDone)) {
    // The archive has the change and the store records it; only the mark is missing, which the
    // next open settles. Until then nothing more may be written after it.
    broken_ = true;
    return Fail(error_);
  }
  return true;
}

bool ModStore::BeginMod(const std::string& name, std::string* tookOut) {
  if (tookOut) tookOut->clear();
  if (!Usable()) return false;
  if (name.empty()) return Fail("A mod needs a name");
  if (Characters(name) > kMaxNameLength)
    return Fail("A mod's name is at most " + std::to_string(kMaxNameLength) + " characters");
  if (openMod_) return Fail("Mod \"" + OpenModName() + "\" is still open; end it with -endMod first");
  // An installer run again (or after it was interrupted): its old version goes first, whole or not
  // at all.
  std::string old;
  for (const ModRec& m : state_->mods)
    if (SameModName(m.name, name)) old = m.name;
  if (!old.empty()) {
    std::vector<std::string> left;
    if (!UninstallMod(old, left, true))
      return Fail(error_ + "; its old version stays installed and the new one is not begun");
    if (tookOut) *tookOut = old;
  }
  if (!StartCommand(false)) return false;
  ModRec m;
  m.id = state_->nextId++;
  m.name = name;
  state_->mods.push_back(m);
  openMod_ = m.id;
  if (!FinishCommand()) {
    openMod_ = 0;
    return false;
  }
  return true;
}

bool ModStore::EndMod() {
  error_.clear();
  if (!openMod_) return Fail("No mod is open");
  const std::uint64_t id = openMod_;
  openMod_ = 0;
  if (GetStatus() != Status::kReady || broken_) return Fail("The mod store cannot be written");
  if (!StartCommand(false)) return false;
  for (ModRec& m : state_->mods)
    if (m.id == id) m.finished = true;
  return FinishCommand();
}

bool ModStore::BeginChanges() {
  error_.clear();
  // Changes outside any mod run as a command too when the store records mods: they may move the
  // ranks of recorded entries.
  const bool tracked = GetStatus() == Status::kReady && !broken_ && !a_.ReadOnly();
  if (cmd_ || (!openMod_ && !tracked)) return a_.BeginChanges();
  return Usable() && StartCommand(true);
}

bool ModStore::PlanImports(const std::vector<std::pair<std::string, std::uint64_t>>& files) {
  return a_.PlanImports(files);
}

bool ModStore::EndChanges() {
  error_.clear();
  if (!cmd_) return a_.EndChanges();
  return FinishCommand();
}

// Keeps the bytes of an entry before the open mod first changes it; `top` is the newest record
// of it. Nothing is kept when the open mod holds that record already.
bool ModStore::Capture(ImgArchive::EntryRef entry, Rec* top, Blob& blob) {
  blob = Blob();
  if (top && top->mod == openMod_) return true;
  return KeepBytes(entry, blob);
}

// A change outside any mod moves the ranks of recorded entries of its names; it runs as one
// command with the store only then.
bool ModStore::Tracked(std::string_view name) const {
  return GetStatus() == Status::kReady && !broken_ && !a_.ReadOnly() &&
         (format_ > kFormatWithoutRenames || byName_.count(Lower(name)) != 0);
}

bool ModStore::StartOwn(bool needed, bool& own) {
  own = needed && !cmd_;
  if (own && !(Usable() && StartCommand(true))) return false;
  return true;
}

ImgArchive::EntryRef ModStore::ImportFile(std::string_view name, const void* data, std::size_t length) {
  error_.clear();
  const ImgArchive::EntryRef e = a_.Find(name);
  if (e == a_.EndOfEntries()) return AddFile(name, data, length);
  bool own = false;
  if (!openMod_) {
    // A replacement moves no rank; the store follows its size.
    if (!StartOwn(Tracked(name), own)) return a_.EndOfEntries();
    const ImgArchive::EntryRef result = a_.ImportFile(name, data, length);
    if (cmd_ && result != a_.EndOfEntries()) cmd_->archiveChanged = true;
    if (own && !FinishCommand()) return a_.EndOfEntries();
    return result;
  }
  if (!StartOwn(true, own)) return a_.EndOfEntries();
  ImgArchive::EntryRef result = a_.EndOfEntries();
  const std::string oldName = e->name;
  const std::uint32_t rank = static_cast<std::uint32_t>(a_.NthOf(e));
  Rec* top = TopAt(oldName, rank);
  Blob blob;
  if (Capture(e, top, blob)) {
    if (a_.ReplaceData(e, data, length)) {
      result = e;
      Rec& r = Claim(top, blob, oldName, rank);
      r.hasAfter = true;
      r.name = result->name;
      r.rank = rank;
      r.size = result->EntryBytes();
      r.sum = StoredSum(data, length, r.size);
      cmd_->archiveChanged = true;
    } else {
      error_ = a_.LastError();
    }
  }
  if (own && !FinishCommand()) return a_.EndOfEntries();
  return result;
}

ImgArchive::EntryRef ModStore::AddFile(std::string_view name, const void* data, std::size_t length) {
  error_.clear();
  bool own = false;
  if (!StartOwn(openMod_ || Tracked(name), own)) return a_.EndOfEntries();
  if (!cmd_) return a_.AddFile(name, data, length);
  const ImgArchive::EntryRef result = a_.AddFile(name, data, length);
  if (result != a_.EndOfEntries()) {
    if (openMod_) {
      LinkAdded(result, StoredSum(data, length, result->EntryBytes()));
    } else {
      Shift(result->name, static_cast<std::uint32_t>(a_.NthOf(result)), +1);
      BroughtBack(result->name);
    }
    cmd_->archiveChanged = true;
  }
  if (own && !FinishCommand()) return a_.EndOfEntries();
  return result;
}

ImgArchive::EntryRef ModStore::Delete(ImgArchive::EntryRef entry) {
  error_.clear();
  bool own = false;
  if (!StartOwn(openMod_ || Tracked(entry->name), own)) return entry;
  if (!cmd_) return a_.Delete(entry);
  const std::string name = entry->name;
  const std::uint32_t rank = static_cast<std::uint32_t>(a_.NthOf(entry));
  Rec* top = TopAt(name, rank);
  Blob blob;
  ImgArchive::EntryRef next = entry;
  if (!openMod_ || Capture(entry, top, blob)) {
    next = a_.Delete(entry);
    if (next != entry) {
      Recount(name, -1);
      if (openMod_) {
        Rec& r = Claim(top, blob, name, rank);
        const std::uint64_t id = r.id;
        Gone(r, name);
        if (Rec* g = Touch(id)) g->left = Present(name);
      } else if (top) {
        Touch(top->id)->rank = kLost;  // taken away by something that is no mod
      }
      Shift(name, rank, -1);
      cmd_->archiveChanged = true;
    } else {
      error_ = a_.LastError();
    }
  }
  if (own && !FinishCommand()) return entry;
  return next;
}

bool ModStore::Rename(ImgArchive::EntryRef entry, std::string_view newName) {
  error_.clear();
  bool own = false;
  if (!StartOwn(openMod_ || Tracked(entry->name) || Tracked(newName), own)) return false;
  if (!cmd_) return a_.Rename(entry, newName);
  const std::string name = entry->name;
  const std::uint32_t rank = static_cast<std::uint32_t>(a_.NthOf(entry));
  Rec* top = TopAt(name, rank);
  Blob blob;
  std::uint32_t sum = 0;
  bool ok = !openMod_ || (Capture(entry, top, blob) && (blob.kept ? (sum = blob.sum, true) : EntrySum(entry, sum)));
  if (ok) {
    ok = a_.Rename(entry, newName);
    if (ok) {
      Recount(name, -1);
      if (openMod_) {
        const std::uint64_t was = Claim(top, blob, name, rank).id;
        Gone(state_->recs.at(was), name);
        Shift(name, rank, -1);
        if (Rec* g = Touch(was)) g->left = Present(name);
        const std::uint64_t now = LinkAdded(entry, sum).id;
        if (format_ > kFormatWithoutRenames && now != was) {
          if (state_->recs.count(was)) {
            Touch(was)->renamedTo = now;
          } else {
            // The entry was this mod's own under its old name (it came in by an earlier rename of
            // this mod): the record that went to that name goes on to this one.
            for (auto& [id, r] : state_->recs)
              if (r.renamedTo == was && r.mod == openMod_) Touch(id)->renamedTo = now;
          }
        }
      } else {
        if (top) Touch(top->id)->rank = kLost;  // renamed by something that is no mod
        Shift(name, rank, -1);
        Shift(entry->name, static_cast<std::uint32_t>(a_.NthOf(entry)), +1);
        BroughtBack(entry->name);
      }
      cmd_->archiveChanged = true;
    } else {
      error_ = a_.LastError();
    }
  }
  if (own && !FinishCommand()) return false;
  return ok;
}

// ---- Taking a mod out ------------------------------------------------------------------------

// The entry a record's mod left, as the mod left it: at its name and rank, or (when another
// program added or removed entries of that name meanwhile) among the other entries of its name
// that no other record holds. EndOfEntries() when it is nowhere; false on a read error.
bool ModStore::Locate(const Rec& r, ImgArchive::EntryRef& found) {
  found = a_.EndOfEntries();
  if (r.rank == kLost) return true;  // this program saw it taken away or renamed
  std::uint32_t sum = 0;
  const ImgArchive::EntryRef at = a_.FindNth(r.name, r.rank);
  if (at != a_.EndOfEntries() && at->EntryBytes() == r.size) {
    if (!EntrySum(at, sum)) return false;
    if (sum == r.sum) {
      found = at;
      return true;
    }
  }
  for (std::uint32_t k = 0;; ++k) {
    const ImgArchive::EntryRef e = a_.FindNth(r.name, k);
    if (e == a_.EndOfEntries()) break;
    if (k == r.rank || e->EntryBytes() != r.size) continue;
    const Rec* other = TopAt(r.name, k);
    if (other && other->id != r.id) continue;
    if (!EntrySum(e, sum)) return false;
    if (sum == r.sum) {
      found = e;
      return true;
    }
  }
  return true;  // not there as the mod left it
}

bool ModStore::UninstallMod(const std::string& name, std::vector<std::string>& leftAlone, bool whole) {
  leftAlone.clear();
  if (!Usable()) return false;
  const ModRec* mod = nullptr;
  for (const ModRec& m : state_->mods)
    if (SameModName(m.name, name)) mod = &m;
  if (!mod) {
    std::string installed;
    for (const ModRec& m : state_->mods) installed += (installed.empty() ? "\"" : ", \"") + m.name + "\"";
    return Fail("Mod \"" + name + "\" is not installed" +
                (installed.empty() ? std::string("; no mod is installed") : "; the installed mods are " + installed));
  }
  if (mod->id == openMod_) return Fail("Mod \"" + mod->name + "\" is still open; end it with -endMod first");
  const std::uint64_t modId = mod->id;
  const bool asRecorded = format_ > kFormatWithoutRenames && identity_ == ArchiveIdentity();
  if (!StartCommand(true)) return false;
  std::vector<std::uint64_t> ids;
  for (const auto& [id, r] : state_->recs)
    if (r.mod == modId) ids.push_back(id);
  std::sort(ids.rbegin(), ids.rend());
  // What the mod left is checked against the archive entry by entry below; its data is read in a
  // few large reads first.
  std::vector<ImgArchive::EntryRef> left;
  for (std::uint64_t id : ids) {
    const Rec& r = state_->recs.at(id);
    if (r.succ || !r.hasAfter || r.rank == kLost) continue;
    const ImgArchive::EntryRef e = a_.FindNth(r.name, r.rank);
    if (e != a_.EndOfEntries() && e->EntryBytes() == r.size) left.push_back(e);
  }
  SumAhead(std::move(left));
  // Restored bytes go one after another past the last entry, never over the mod's bytes (those
  // become unused space, which -rebuild gives back), so the journal need not save them and they
  // reach the disk in a few large writes; the records they change, all over the directory, are
  // saved at once (what else the change overwrites saves itself, as safely).
  a_.SaveDirectoryFirst();
  a_.WriteBlocksTogether();
  // The mod's records of names it renamed entries away from, by the record of the new name.
  std::map<std::uint64_t, std::uint64_t> renamedFrom;
  for (std::uint64_t id : ids) {
    const Rec& r = state_->recs.at(id);
    if (r.renamedTo && !r.hasAfter && !r.succ) renamedFrom[r.renamedTo] = id;
  }
  // The entries the mod added go after the rest is put back: the bytes put back are placed first,
  // and the added entries' room is given up last (the batch cuts the file once, at its end). Only
  // entries of names no other record of the mod has wait (their ranks move nothing else the
  // take-out looks at).
  std::map<std::string, int> names;
  for (std::uint64_t id : ids) {
    const Rec& r = state_->recs.at(id);
    ++names[Lower(r.name)];
    if (r.hadBefore && Lower(r.beforeName) != Lower(r.name)) ++names[Lower(r.beforeName)];
  }
  std::vector<ImgArchive::EntryRef> added;
  bool ok = true;
  for (std::uint64_t id : ids) {
    if (!state_->recs.count(id)) continue;  // handed on with the entry it was renamed to
    const Rec r = state_->recs.at(id);
    if (r.succ) {
      // A later mod changed the entry since: it keeps its bytes and takes over the state before.
      // When this mod had renamed the entry, the state before is the one under the old name.
      Rec* s = Touch(r.succ);
      const auto from = renamedFrom.find(id);
      const Rec* old = nullptr;
      // (Not when the new name was a deletion of an earlier mod, which the later mod inherits.)
      if (from != renamedFrom.end() && !r.hadBefore && !r.pred && state_->recs.count(from->second)) {
        old = &state_->recs.at(from->second);
        if (old->succ || old->hasAfter || old->rank == kLost) old = nullptr;
      }
      const Rec& before = old ? *old : r;
      s->hadBefore = before.hadBefore, s->beforeName = before.beforeName;
      s->blobAt = before.blobAt, s->blobLen = before.blobLen, s->blobSum = before.blobSum;
      s->pred = before.pred;
      if (s->pred) Touch(s->pred)->succ = s->id;
      if (old) Erase(old->id);
      Erase(id);
      continue;
    }
    Rec* p = r.pred ? Touch(r.pred) : nullptr;
    if (p) p->succ = 0;
    ImgArchive::EntryRef restored = a_.EndOfEntries();
    if (r.hasAfter) {
      ImgArchive::EntryRef e = a_.EndOfEntries();
      if (!Locate(r, e)) {
        ok = false;
        break;
      }
      if (e == a_.EndOfEntries()) {
        // Changed since by something that is no mod: left as it is.
        const ImgArchive::EntryRef there = r.rank == kLost ? a_.EndOfEntries() : a_.FindNth(r.name, r.rank);
        leftAlone.push_back(there == a_.EndOfEntries() ? r.name : there->name);
        if (p && p->hasAfter) p->name = r.name, p->rank = r.rank;
        Erase(id);
        continue;
      }
      if (r.hadBefore) {
        const std::uint8_t* kept = KeptBytes(r);
        const std::string was = e->name;
        const std::uint32_t wasRank = static_cast<std::uint32_t>(a_.NthOf(e));
        ok = kept && (a_.ReplaceData(e, kept, r.blobLen, true) || Fail(a_.LastError())) &&
             (e->name == r.beforeName || a_.Rename(e, r.beforeName) || Fail(a_.LastError()));
        if (!ok) break;
        if (e->name != was) {
          // Back under the name it had (a later mod changed it after this one's rename).
          Shift(was, wasRank, -1, id);
          Shift(e->name, static_cast<std::uint32_t>(a_.NthOf(e)), +1, id);
          if (!SameName(was, e->name)) Recount(was, -1), Recount(e->name, +1);
        }
        restored = e;
      } else {
        const std::string gone = e->name;
        const std::uint32_t rank = static_cast<std::uint32_t>(a_.NthOf(e));
        if (names[Lower(gone)] == 1 && !r.renamedTo && !renamedFrom.count(id)) {
          added.push_back(e);
        } else if (a_.Delete(e) == e) {
          ok = Fail(a_.LastError());
          break;
        }
        Shift(gone, rank, -1);
        Recount(gone, -1);
      }
    } else if (r.hadBefore && BroughtBackOutside(r, asRecorded)) {
      // Its name was brought back since by something that is no mod: no second entry of it.
      leftAlone.push_back(r.name);
      Erase(id);
      continue;
    } else if (r.hadBefore) {
      const std::uint8_t* kept = KeptBytes(r);
      ok = kept != nullptr;
      if (ok) {
        restored = a_.AddFile(r.beforeName, kept, r.blobLen);
        ok = restored != a_.EndOfEntries() || Fail(a_.LastError());
      }
      if (!ok) break;
      Shift(restored->name, static_cast<std::uint32_t>(a_.NthOf(restored)), +1);
      Recount(restored->name, +1);
    }
    if (restored != a_.EndOfEntries()) {
      cmd_->archiveChanged = true;
      cmd_->restored.push_back({restored, {r.blobLen, r.blobSum}});
      if (p && p->hasAfter) p->name = restored->name, p->rank = static_cast<std::uint32_t>(a_.NthOf(restored));
    } else if (r.hasAfter) {
      cmd_->archiveChanged = true;
    }
    Erase(id);
  }
  for (std::size_t i = 0; ok && i < added.size(); ++i)
    if (a_.Delete(added[i]) == added[i]) ok = Fail(a_.LastError());
  ForgetSums();
  if (ok && whole && !leftAlone.empty()) {
    std::string names;
    for (const std::string& n : leftAlone) names += (names.empty() ? "\"" : ", \"") + n + "\"";
    ok = Fail("Mod \"" + mod->name + "\" cannot be taken out whole: " + names +
              (leftAlone.size() == 1 ? " was" : " were") + " changed since by something other than a mod");
  }
  if (!ok) {
    const std::string why = error_;
    a_.AbandonChanges();
    CancelCommand();
    leftAlone.clear();
    return Fail(why + "; nothing was changed");
  }
  state_->mods.erase(std::remove_if(state_->mods.begin(), state_->mods.end(),
                                    [&](const ModRec& m) { return m.id == modId; }),
                     state_->mods.end());
  if (!FinishCommand()) {
    leftAlone.clear();
    return false;
  }
  if (!leftAlone.empty()) return Fail("Some entries were changed since by something other than a mod");
  return true;
}

}  // namespace img
