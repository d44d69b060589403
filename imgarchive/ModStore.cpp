// Mods as layers: the store beside the archive, its records, and taking a mod out again.
#include "ModStore.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "Checksum.h"
#include "Format.h"

namespace img {

namespace {

// The fast sum of data as the archive stores it: zeros after it up to `stored` bytes.
std::uint32_t StoredSum(const void* data, std::size_t length, std::uint64_t stored) {
  FastSum s;
  s.Update(data, static_cast<std::size_t>(std::min<std::uint64_t>(length, stored)));
  if (stored > length) s.Zeros(stored - length);
  return s.Final();
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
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

// ---- Encoding of the frames ------------------------------------------------------------------

constexpr std::uint32_t kFrameMagic = 0x464D4749;  // "IGMF"
constexpr std::size_t kHeadBytes = 28;            // magic, type, blob length, meta length, their checksum
constexpr std::uint32_t kFormat = 2;
constexpr std::uint32_t kFormatWithoutRenames = 1;  // read only: stores written before renames were linked
constexpr std::uint32_t kLost = 0xFFFFFFFF;  // the rank of an entry that something else took away
constexpr char kStoreId[8] = {'I', 'M', 'G', 'M', 'O', 'D', 'S', 0};

enum FrameType : std::uint32_t {
  kHeader = 1,
  kStoreOnly = 2,    // a change of the records alone
  kWithArchive = 3,  // a change of the records and the archive: a mark follows once it is complete
  kDone = 4,
  kAbort = 5,
};

struct Writer {
  std::vector<std::uint8_t> b;
  void U8(std::uint8_t v) { b.push_back(v); }
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Str(const std::string& s) {
    U32(static_cast<std::uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  }
};

struct Reader {
  const std::vector<std::uint8_t>& b;
  std::size_t at = 0;
  bool ok = true;
  bool Need(std::size_t n) {
    if (!ok || b.size() - at < n) ok = false;
    return ok;
  }
  std::uint8_t U8() { return Need(1) ? b[at++] : 0; }
  std::uint32_t U32() {
    if (!Need(4)) return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at++]) << (8 * i);
    return v;
  }
  std::uint64_t U64() {
    if (!Need(8)) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[at++]) << (8 * i);
    return v;
  }
  std::string Str() {
    const std::uint32_t n = U32();
    if (!Need(n)) return {};
    std::string s(reinterpret_cast<const char*>(b.data() + at), n);
    at += n;
    return s;
  }
};

}  // namespace

// ---- Records ---------------------------------------------------------------------------------

// What one mod did to one entry. Records of several mods on one entry are chained, oldest first
// (pred, succ); only the newest of a chain says what the archive holds.
struct ModStore::Rec {
  std::uint64_t id = 0, mod = 0, pred = 0, succ = 0;
  bool hadBefore = false;    // the entry existed before the mod first touched it
  std::string beforeName;
  std::uint64_t blobAt = 0;  // where its bytes lie in the store
  std::uint32_t blobLen = 0, blobSum = 0;
  bool hasAfter = false;     // the mod left the entry in the archive
  std::string name;          // its name then (when absent: the name it had when it went)
  std::uint32_t rank = 0;    // among the entries of that name, in directory order
  std::uint32_t size = 0, crc = 0;
  // An entry its mod renamed: the record of the entry under its new name (the mod's own record of
  // the old name is absent then). Taking the mod out hands the state before to whichever later mod
  // changed the entry under its new name.
  std::uint64_t renamedTo = 0;

  void Encode(Writer& w, std::uint32_t format) const {
    w.U64(id), w.U64(mod), w.U64(pred), w.U64(succ);
    w.U8(hadBefore), w.Str(beforeName), w.U64(blobAt), w.U32(blobLen), w.U32(blobSum);
    w.U8(hasAfter), w.Str(name), w.U32(rank), w.U32(size), w.U32(crc);
    if (format >= kFormat) w.U64(renamedTo);
  }
  void Decode(Reader& r, std::uint32_t format) {
    id = r.U64(), mod = r.U64(), pred = r.U64(), succ = r.U64();
    hadBefore = r.U8() != 0, beforeName = r.Str(), blobAt = r.U64(), blobLen = r.U32(), blobSum = r.U32();
    hasAfter = r.U8() != 0, name = r.Str(), rank = r.U32(), size = r.U32(), crc = r.U32();
    renamedTo = format >= kFormat ? r.U64() : 0;
  }
  bool operator==(const Rec& o) const {
    return id == o.id && mod == o.mod && pred == o.pred && succ == o.succ && hadBefore == o.hadBefore &&
           beforeName == o.beforeName && blobAt == o.blobAt && blobLen == o.blobLen && blobSum == o.blobSum &&
           hasAfter == o.hasAfter && name == o.name && rank == o.rank && size == o.size && crc == o.crc &&
           renamedTo == o.renamedTo;
  }
};

struct ModStore::ModRec {
  std::uint64_t id = 0;
  std::string name;
  bool finished = false;
};

struct ModStore::State {
  std::vector<ModRec> mods;
  std::map<std::uint64_t, Rec> recs;
  std::uint64_t nextId = 1;
};

// An entry as a change left it, for settling an interrupted change.
struct ModStore::Check {
  std::string name;
  std::uint32_t rank, size, crc;
};

// One command of archive and store together, while it runs.
struct ModStore::Command {
  bool batch = false;            // the store began the archive's batch itself
  bool archiveChanged = false;   // some operation reached the archive
  std::uint64_t frameStart = 0;
  std::size_t point = 0;         // the archive's savepoint over the store, taken at frameStart
  std::uint64_t blobLength = 0;
  std::uint32_t blobSum = 0;
  std::vector<std::uint8_t> pending;  // kept bytes not written yet
  std::uint32_t dirCrc = 0;
  std::map<std::uint64_t, std::optional<Rec>> saved;  // records as they were (nothing: new)
  std::vector<ModRec> mods;
  std::uint64_t nextId = 1;
  std::vector<std::pair<ImgArchive::EntryRef, std::pair<std::uint32_t, std::uint32_t>>> restored;
};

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

ModStore::Rec* ModStore::Touch(std::uint64_t id) {
  auto it = state_->recs.find(id);
  if (it == state_->recs.end()) return nullptr;
  if (cmd_ && !cmd_->saved.count(id)) cmd_->saved.emplace(id, it->second);
  return &it->second;
}

ModStore::Rec& ModStore::NewRec() {
  const std::uint64_t id = state_->nextId++;
  if (cmd_) cmd_->saved.emplace(id, std::nullopt);
  Rec& r = state_->recs[id];
  r.id = id;
  r.mod = openMod_;
  return r;
}

void ModStore::Erase(std::uint64_t id) {
  Rec* r = Touch(id);
  if (!r) return;
  auto range = byName_.equal_range(Lower(r->name));
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == id) {
      byName_.erase(it);
      break;
    }
  state_->recs.erase(id);
}

ModStore::Rec* ModStore::TopAt(const std::string& name, std::uint32_t rank) {
  auto range = byName_.equal_range(Lower(name));
  for (auto it = range.first; it != range.second; ++it) {
    Rec& r = state_->recs.at(it->second);
    if (r.hasAfter && r.rank == rank && r.succ == 0) return &r;
  }
  return nullptr;
}

ModStore::Rec* ModStore::TopTombstone(const std::string& name) {
  Rec* best = nullptr;
  auto range = byName_.equal_range(Lower(name));
  for (auto it = range.first; it != range.second; ++it) {
    Rec& r = state_->recs.at(it->second);
    if (!r.hasAfter && r.succ == 0 && (!best || r.id > best->id)) best = &r;
  }
  return best;
}

// Ranks move when an entry of the same name comes or goes: by -1 for those after `from`, by +1 for
// those at `from` and after.
void ModStore::Shift(const std::string& name, std::uint32_t from, int by, std::uint64_t except) {
  auto range = byName_.equal_range(Lower(name));
  for (auto it = range.first; it != range.second; ++it) {
    Rec& r = state_->recs.at(it->second);
    if (!r.hasAfter || r.id == except || r.rank == kLost) continue;
    if (by < 0 ? r.rank > from : r.rank >= from) {
      Touch(r.id)->rank = static_cast<std::uint32_t>(static_cast<std::int64_t>(r.rank) + by);
    }
  }
}

bool ModStore::EntryCrc(ImgArchive::EntryRef entry, std::uint32_t& crc) {
  const auto known = sums_.find(&*entry);
  if (known != sums_.end() && known->second.first == entry->offset) {
    crc = known->second.second;
    return true;
  }
  if (a_.ReadData(entry, scratch_) != entry->EntryBytes())
    return Fail("Unable to read \"" + entry->name + "\": " + a_.LastError());
  crc = FastSum32(scratch_.data(), scratch_.size());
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

// ---- The store on disk -----------------------------------------------------------------------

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
  if (file_) file_->Close();
  file_.reset();
  state_ = std::make_unique<State>();
  byName_.clear();
  attached_ = exists_ = damaged_ = foreign_ = broken_ = folderPending_ = false;
  end_ = headerEnd_ = 0;
  problem_.clear();
  note_.clear();
  return ended;
}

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
  std::uint64_t blobLen = 0, metaLen = 0;
  for (int i = 7; i >= 0; --i) blobLen = blobLen << 8 | head[8 + i], metaLen = metaLen << 8 | head[16 + i];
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

bool ModStore::ApplyDelta(const std::vector<std::uint8_t>& meta) {
  Reader r{meta};
  r.U32();  // the archive's directory checksum before the change
  if (format_ >= kFormat) r.U32();  // and after it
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
  if (format_ >= kFormat) identity_ = r.U32();
  return r.ok && r.at == meta.size();
}

// Every count, link and offset of the records, checked before any of them is used: what is wrong,
// or empty. `length` is the store's.
std::string ModStore::CheckRecords(std::uint64_t length) const {
  std::set<std::uint64_t> mods;
  for (const ModRec& m : state_->mods)
    if (m.id == 0 || m.id >= state_->nextId || !mods.insert(m.id).second) return "a mod of a wrong number";
  for (const auto& [id, r] : state_->recs) {
    if (id != r.id || id == 0 || id >= state_->nextId) return "a record of a wrong number";
    if (!mods.count(r.mod)) return "a record of no recorded mod";
    const std::uint64_t self = id;
    const auto linked = [&](std::uint64_t other, bool back) {
      if (!other) return true;
      const auto it = state_->recs.find(other);
      return other != self && it != state_->recs.end() && (back ? it->second.succ : it->second.pred) == self;
    };
    if (!linked(r.pred, true) || !linked(r.succ, false)) return "a record linked to one that does not link back";
    if (r.hadBefore && (r.blobAt < headerEnd_ || r.blobLen > length || r.blobAt > length - r.blobLen))
      return "kept bytes outside the store";
  }
  // Each chain from its oldest record on; a record that none reaches lies in a cycle.
  std::size_t reached = 0;
  for (const auto& [id, r] : state_->recs) {
    if (r.pred) continue;
    for (std::uint64_t at = id; at && reached <= state_->recs.size(); at = state_->recs.at(at).succ) ++reached;
  }
  if (reached != state_->recs.size()) return "records linked in a circle";
  return {};
}

bool ModStore::Settle(const std::vector<std::uint8_t>& meta, bool& applied) {
  Reader r{meta};
  const std::uint32_t dirCrc = r.U32();
  const std::uint32_t dirAfter = format_ >= kFormat ? r.U32() : 0;
  const std::uint32_t count = r.U32();
  std::vector<Check> checks;
  for (std::uint32_t i = 0; i < count && r.ok; ++i) {
    Check c;
    c.name = r.Str(), c.rank = r.U32(), c.size = r.U32(), c.crc = r.U32();
    checks.push_back(c);
  }
  if (!r.ok) return false;
  const std::uint32_t now = DirectoryCrc();
  if (format_ >= kFormat && dirAfter != dirCrc) {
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
    std::uint32_t crc = 0;
    if (e == a_.EndOfEntries() || e->EntryBytes() != c.size || !EntryCrc(e, crc) || crc != c.crc) {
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
      identity_ = fmt >= kFormat ? r.U32() : 0;
      if (type != kHeader || !r.ok || id != std::string(kStoreId, 8) || (fmt != kFormat && fmt != kFormatWithoutRenames)) {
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
  if (pending) {
    // The last change was cut short between the store and the archive: the archive tells whether
    // it was made.
    bool applied = false;
    if (!Settle(*pending, applied) || (applied && !ApplyDelta(*pending))) {
      damaged_ = true;
      problem_ = "The mod store \"" + storePath_ + "\" is damaged (a damaged record at byte " +
                 std::to_string(pendingAt) + ")";
      return false;
    }
    if (applied) {
      note_ = "An interrupted mod command had reached the archive; it is recorded";
      if (canWrite && !WriteMark(kDone)) broken_ = true;
    } else {
      note_ = "An interrupted mod command had not reached the archive; it is dropped";
      end_ = pendingAt;
      if (canWrite && (!file_->SetLength(end_) || !file_->Flush())) broken_ = true;
    }
  }
  const std::string wrong = CheckRecords(length);
  if (!wrong.empty()) {
    damaged_ = true;
    problem_ = "The mod store \"" + storePath_ + "\" is damaged (" + wrong + ")";
    return false;
  }
  if (format_ >= kFormat && identity_ != ArchiveIdentity()) {
    // The store recorded another state of the archive than the one beside it.
    if (tornAt) {
      damaged_ = true;
      problem_ = "The mod store \"" + storePath_ + "\" is damaged (it is cut short at byte " + std::to_string(tornAt) +
                 ": it lacks the record of a change the archive has)";
    } else {
      foreign_ = true;
      problem_ = "The mod store \"" + storePath_ +
                 "\" does not belong to this archive as it is (it is another archive's, or older or newer than it)";
    }
    return false;
  }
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
  for (int i = 0; i < 8; ++i) {
    head[8 + i] = static_cast<std::uint8_t>(blobLength >> (8 * i));
    head[16 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(meta.size()) >> (8 * i));
  }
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

// Kept bytes go out a megabyte or so at a time.
bool ModStore::WriteBlob(const std::vector<std::uint8_t>& bytes, std::uint64_t& at) {
  at = cmd_->frameStart + kHeadBytes + cmd_->blobLength;
  cmd_->pending.insert(cmd_->pending.end(), bytes.begin(), bytes.end());
  cmd_->blobLength += bytes.size();
  return cmd_->pending.size() < (1u << 20) || WritePending();
}

bool ModStore::WritePending() {
  const std::uint64_t at = cmd_->frameStart + kHeadBytes + cmd_->blobLength - cmd_->pending.size();
  if (!cmd_->pending.empty() && !file_->WriteAt(at, cmd_->pending.data(), cmd_->pending.size()))
    return Fail("Unable to keep the bytes in the mod store \"" + storePath_ + "\": " + file_->Error());
  cmd_->pending.clear();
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
                                                const std::vector<Check>& checks) const {
  Writer w;
  w.U32(dirCrc);
  if (format_ >= kFormat) w.U32(dirAfter);
  w.U32(static_cast<std::uint32_t>(checks.size()));
  for (const Check& c : checks) w.Str(c.name), w.U32(c.rank), w.U32(c.size), w.U32(c.crc);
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
  if (format_ >= kFormat) w.U32(identity);
  return w.b;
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
  const std::uint32_t identity = format_ >= kFormat && cmd_->archiveChanged ? ArchiveIdentity() : identity_;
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
      if (it != state_->recs.end() && it->second.hasAfter)
        checks.push_back({it->second.name, it->second.rank, it->second.size, it->second.crc});
    }
    for (const auto& [ref, sc] : cmd_->restored)
      checks.push_back({ref->name, static_cast<std::uint32_t>(a_.NthOf(ref)), sc.first, sc.second});
  }
  const bool withArchive = cmd_->archiveChanged;
  // Encoded at the last moment: the directory as the change leaves it on the disk.
  const auto writeFrame = [&] {
    const std::vector<std::uint8_t> meta =
        EncodeDelta(cmd_->dirCrc, withArchive ? DirectoryCrc() : cmd_->dirCrc, identity, checks);
    return WritePending() && AppendFrame(withArchive ? kWithArchive : kStoreOnly, meta, cmd_->frameStart,
                                         cmd_->blobLength, cmd_->blobSum, withArchive);
  };
  if (batch && withArchive) {
    // The frame goes to the disk once the archive's change is there but can still be undone (its
    // journal not yet void): a crash before the frame is on the disk undoes the change, one after it
    // finds it recorded. Flushed after the archive's files, the frame waits for little of their data.
    error_.clear();
    if (!a_.EndChanges(writeFrame)) {
      const std::string why = error_.empty() ? a_.LastError() : error_;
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
  if (a_.ReadData(entry, scratch_) != entry->EntryBytes())
    return Fail("Unable to read \"" + entry->name + "\": " + a_.LastError());
  blob.kept = true;
  blob.len = static_cast<std::uint32_t>(scratch_.size());
  blob.crc = FastSum32(scratch_.data(), scratch_.size());
  return WriteBlob(scratch_, blob.at);
}

// The open mod's record of an entry it has just changed: the newest record when it is the mod's
// own, else a new one on top of it, holding the kept bytes.
ModStore::Rec& ModStore::Claim(Rec* top, const Blob& blob, const std::string& name, std::uint32_t rank) {
  if (top && top->mod == openMod_) return *Touch(top->id);
  const std::uint64_t topId = top ? top->id : 0;
  Rec& n = NewRec();
  n.hadBefore = true;
  n.beforeName = name;
  n.blobAt = blob.at, n.blobLen = blob.len, n.blobSum = blob.crc;
  n.name = name;
  n.rank = rank;
  n.hasAfter = true;
  if (topId) {
    n.pred = topId;
    Touch(topId)->succ = n.id;
  }
  byName_.emplace(Lower(name), n.id);
  return n;
}

// An entry that has just come into the archive under the open mod (added, or renamed to its
// name): it takes up the newest deletion of that name, if any.
ModStore::Rec& ModStore::LinkAdded(ImgArchive::EntryRef entry, std::uint32_t crc) {
  const std::uint32_t rank = static_cast<std::uint32_t>(a_.NthOf(entry));
  Shift(entry->name, rank, +1);
  Rec* t = TopTombstone(entry->name);
  Rec* r = nullptr;
  if (t && t->mod == openMod_) {
    r = Touch(t->id);
    r->renamedTo = 0;  // the name is back under this mod: what went from it is an entry of its own now
  } else {
    const std::uint64_t tid = t ? t->id : 0;
    Rec& n = NewRec();
    n.name = entry->name;
    byName_.emplace(Lower(n.name), n.id);
    if (tid) {
      n.pred = tid;
      Touch(tid)->succ = n.id;
    }
    r = &n;
  }
  r->hasAfter = true;
  r->name = entry->name;
  r->rank = rank;
  r->size = entry->EntryBytes();
  r->crc = crc;
  return *r;
}

// An entry of a name that a mod deleted came back by something that is no mod: taking that mod
// out leaves it as it is and names it (putting the mod's entry back would make two of that name).
void ModStore::BroughtBack(const std::string& name) {
  auto range = byName_.equal_range(Lower(name));
  for (auto it = range.first; it != range.second; ++it) {
    const Rec& r = state_->recs.at(it->second);
    if (!r.hasAfter && !r.succ && r.rank != kLost) Touch(r.id)->rank = kLost;
  }
}

void ModStore::Gone(Rec& r, const std::string& name) {
  r.hasAfter = false;
  r.name = name;
  if (!r.hadBefore && !r.pred && !r.succ) Erase(r.id);  // added and taken away by the same mod
}

// A change outside any mod moves the ranks of recorded entries of its names; it runs as one
// command with the store only then.
bool ModStore::Tracked(std::string_view name) const {
  return GetStatus() == Status::kReady && !broken_ && !a_.ReadOnly() &&
         (format_ >= kFormat || byName_.count(Lower(name)) != 0);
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
      r.crc = StoredSum(data, length, r.size);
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
      if (openMod_) {
        Gone(Claim(top, blob, name, rank), name);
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
  std::uint32_t crc = 0;
  bool ok = !openMod_ || (Capture(entry, top, blob) && (blob.kept ? (crc = blob.crc, true) : EntryCrc(entry, crc)));
  if (ok) {
    ok = a_.Rename(entry, newName);
    if (ok) {
      if (openMod_) {
        const std::uint64_t was = Claim(top, blob, name, rank).id;
        Gone(state_->recs.at(was), name);
        Shift(name, rank, -1);
        const std::uint64_t now = LinkAdded(entry, crc).id;
        if (format_ >= kFormat && now != was) {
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
  std::uint32_t crc = 0;
  const ImgArchive::EntryRef at = a_.FindNth(r.name, r.rank);
  if (at != a_.EndOfEntries() && at->EntryBytes() == r.size) {
    if (!EntryCrc(at, crc)) return false;
    if (crc == r.crc) {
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
    if (!EntryCrc(e, crc)) return false;
    if (crc == r.crc) {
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
        }
        restored = e;
      } else {
        const std::string gone = e->name;
        const std::uint32_t rank = static_cast<std::uint32_t>(a_.NthOf(e));
        if (a_.Delete(e) == e) {
          ok = Fail(a_.LastError());
          break;
        }
        Shift(gone, rank, -1);
      }
    } else if (r.hadBefore && r.rank == kLost) {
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

// ---- Listing ---------------------------------------------------------------------------------

std::vector<ModStore::ModInfo> ModStore::Mods() const {
  std::vector<ModInfo> out;
  std::map<std::uint64_t, std::size_t> at;
  for (const ModRec& m : state_->mods) {
    at[m.id] = out.size();
    ModInfo info;
    info.name = m.name;
    info.finished = m.finished && m.id != openMod_;
    out.push_back(info);
  }
  for (const auto& [id, r] : state_->recs) {
    auto it = at.find(r.mod);
    if (it == at.end()) continue;
    ++out[it->second].entries;
    if (r.hadBefore) out[it->second].keptBytes += r.blobLen;
  }
  return out;
}

std::vector<ModStore::Overlap> ModStore::Overlaps() const {
  std::map<std::uint64_t, std::string> names;
  for (const ModRec& m : state_->mods) names[m.id] = m.name;
  std::vector<Overlap> out;
  for (const auto& [id, r] : state_->recs) {
    if (r.pred || !r.succ) continue;
    Overlap o;
    const Rec* top = &r;
    o.mods.push_back(names[r.mod]);
    for (auto it = state_->recs.find(r.succ); it != state_->recs.end(); it = state_->recs.find(it->second.succ)) {
      top = &it->second;
      o.mods.push_back(names[top->mod]);
      if (!top->succ) break;
    }
    o.entry = top->name;
    o.holder = names[top->mod];
    o.deleted = !top->hasAfter;
    out.push_back(o);
  }
  std::stable_sort(out.begin(), out.end(), [](const Overlap& a, const Overlap& b) { return Lower(a.entry) < Lower(b.entry); });
  return out;
}

}  // namespace img
