// The archive object: opening, lookup, placement of data, the directory writer and the editing
// operations.
//
// The directory order lives in a linked list (references stay valid); beside it the archive keeps
// indexes that give the same answers as walking and sorting the whole list: the entries by name
// hash, the numbered placement entries, the occupied sectors in sorted order with the holes
// between neighbours, and the records that changed since the directory was last written.
#include "ImgArchive.h"

#include <algorithm>
#include <cstring>

namespace img {

namespace {

// The block every written directory carries, kept scrambled: byte i = stored[i] - i + 7.
const std::uint8_t kWriterBlockStored[32] = {
    0x62, 0x67, 0x62, 0x29, 0x60, 0x6D, 0x6D, 0x73, 0x70, 0x6E, 0x68, 0x24, 0x36, 0x34, 0x40, 0x08,
    0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};

void WriterBlock(std::uint8_t* out) {
  for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(kWriterBlockStored[i] - i + 7);
}

const std::uint32_t kVersion3Id = 0xA94E2A52;
const std::uint32_t kLargestSectors = 0xFFFF;  // sizes are stored in 16-bit sector fields

struct CrcTable {
  std::uint32_t v[256];
  CrcTable() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      v[i] = c;
    }
  }
};

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::uint32_t Get32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint64_t RoundUp(std::uint64_t bytes) { return (bytes + kSectorSize - 1) / kSectorSize * kSectorSize; }

// A name handed in as text ends at its first NUL, as it would on disk.
std::string_view CutAtNul(std::string_view name) {
  std::size_t nul = name.find('\0');
  return nul == std::string_view::npos ? name : name.substr(0, nul);
}

}  // namespace

std::uint32_t NameHash(std::string_view name) {
  static const CrcTable table;
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char c : name) crc = table.v[(crc ^ static_cast<std::uint8_t>(Upper(c))) & 0xFF] ^ (crc >> 8);
  return crc;
}

bool IsNumberedPlacementName(std::string_view name) {
  if (name.size() < 5) return false;
  if (!SameName(name.substr(name.size() - 4), ".ipl")) return false;
  char digit = name[name.size() - 5];
  return digit >= '0' && digit <= '9';
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// ---- ImgEntry --------------------------------------------------------------------------------

std::uint32_t ImgEntry::version() const { return owner ? owner->Version() : 0; }

std::uint32_t ImgEntry::EntrySectors() const {
  if (version() >= 3) return static_cast<std::uint32_t>((static_cast<std::uint64_t>(byteSize) + kSectorSize - 1) / kSectorSize);
  return archiveSize != 0 ? archiveSize : streamSize;
}

std::uint32_t ImgEntry::EntryBytes() const {
  if (version() >= 3) return byteSize;
  return EntrySectors() * kSectorSize;
}

std::uint64_t ImgEntry::PaddedBytes() const { return static_cast<std::uint64_t>(EntrySectors()) * kSectorSize; }

// ---- Transactions ----------------------------------------------------------------------------

struct ImgArchive::Undo {
  struct Place {
    ImgEntry* entry;
    std::uint32_t offset;
    std::uint16_t streamSize, archiveSize;
    std::uint32_t byteSize;
  };
  struct Action {
    enum Kind { kPlace, kInsert, kRemove, kRename } kind;
    Place place;
    ImgEntry* entry;
    Slot next;  // kRemove: the entry that followed
    std::string name;
  };
  struct Bytes {
    platform::File* file;
    std::uint64_t pos;
    std::vector<std::uint8_t> old;
  };
  std::vector<Action> actions;
  std::vector<Bytes> writes;
  std::vector<std::pair<platform::File*, std::uint64_t>> lengths;  // length at the first touch
  std::uint32_t namesLength = 0;
  bool modified = false;
  std::set<const ImgEntry*> dirtyEntries;
  std::size_t dirtyFrom = 0;
  bool countDirty = false;

  std::uint64_t* OriginalLength(platform::File* f) {
    for (auto& l : lengths)
      if (l.first == f) return &l.second;
    return nullptr;
  }
};

// Begins a transaction on construction; the outermost one undoes every change unless committed.
class ImgArchive::Txn {
 public:
  explicit Txn(ImgArchive* a) : a_(a) {
    if (a_->depth_++ == 0) {
      a_->lastError_.clear();
      a_->undo_ = std::make_unique<Undo>();
      Undo& u = *a_->undo_;
      u.namesLength = a_->namesLength_;
      u.modified = a_->modified_;
      u.dirtyEntries = a_->dirtyEntries_;
      u.dirtyFrom = a_->dirtyFrom_;
      u.countDirty = a_->countDirty_;
    }
  }
  ~Txn() {
    if (--a_->depth_ == 0) {
      if (!ok_) a_->Rollback();
      a_->undo_.reset();
      a_->removed_.clear();
    }
  }
  // Marks this level as done; the outermost level keeps the changes.
  bool Done(bool ok) {
    ok_ = ok;
    return ok;
  }

 private:
  ImgArchive* a_;
  bool ok_ = false;
};

bool ImgArchive::Fail(const std::string& message) {
  if (lastError_.empty()) lastError_ = message;
  return false;
}

void ImgArchive::RecordPlace(ImgEntry& e) {
  if (!undo_) return;
  Undo::Action a{Undo::Action::kPlace, {&e, e.offset, e.streamSize, e.archiveSize, e.byteSize}, &e, Slot(), {}};
  undo_->actions.push_back(std::move(a));
}

void ImgArchive::MarkDirty(const ImgEntry& e) {
  if (e.index_ < dirtyFrom_) dirtyEntries_.insert(&e);
}

void ImgArchive::Rollback() {
  Undo& u = *undo_;
  // Entries first, newest change first.
  for (auto it = u.actions.rbegin(); it != u.actions.rend(); ++it) {
    switch (it->kind) {
      case Undo::Action::kPlace: {
        ImgEntry& e = *it->place.entry;
        if (e.placed_) EraseSpan(e);
        e.offset = it->place.offset;
        e.streamSize = it->place.streamSize;
        e.archiveSize = it->place.archiveSize;
        e.byteSize = it->place.byteSize;
        InsertSpan(e);
        break;
      }
      case Undo::Action::kInsert: {
        ImgEntry& e = *it->entry;
        std::size_t idx = e.index_;
        Slot slot = order_[idx];
        UnindexEntry(e);
        if (e.placed_) EraseSpan(e);
        dirtyEntries_.erase(&e);
        order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(idx));
        entries_.erase(slot);
        Renumber(idx);
        break;
      }
      case Undo::Action::kRemove: {
        ImgEntry& e = *it->entry;
        Slot slot;
        for (slot = removed_.begin(); slot != removed_.end() && &*slot != &e; ++slot) {
        }
        std::size_t idx = it->next == entries_.end() ? order_.size() : it->next->index_;
        entries_.splice(it->next, removed_, slot);
        order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(idx), slot);
        Renumber(idx);
        IndexEntry(e);
        InsertSpan(e);
        break;
      }
      case Undo::Action::kRename: {
        ImgEntry& e = *it->entry;
        UnindexEntry(e);
        e.name = it->name;
        e.nameHash = NameHash(e.name);
        IndexEntry(e);
        break;
      }
    }
  }
  // Then the files: old bytes back, newest first, and the old lengths.
  for (auto it = u.writes.rbegin(); it != u.writes.rend(); ++it)
    if (!it->old.empty()) it->file->WriteAt(it->pos, it->old.data(), it->old.size());
  for (auto& l : u.lengths) {
    std::uint64_t now = 0;
    if (l.first->Length(now) && now != l.second) l.first->SetLength(l.second);
  }
  namesLength_ = u.namesLength;
  modified_ = u.modified;
  dirtyEntries_ = u.dirtyEntries;
  dirtyFrom_ = u.dirtyFrom;
  countDirty_ = u.countDirty;
}

bool ImgArchive::JournaledWrite(platform::File& f, std::uint64_t pos, const void* data, std::size_t len) {
  if (len == 0) return true;
  if (undo_) {
    std::uint64_t* orig = undo_->OriginalLength(&f);
    if (!orig) {
      std::uint64_t now = 0;
      if (!f.Length(now)) return Fail(f.Error());
      undo_->lengths.emplace_back(&f, now);
      orig = &undo_->lengths.back().second;
    }
    if (pos < *orig) {
      Undo::Bytes b{&f, pos, {}};
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, *orig - pos)), got = 0;
      b.old.resize(want);
      if (!f.ReadAt(pos, b.old.data(), want, got)) return Fail(f.Error());
      b.old.resize(got);
      undo_->writes.push_back(std::move(b));
    }
  }
  if (&f == dataFile_.get() && pos < RoundedHeaderSize()) {
    // Data inside the header area: the whole directory must be written again over it.
    dirtyFrom_ = 0;
    countDirty_ = true;
  }
  if (!f.WriteAt(pos, data, len)) return Fail(f.Error());
  return true;
}

bool ImgArchive::JournaledSetLength(platform::File& f, std::uint64_t length) {
  std::uint64_t now = 0;
  if (!f.Length(now)) return Fail(f.Error());
  if (now == length) return true;
  if (undo_) {
    if (!undo_->OriginalLength(&f)) undo_->lengths.emplace_back(&f, now);
    if (length < now) {
      // Keep what the cut takes away, so that a failure later on can put it back.
      Undo::Bytes b{&f, length, {}};
      std::size_t got = 0;
      b.old.resize(static_cast<std::size_t>(now - length));
      if (!f.ReadAt(length, b.old.data(), b.old.size(), got)) return Fail(f.Error());
      b.old.resize(got);
      undo_->writes.push_back(std::move(b));
    }
  }
  if (!f.SetLength(length)) return Fail(f.Error());
  return true;
}

bool ImgArchive::Refuse4GiB(std::uint64_t end) {
  if (end >= kArchiveLimit) return Fail("Archive would reach 4 GiB");
  return true;
}

bool ImgArchive::ChangesAllowed() {
  if (!IsOpen()) return Fail("No archive is open");
  if (version_ == 4) return Fail("Changes to this kind of archive are not supported");
  return true;
}

bool ImgArchive::ReadEntryData(platform::File& f, const ImgEntry& e, std::uint8_t* out, std::uint64_t room,
                               bool wholeSectors) {
  const std::size_t need = e.EntryBytes();
  std::size_t want = wholeSectors ? static_cast<std::size_t>(room) : need, got = 0;
  if (!f.ReadAt(static_cast<std::uint64_t>(e.offset) * kSectorSize, out, want, got))
    return Fail("Unable to read the data of \"" + e.name + "\": " + f.Error());
  if (got < need) return Fail("Unable to read the data of \"" + e.name + "\": it lies beyond the end of the archive file");
  if (room > got) std::memset(out + got, 0, static_cast<std::size_t>(room - got));
  return true;
}

// ---- Indexes ---------------------------------------------------------------------------------

void ImgArchive::IndexEntry(ImgEntry& e) {
  byHash_.emplace(e.nameHash, &e);
  if (IsNumberedPlacementName(e.name)) placement_.insert(&e);
}

void ImgArchive::UnindexEntry(ImgEntry& e) {
  auto range = byHash_.equal_range(e.nameHash);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == &e) {
      byHash_.erase(it);
      break;
    }
  placement_.erase(&e);
}

// Adds (sign +1) or takes away (sign -1) what the neighbours a, b contribute to holes and overlaps.
void ImgArchive::LinkPair(std::multiset<detail::Span>::iterator a, std::multiset<detail::Span>::iterator b, int sign) {
  std::uint64_t end = a->offset + a->sectors;
  if (b->offset < end) {
    overlaps_ += static_cast<std::size_t>(sign);
  } else if (b->offset > end) {
    if (sign > 0)
      holes_[end] = b->offset - end;
    else
      holes_.erase(end);
  }
}

void ImgArchive::InsertSpan(ImgEntry& e) {
  auto it = spans_.insert(detail::Span{e.offset, e.EntrySectors(), &e});
  auto prev = it == spans_.begin() ? spans_.end() : std::prev(it);
  auto next = std::next(it);
  if (prev != spans_.end() && next != spans_.end()) LinkPair(prev, next, -1);
  if (prev != spans_.end()) LinkPair(prev, it, +1);
  if (next != spans_.end()) LinkPair(it, next, +1);
  e.span_ = it;
  e.placed_ = true;
}

void ImgArchive::EraseSpan(ImgEntry& e) {
  auto it = e.span_;
  auto prev = it == spans_.begin() ? spans_.end() : std::prev(it);
  auto next = std::next(it);
  if (prev != spans_.end()) LinkPair(prev, it, -1);
  if (next != spans_.end()) LinkPair(it, next, -1);
  if (prev != spans_.end() && next != spans_.end()) LinkPair(prev, next, +1);
  spans_.erase(it);
  e.placed_ = false;
}

void ImgArchive::Renumber(std::size_t from) {
  for (std::size_t i = from; i < order_.size(); ++i) order_[i]->index_ = i;
  if (from < dirtyFrom_) dirtyFrom_ = from;
  countDirty_ = true;
}

void ImgArchive::RebuildIndexes() {
  byHash_.clear();
  placement_.clear();
  spans_.clear();
  holes_.clear();
  overlaps_ = 0;
  order_.clear();
  for (Slot it = entries_.begin(); it != entries_.end(); ++it) {
    it->index_ = order_.size();
    order_.push_back(it);
    IndexEntry(*it);
    InsertSpan(*it);
  }
}

ImgArchive::Slot ImgArchive::Mutable(EntryRef ref) { return entries_.erase(ref, ref); }

ImgArchive::Slot ImgArchive::InsertEntry(Slot before) {
  std::size_t idx = before == entries_.end() ? order_.size() : before->index_;
  Slot it = entries_.emplace(before);
  it->owner = this;
  order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(idx), it);
  Renumber(idx);
  if (undo_) undo_->actions.push_back({Undo::Action::kInsert, {}, &*it, Slot(), {}});
  return it;
}

void ImgArchive::RemoveEntry(Slot it) {
  ImgEntry& e = *it;
  std::size_t idx = e.index_;
  UnindexEntry(e);
  EraseSpan(e);
  dirtyEntries_.erase(&e);
  order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(idx));
  Slot next = std::next(it);
  removed_.splice(removed_.end(), entries_, it);
  Renumber(idx);
  if (undo_) undo_->actions.push_back({Undo::Action::kRemove, {}, &e, next, {}});
}

// ---- Object ----------------------------------------------------------------------------------

bool ImgArchive::IndexLess(const ImgEntry* a, const ImgEntry* b) { return a->index_ < b->index_; }

ImgArchive::ImgArchive() : placement_(&ImgArchive::IndexLess) {}
ImgArchive::~ImgArchive() { Close(); }

bool ImgArchive::IsOpen() const { return dataFile_ && dataFile_->IsOpen(); }

void ImgArchive::ResetState() {
  if (dataFile_) dataFile_->Close();
  dataFile_.reset();
  entries_.clear();
  removed_.clear();
  order_.clear();
  byHash_.clear();
  placement_.clear();
  spans_.clear();
  holes_.clear();
  overlaps_ = 0;
  dirtyEntries_.clear();
  dirtyFrom_ = 0;
  countDirty_ = true;
  if (dirFile_) dirFile_->Close();
  dirFile_.reset();
}

void ImgArchive::Close() { ResetState(); }

std::uint32_t ImgArchive::HeaderSize() const {
  std::uint32_t n = static_cast<std::uint32_t>(entries_.size());
  switch (version_) {
    case 1: return 32;
    case 2: return 32 * n + 40;
    case 3:
    case 4: return 16 * n + namesLength_ + 52;
    default: return 0xFFFFFFFFu;
  }
}

std::uint64_t ImgArchive::RoundedHeaderSize() const { return RoundUp(HeaderSize()); }

std::uint64_t ImgArchive::ArchiveFileSize() const {
  std::uint64_t length = 0;
  if (!IsOpen() || !dataFile_->Length(length)) return 0xFFFFFFFFu;
  return length;
}

// ---- Opening ---------------------------------------------------------------------------------

bool ImgArchive::ReadVersion12(std::uint64_t fileLength, platform::File& from, std::uint64_t at, std::uint64_t count) {
  if (at + 32 * count > fileLength) return Fail("The archive is truncated: its directory ends early");
  std::vector<std::uint8_t> records(static_cast<std::size_t>(32 * count));
  std::size_t got = 0;
  if (!from.ReadAt(at, records.data(), records.size(), got) || got != records.size())
    return Fail("Unable to read the archive's directory");
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* r = records.data() + 32 * i;
    Slot e = entries_.emplace(entries_.end());
    e->owner = this;
    e->offset = Get32(r);
    e->streamSize = Get16(r + 4);
    e->archiveSize = Get16(r + 6);
    const char* name = reinterpret_cast<const char*>(r + 8);
    e->name.assign(name, strnlen(name, 24));
    e->nameHash = NameHash(e->name);
  }
  return true;
}

bool ImgArchive::ReadVersion3(std::uint64_t fileLength) {
  std::uint8_t head[16];
  std::size_t got = 0;
  if (!dataFile_->ReadAt(4, head, 16, got) || got != 16) return Fail("The archive is truncated: its header ends early");
  std::uint32_t ver = Get32(head), n = Get32(head + 4), table = Get32(head + 8);
  std::uint16_t recordSize = Get16(head + 12);
  if (ver != 3 || recordSize != 16) return Fail("Not an IMG archive of a known version");
  if (20 + 16ull * n > fileLength) return Fail("The archive is truncated: its directory ends early");
  if (table < 16ull * n) return Fail("The archive's directory is damaged: its table size is too small");
  std::uint32_t names = table - 16 * n;
  if (names == 0 || 20 + 16ull * n + names > fileLength) return Fail("The archive is truncated: its names end early");
  std::vector<std::uint8_t> block(16ull * n + names);
  if (!dataFile_->ReadAt(20, block.data(), block.size(), got) || got != block.size())
    return Fail("Unable to read the archive's directory");
  const char* p = reinterpret_cast<const char*>(block.data() + 16ull * n);
  const char* end = p + names;
  std::uint32_t used = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t* r = block.data() + 16ull * i;
    std::uint32_t bytes = Get32(r);
    if (Get16(r + 12) < (static_cast<std::uint64_t>(bytes) + kSectorSize - 1) / kSectorSize)
      return Fail("The archive's directory is damaged: an entry is larger than its sectors");
    const char* nul = static_cast<const char*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
    if (!nul) return Fail("The archive's directory is damaged: names are missing");
    std::size_t len = static_cast<std::size_t>(nul - p);
    if (len > 255) return Fail("The archive's directory is damaged: a name is longer than 255 characters");
    Slot e = entries_.emplace(entries_.end());
    e->owner = this;
    e->byteSize = bytes;
    e->resourceType = Get32(r + 4);
    e->offset = Get32(r + 8);
    e->name.assign(p, len);
    e->nameHash = NameHash(e->name);
    used += static_cast<std::uint32_t>(len + 1);
    p = nul + 1;
  }
  namesLength_ = used;
  return true;
}

bool ImgArchive::Open(const std::string& path) {
  Close();
  lastError_.clear();
  std::string full;
  if (!platform::FullPath(path, full)) return Fail("The path is empty or too long");
  auto file = std::make_unique<platform::File>();
  if (!file->Open(path, platform::File::Mode::kExisting)) return Fail(file->Error());
  dataFile_ = std::move(file);
  fullPath_ = full;
  std::uint64_t length = 0;
  bool ok = dataFile_->Length(length);
  std::uint8_t id[8] = {0};
  std::size_t got = 0;
  if (ok) ok = dataFile_->ReadAt(0, id, 4, got);
  if (!ok) {
    Fail(dataFile_->Error());
  } else if (got == 4 && std::memcmp(id, "VER2", 4) == 0) {
    version_ = 2;
    std::size_t gotN = 0;
    if (!dataFile_->ReadAt(4, id + 4, 4, gotN) || gotN != 4)
      ok = Fail("The archive is truncated: its header ends early");
    else
      ok = ReadVersion12(length, *dataFile_, 8, Get32(id + 4));
  } else {
    std::size_t dot = path.find_last_of('.');
    bool v1 = false;
    if (dot != std::string::npos) {
      std::string dirPath = path.substr(0, dot + 1) + "dir";
      auto dir = std::make_unique<platform::File>();
      if (dir->Open(dirPath, platform::File::Mode::kExisting)) {
        v1 = true;
        version_ = 1;
        std::uint64_t dirLength = 0;
        if (!platform::FullPath(dirPath, dirPath_))
          ok = Fail("The path is too long");
        else if (!dir->Length(dirLength))
          ok = Fail(dir->Error());
        else if (dirLength % 32 != 0)
          ok = Fail("The directory file's length is not a multiple of 32");
        else
          ok = ReadVersion12(dirLength, *dir, 0, dirLength / 32);
        dirFile_ = std::move(dir);
      }
    }
    if (!v1) {
      if (got == 4) {
        version_ = Get32(id) == kVersion3Id ? 3 : 4;
        ok = ReadVersion3(length);
      } else {
        ok = Fail("Not an IMG archive of a known version");
      }
    }
  }
  if (!ok) {
    std::string why = lastError_;
    Close();
    lastError_ = why;
    return false;
  }
  if (version_ != 3 && version_ != 4) namesLength_ = 0;
  maxNameLength_ = version_ <= 2 ? 23 : 255;
  modified_ = false;
  RebuildIndexes();
  dirtyFrom_ = 0;  // the first directory written replaces every record
  countDirty_ = true;
  return true;
}

bool ImgArchive::Create(const std::string& path, std::uint32_t version) {
  Close();
  lastError_.clear();
  std::string full;
  if (!platform::FullPath(path, full)) return Fail("The path is too long");
  fullPath_ = full;
  version_ = version;
  modified_ = false;
  maxNameLength_ = 23;
  namesLength_ = 0;
  if (version == 1) {
    std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos) return Fail("A version-1 archive needs a '.' in its path");
    std::string dirPath = path.substr(0, dot + 1) + "dir";
    if (!platform::FullPath(dirPath, dirPath_)) return Fail("The path is too long");
    dirFile_ = std::make_unique<platform::File>();
    dataFile_ = std::make_unique<platform::File>();
    if (!dirFile_->Open(dirPath, platform::File::Mode::kCreate) || !dataFile_->Open(path, platform::File::Mode::kCreate)) {
      std::string why = dirFile_->IsOpen() ? dataFile_->Error() : dirFile_->Error();
      Close();
      return Fail(why);
    }
  } else if (version == 2) {
    dataFile_ = std::make_unique<platform::File>();
    if (!dataFile_->Open(path, platform::File::Mode::kCreate)) {
      std::string why = dataFile_->Error();
      Close();
      return Fail(why);
    }
    const std::uint8_t head[8] = {'V', 'E', 'R', '2', 0, 0, 0, 0};
    if (!dataFile_->WriteAt(0, head, 8)) {
      std::string why = dataFile_->Error();
      Close();
      return Fail(why);
    }
  } else {
    version_ = 0;
    return Fail("Only versions 1 and 2 can be created");
  }
  if (!WriteDirectory()) {
    std::string why = lastError_;
    Close();
    lastError_ = why;
    return false;
  }
  return true;
}

bool ImgArchive::OpenOrCreate(const std::string& path, std::uint32_t version) {
  if (platform::PathExists(path)) return Open(path);
  return Create(path, version);
}

// ---- Lookup ----------------------------------------------------------------------------------

ImgArchive::EntryRef ImgArchive::Find(std::string_view name) const {
  name = CutAtNul(name);
  if (entries_.empty() || name.size() > maxNameLength_) return entries_.end();
  auto range = byHash_.equal_range(NameHash(name));
  const ImgEntry* best = nullptr;
  for (auto it = range.first; it != range.second; ++it)
    if (SameName(it->second->name, name) && (!best || it->second->index_ < best->index_)) best = it->second;
  return best ? EntryRef(order_[best->index_]) : entries_.end();
}

ImgArchive::Group ImgArchive::PlacementGroup() const {
  Group g;
  g.reserve(placement_.size());
  for (const ImgEntry* e : placement_) g.push_back(order_[e->index_]);
  return g;
}

ImgArchive::Group ImgArchive::CollectGroup(std::string_view name) const {
  name = CutAtNul(name);
  if (IsNumberedPlacementName(name)) return PlacementGroup();
  Group g;
  EntryRef e = Find(name);
  if (e != entries_.end()) g.push_back(e);
  return g;
}

// ---- Free room -------------------------------------------------------------------------------

std::uint64_t ImgArchive::FreeSpaceQuery(std::uint64_t byteCount) const {
  const std::uint64_t need = (byteCount + kSectorSize - 1) / kSectorSize;
  const std::uint64_t r = RoundedHeaderSize(), h = r / kSectorSize;
  if (spans_.empty()) return r;
  const detail::Span& first = *spans_.begin();
  if (first.offset >= h && first.offset - h > need) return r;
  if (overlaps_ == 0 && need > 0) {
    for (const auto& hole : holes_)
      if (hole.second >= need) return hole.first * kSectorSize;
    const detail::Span& last = *spans_.rbegin();
    return (last.offset + last.sectors) * kSectorSize;
  }
  // Overlapping neighbours (a damaged archive) or an empty block: walk every neighbour, with the
  // furthest end seen so far, so that a block never lands on data that an earlier entry covers.
  std::uint64_t end = first.offset + first.sectors;
  for (auto it = std::next(spans_.begin()); it != spans_.end(); ++it) {
    if (it->offset >= end && it->offset - end >= need) return end * kSectorSize;
    end = std::max(end, it->offset + it->sectors);
  }
  return end * kSectorSize;
}

std::uint64_t ImgArchive::FindFreeSpace(std::uint64_t byteCount, const Group& group) {
  std::vector<ImgEntry*> taken;
  for (EntryRef ref : group) {
    ImgEntry& e = *Mutable(ref);
    if (e.placed_) {
      EraseSpan(e);
      taken.push_back(&e);
    }
  }
  std::uint64_t pos = FreeSpaceQuery(byteCount);
  for (ImgEntry* e : taken) InsertSpan(*e);
  return pos;
}

std::uint64_t ImgArchive::DataEnd() const {
  std::uint64_t end = RoundedHeaderSize();
  if (!spans_.empty()) {
    if (overlaps_ == 0) {
      const detail::Span& last = *spans_.rbegin();
      end = (last.offset + last.sectors) * kSectorSize;
    } else {
      end = 0;
      for (const auto& s : spans_) end = std::max(end, (s.offset + s.sectors) * kSectorSize);
    }
    // Never cut into the directory area itself.
    end = std::max<std::uint64_t>(end, HeaderSize());
  }
  return end;
}

// ---- Directory writer ------------------------------------------------------------------------

void ImgArchive::EncodeRecord(const ImgEntry& e, std::uint32_t offset, std::uint8_t* out) const {
  Put32(out, offset);
  Put16(out + 4, e.streamSize);
  Put16(out + 6, e.archiveSize);
  std::memset(out + 8, 0, 24);
  std::memcpy(out + 8, e.name.data(), std::min<std::size_t>(e.name.size(), 23));
}

std::vector<std::uint8_t> ImgArchive::BuildVersion3Area(const std::vector<std::uint32_t>* offsets) const {
  const std::uint32_t n = static_cast<std::uint32_t>(entries_.size());
  std::vector<std::uint8_t> area(static_cast<std::size_t>(RoundedHeaderSize()), 0);
  Put32(area.data(), kVersion3Id);
  Put32(area.data() + 4, 3);
  Put32(area.data() + 8, n);
  Put32(area.data() + 12, 16 * n + namesLength_);
  Put16(area.data() + 16, 16);
  std::uint8_t* r = area.data() + 20;
  std::uint8_t* names = r + 16ull * n;
  for (const ImgEntry& e : entries_) {
    Put32(r, e.byteSize);
    Put32(r + 4, e.resourceType);
    Put32(r + 8, offsets ? (*offsets)[e.index_] : e.offset);
    Put16(r + 12, static_cast<std::uint16_t>(e.EntrySectors()));
    r += 16;
    std::memcpy(names, e.name.data(), e.name.size());
    names += e.name.size() + 1;
  }
  WriterBlock(names);
  return area;
}

bool ImgArchive::WriteRecords(platform::File& f) {
  const std::size_t n = order_.size();
  const bool all = dirtyFrom_ == 0;
  if (version_ == 3) {
    std::vector<std::uint8_t> area = BuildVersion3Area();
    return JournaledWrite(f, 0, area.data(), area.size());
  }
  // The records to write: those marked changed, then every one from dirtyFrom_ on.
  std::vector<std::size_t> idx;
  for (const ImgEntry* e : dirtyEntries_)
    if (e->index_ < dirtyFrom_) idx.push_back(e->index_);
  std::sort(idx.begin(), idx.end());
  const std::size_t tailFrom = std::min(dirtyFrom_, n);
  platform::File& dir = version_ == 1 ? *dirFile_ : f;
  const std::uint64_t base = version_ == 1 ? 0 : 8;
  std::vector<std::uint8_t> buf;
  // Runs of neighbouring records go out in one write each.
  for (std::size_t i = 0; i < idx.size();) {
    std::size_t j = i;
    while (j + 1 < idx.size() && idx[j + 1] == idx[j] + 1) ++j;
    buf.assign(32 * (j - i + 1), 0);
    for (std::size_t k = i; k <= j; ++k) {
      const ImgEntry& e = *order_[idx[k]];
      EncodeRecord(e, e.offset, buf.data() + 32 * (k - i));
    }
    if (!JournaledWrite(dir, base + 32ull * idx[i], buf.data(), buf.size())) return false;
    i = j + 1;
  }
  if (version_ == 2) {
    const bool withBlock = countDirty_ || all;
    buf.assign(32 * (n - tailFrom) + (withBlock ? 32 : 0), 0);
    for (std::size_t k = tailFrom; k < n; ++k) EncodeRecord(*order_[k], order_[k]->offset, buf.data() + 32 * (k - tailFrom));
    if (withBlock) WriterBlock(buf.data() + 32 * (n - tailFrom));
    if (all) {
      std::uint8_t count[4];
      Put32(count, static_cast<std::uint32_t>(n));
      buf.insert(buf.begin(), count, count + 4);
      if (!JournaledWrite(f, 4, buf.data(), buf.size())) return false;
    } else {
      if (!JournaledWrite(f, base + 32ull * tailFrom, buf.data(), buf.size())) return false;
      if (countDirty_) {
        std::uint8_t count[4];
        Put32(count, static_cast<std::uint32_t>(n));
        if (!JournaledWrite(f, 4, count, 4)) return false;
      }
    }
  } else {  // version 1
    std::uint8_t block[32];
    WriterBlock(block);
    if (!JournaledWrite(f, 0, block, 32)) return false;
    if (all && !JournaledSetLength(dir, 0)) return false;
    buf.assign(32 * (n - tailFrom), 0);
    for (std::size_t k = tailFrom; k < n; ++k) EncodeRecord(*order_[k], order_[k]->offset, buf.data() + 32 * (k - tailFrom));
    if (!JournaledWrite(dir, 32ull * tailFrom, buf.data(), buf.size())) return false;
    if (!JournaledSetLength(dir, 32ull * n)) return false;
  }
  return true;
}

bool ImgArchive::MoveOutOfHeaderIn(platform::File& f) {
  const std::uint64_t h = HeaderSize();
  std::vector<ImgEntry*> inside;
  for (auto it = spans_.begin(); it != spans_.end() && it->offset * kSectorSize < h; ++it) inside.push_back(it->entry);
  std::sort(inside.begin(), inside.end(), [](const ImgEntry* a, const ImgEntry* b) { return a->index_ < b->index_; });
  for (ImgEntry* e : inside) {
    if (static_cast<std::uint64_t>(e->offset) * kSectorSize >= h) continue;  // moved with its group
    // A numbered placement file moves with its whole group; any other entry moves by itself,
    // also when an earlier entry carries the same name.
    Group g = IsNumberedPlacementName(e->name) ? PlacementGroup() : Group{order_[e->index_]};
    std::uint64_t total = 0;
    for (EntryRef m : g) total += m->PaddedBytes();
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(total));
    std::uint64_t at = 0;
    for (EntryRef m : g) {
      // Moved data keeps its whole sectors.
      if (!ReadEntryData(f, *m, buf.data() + at, m->PaddedBytes(), true)) return false;
      at += m->PaddedBytes();
    }
    for (EntryRef m : g) {
      ImgEntry& me = *Mutable(m);
      RecordPlace(me);
      EraseSpan(me);
    }
    std::uint64_t pos = FreeSpaceQuery(total);
    if (!Refuse4GiB(pos + total)) return false;
    std::uint64_t run = pos / kSectorSize;
    for (EntryRef m : g) {
      ImgEntry& me = *Mutable(m);
      me.offset = static_cast<std::uint32_t>(run);
      run += me.EntrySectors();
      InsertSpan(me);
      MarkDirty(me);
    }
    if (!JournaledWrite(f, pos, buf.data(), buf.size())) return false;
  }
  return true;
}

bool ImgArchive::MoveOutOfHeader() {
  Txn t(this);
  if (!ChangesAllowed()) return false;
  return t.Done(MoveOutOfHeaderIn(*dataFile_));
}

bool ImgArchive::WriteDirectoryTo(platform::File& f) {
  if (version_ == 4) return Fail("Changes to this kind of archive are not supported");
  const std::uint64_t end = DataEnd();
  if (!Refuse4GiB(end)) return false;
  if (!JournaledSetLength(f, end)) return false;
  if (!MoveOutOfHeaderIn(f)) return false;
  if (!WriteRecords(f)) return false;
  dirtyEntries_.clear();
  dirtyFrom_ = order_.size();
  countDirty_ = false;
  return true;
}

bool ImgArchive::WriteDirectory() {
  Txn t(this);
  if (!IsOpen()) return Fail("No archive is open");
  return t.Done(WriteDirectoryTo(*dataFile_));
}

// ---- Editing ---------------------------------------------------------------------------------

bool ImgArchive::WriteGroup(const Group& groupIn, EntryRef targetRef, const void* data, std::size_t length) {
  Txn t(this);
  if (!ChangesAllowed()) return false;
  const std::uint64_t padded = RoundUp(length);
  if (padded / kSectorSize > kLargestSectors) return Fail("File is too big to store in an IMG archive");
  Group group = groupIn;
  if (std::find(group.begin(), group.end(), targetRef) == group.end()) group.push_back(targetRef);
  std::uint64_t total = 0;
  for (EntryRef m : group) total += m == targetRef ? padded : m->PaddedBytes();
  if (!Refuse4GiB(total)) return false;
  // Every member is read before the block is written: the block may take the group's old sectors.
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(total));
  std::uint64_t at = 0;
  for (EntryRef m : group) {
    if (m == targetRef) {
      if (length) std::memcpy(buf.data() + at, data, length);
      if (padded > length) std::memset(buf.data() + at + length, 0, static_cast<std::size_t>(padded - length));
      at += padded;
    } else {
      if (!ReadEntryData(*dataFile_, *m, buf.data() + at, m->PaddedBytes())) return false;
      at += m->PaddedBytes();
    }
  }
  for (EntryRef m : group) {
    ImgEntry& e = *Mutable(m);
    RecordPlace(e);
    if (e.placed_) EraseSpan(e);
  }
  const std::uint64_t pos = FreeSpaceQuery(total);
  if (!Refuse4GiB(pos + total)) return false;
  std::uint64_t run = pos;
  for (EntryRef m : group) {
    ImgEntry& e = *Mutable(m);
    if (m == targetRef) {
      if (version_ >= 3)
        e.byteSize = static_cast<std::uint32_t>(length);
      else if (e.archiveSize != 0)
        e.archiveSize = static_cast<std::uint16_t>(padded / kSectorSize);
      else
        e.streamSize = static_cast<std::uint16_t>(padded / kSectorSize);
    }
    e.offset = static_cast<std::uint32_t>(run / kSectorSize);
    run += e.PaddedBytes();
    InsertSpan(e);
    MarkDirty(e);
  }
  if (!JournaledWrite(*dataFile_, pos, buf.data(), buf.size())) return false;
  modified_ = true;
  return t.Done(WriteDirectoryTo(*dataFile_));
}

ImgArchive::EntryRef ImgArchive::AddFile(std::string_view nameIn, const void* data, std::size_t length) {
  Txn t(this);
  const std::string_view name = CutAtNul(nameIn);
  if (!ChangesAllowed()) return entries_.end();
  if (name.size() > maxNameLength_) {
    Fail("Name is longer than " + std::to_string(maxNameLength_) + " characters");
    return entries_.end();
  }
  if (RoundUp(length) / kSectorSize > kLargestSectors) {
    Fail("File is too big to store in an IMG archive");
    return entries_.end();
  }
  Group group = CollectGroup(name);
  Slot added;
  if (group.empty()) {
    added = InsertEntry(entries_.end());
    group.push_back(added);
  } else {
    Group sorted = group;
    std::stable_sort(sorted.begin(), sorted.end(), [](EntryRef a, EntryRef b) { return a->name < b->name; });
    auto lower = sorted.end();
    for (auto it = sorted.end(); it != sorted.begin();) {
      --it;
      if ((*it)->name < name) {
        lower = it;
        break;
      }
    }
    // The block follows the name order of the group.
    if (lower != sorted.end()) {
      added = InsertEntry(std::next(Mutable(*lower)));
      sorted.insert(std::next(lower), added);
    } else {
      added = InsertEntry(Mutable(sorted.front()));
      sorted.insert(sorted.begin(), added);
    }
    group = std::move(sorted);
  }
  added->name.assign(name.data(), name.size());
  added->nameHash = NameHash(added->name);
  IndexEntry(*added);
  if (version_ >= 3) namesLength_ += static_cast<std::uint32_t>(name.size() + 1);
  if (!WriteGroup(group, added, data, length)) return entries_.end();
  t.Done(true);
  return added;
}

ImgArchive::EntryRef ImgArchive::ImportFile(std::string_view name, const void* data, std::size_t length) {
  Txn t(this);
  EntryRef e = Find(name);
  if (e != entries_.end()) {
    if (!ReplaceData(e, data, length)) return entries_.end();
    t.Done(true);
    return e;
  }
  EntryRef added = AddFile(name, data, length);
  t.Done(added != entries_.end());
  return added;
}

bool ImgArchive::ReplaceData(EntryRef entry, const void* data, std::size_t length) {
  Txn t(this);
  if (!ChangesAllowed()) return false;
  // The group of a numbered placement file; any other entry is written by itself, whatever other
  // entry carries the same name.
  Group group = IsNumberedPlacementName(entry->name) ? PlacementGroup() : Group{entry};
  return t.Done(WriteGroup(group, entry, data, length));
}

ImgArchive::EntryRef ImgArchive::Delete(EntryRef entry) {
  Txn t(this);
  if (!ChangesAllowed()) return entry;
  Slot it = Mutable(entry);
  Slot next = std::next(it);
  if (version_ >= 3) namesLength_ -= static_cast<std::uint32_t>(it->name.size() + 1);
  RemoveEntry(it);
  modified_ = true;
  if (!WriteDirectoryTo(*dataFile_)) {
    t.Done(false);
    return entry;  // the rollback puts the same node back in place
  }
  t.Done(true);
  return next;
}

bool ImgArchive::Rename(EntryRef entry, std::string_view newNameIn) {
  Txn t(this);
  const std::string_view newName = CutAtNul(newNameIn);
  if (newName.size() > maxNameLength_) return Fail("Name is longer than " + std::to_string(maxNameLength_) + " characters");
  if (!ChangesAllowed()) return false;
  ImgEntry& e = *Mutable(entry);
  if (undo_) undo_->actions.push_back({Undo::Action::kRename, {}, &e, Slot(), e.name});
  if (version_ >= 3) namesLength_ -= static_cast<std::uint32_t>(e.name.size() + 1);
  UnindexEntry(e);
  e.name.assign(newName.data(), newName.size());
  e.nameHash = NameHash(e.name);
  IndexEntry(e);
  if (version_ >= 3) namesLength_ += static_cast<std::uint32_t>(e.name.size() + 1);
  MarkDirty(e);
  modified_ = true;
  return t.Done(WriteDirectoryTo(*dataFile_));
}

std::uint32_t ImgArchive::ReadData(EntryRef entry, void* buffer) {
  lastError_.clear();
  const std::uint32_t want = entry->EntryBytes();
  std::size_t got = 0;
  if (!IsOpen()) {
    Fail("No archive is open");
  } else if (!dataFile_->ReadAt(static_cast<std::uint64_t>(entry->offset) * kSectorSize, buffer, want, got)) {
    Fail("Unable to read the data of \"" + entry->name + "\": " + dataFile_->Error());
  } else if (got < want) {
    Fail("Unable to read the data of \"" + entry->name + "\": it lies beyond the end of the archive file");
  }
  if (want > got) std::memset(static_cast<std::uint8_t*>(buffer) + got, 0, want - got);
  return static_cast<std::uint32_t>(got);
}

std::uint32_t ImgArchive::ReadData(EntryRef entry, std::vector<std::uint8_t>& buffer) {
  buffer.assign(entry->EntryBytes(), 0);
  return ReadData(entry, buffer.data());
}

// ---- Unused space ----------------------------------------------------------------------------

std::uint64_t ImgArchive::GetUnusedSpace() const {
  const std::int64_t r = static_cast<std::int64_t>(RoundedHeaderSize());
  const std::int64_t size = static_cast<std::int64_t>(ArchiveFileSize());
  if (spans_.empty()) return size > r ? static_cast<std::uint64_t>(size - r) : 0;
  std::int64_t sum = static_cast<std::int64_t>(spans_.begin()->offset * kSectorSize) - r;
  for (auto a = spans_.begin(), b = std::next(a); b != spans_.end(); ++a, ++b) {
    std::int64_t gap = static_cast<std::int64_t>(b->offset) - static_cast<std::int64_t>(a->sectors) -
                       static_cast<std::int64_t>(a->offset);
    if (gap > 0) sum += gap * kSectorSize;
  }
  const detail::Span& last = *spans_.rbegin();
  sum += size - static_cast<std::int64_t>((last.offset + last.sectors) * kSectorSize);
  return static_cast<std::uint64_t>(sum);
}

// ---- Rebuild ---------------------------------------------------------------------------------

bool ImgArchive::Rebuild(const ProgressFn& progress) {
  lastError_.clear();
  if (!ChangesAllowed()) return false;
  const std::size_t n = order_.size();
  const std::uint64_t r = RoundedHeaderSize();
  std::uint64_t total = r;
  for (const ImgEntry& e : entries_) total += e.PaddedBytes();
  if (n) total = std::max<std::uint64_t>(total, HeaderSize());
  if (!Refuse4GiB(total)) return false;

  const std::string tmpPath = fullPath_ + ".IMGclassTmpFile";
  const std::string dirTmpPath = dirPath_ + ".IMGclassTmpFile";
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
    std::vector<std::uint8_t> records(32 * n, 0);
    for (std::size_t i = 0; i < n; ++i) EncodeRecord(*order_[i], offsets[i], records.data() + 32 * i);
    if (!dirTmp.Open(dirTmpPath, platform::File::Mode::kCreate))
      return abandon("Unable to create the temporary file \"" + dirTmpPath + "\": " + dirTmp.Error());
    if (!dirTmp.WriteAt(0, records.data(), records.size()) || !dirTmp.Flush()) return abandon(dirTmp.Error());
    dirTmp.Close();
  }
  if (!tmp.SetLength(total) || !tmp.Flush()) return abandon(tmp.Error());
  tmp.Close();

  // Put the new file in the archive's place in one step; until then the archive is untouched.
  dataFile_->Close();
  if (dirFile_) dirFile_->Close();
  auto reopen = [&]() {
    bool ok = dataFile_->Open(fullPath_, platform::File::Mode::kExisting);
    if (ok && version_ == 1) ok = dirFile_->Open(dirPath_, platform::File::Mode::kExisting);
    return ok;
  };
  if (!platform::ReplaceFile(tmpPath, fullPath_)) {
    abandon("Unable to replace the archive with its rebuilt copy");
    if (!reopen()) ResetState();
    return false;
  }
  std::string trouble;
  if (version_ == 1 && !platform::ReplaceFile(dirTmpPath, dirPath_)) {
    // The data file is in place already: write the same records into the old directory file.
    platform::File dir;
    std::vector<std::uint8_t> records(32 * n, 0);
    for (std::size_t i = 0; i < n; ++i) EncodeRecord(*order_[i], offsets[i], records.data() + 32 * i);
    if (!dir.Open(dirPath_, platform::File::Mode::kExisting) || !dir.WriteAt(0, records.data(), records.size()) ||
        !dir.SetLength(records.size()) || !dir.Flush())
      trouble = "Unable to write the rebuilt archive's directory file";
    platform::RemoveFile(dirTmpPath);
  }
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
