// The mod store's parts shared by its files: the frames' encoding and the records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Format.h"
#include "ModStore.h"

namespace img {
namespace modstore {

inline std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// A number that another store, or another change, is unlikely to have drawn: the clocks, a count
// and where the stack lies, mixed. Never 0 (no change yet).
std::uint32_t Fresh();

// ---- Encoding of the frames ------------------------------------------------------------------

inline constexpr std::uint32_t kFrameMagic = 0x464D4749;  // "IGMF"
inline constexpr std::size_t kHeadBytes = 28;            // magic, type, blob length, meta length, their checksum
inline constexpr std::uint32_t kFormat = 3;
// Read only: stores written before the archive carried their stamp, and before renames were linked.
inline constexpr std::uint32_t kFormatWithoutStamp = 2;
inline constexpr std::uint32_t kFormatWithoutRenames = 1;
inline constexpr std::uint32_t kLost = 0xFFFFFFFF;  // the rank of an entry that something else took away
inline constexpr char kStoreId[8] = {'I', 'M', 'G', 'M', 'O', 'D', 'S', 0};
// The stamp in the archive: magic, the store's id (8 bytes), the number of the archive's changes
// the store recorded and the last one's token, a CRC-32 of those.
inline constexpr std::uint32_t kStampMagic = 0x534D4749;  // "IGMS"

enum FrameType : std::uint32_t {
  kHeader = 1,
  kStoreOnly = 2,    // a change of the records alone
  kWithArchive = 3,  // a change of the records and the archive: a mark follows once it is complete
  kDone = 4,
  kAbort = 5,
};

// The records' codec: the archive format's little-endian fields, and strings as a length and bytes.
struct Writer {
  std::vector<std::uint8_t> b;
  void U8(std::uint8_t v) { b.push_back(v); }
  void U32(std::uint32_t v) { format::Put32(Grow(4), v); }
  void U64(std::uint64_t v) { format::Put64(Grow(8), v); }
  void Str(const std::string& s) {
    U32(static_cast<std::uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  }

 private:
  std::uint8_t* Grow(std::size_t n) {
    b.resize(b.size() + n);
    return b.data() + b.size() - n;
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
    at += 4;
    return format::Get32(b.data() + at - 4);
  }
  std::uint64_t U64() {
    if (!Need(8)) return 0;
    at += 8;
    return format::Get64(b.data() + at - 8);
  }
  std::string Str() {
    const std::uint32_t n = U32();
    if (!Need(n)) return {};
    std::string s(reinterpret_cast<const char*>(b.data() + at), n);
    at += n;
    return s;
  }
};

}  // namespace modstore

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
  std::uint32_t size = 0, sum = 0;
  // An entry its mod renamed: the record of the entry under its new name (the mod's own record of
  // the old name is absent then). Taking the mod out hands the state before to whichever later mod
  // changed the entry under its new name.
  std::uint64_t renamedTo = 0;
  // A deletion (format 3 on): how many entries of its name the archive holds by the mods' doing,
  // from what the mod left on, followed through every later change of that name made here except
  // an add outside any mod. More of them in the archive when it comes out: one was brought back
  // by something that is no mod.
  std::uint32_t left = 0;

  void Encode(modstore::Writer& w, std::uint32_t format) const {
    w.U64(id), w.U64(mod), w.U64(pred), w.U64(succ);
    w.U8(hadBefore), w.Str(beforeName), w.U64(blobAt), w.U32(blobLen), w.U32(blobSum);
    w.U8(hasAfter), w.Str(name), w.U32(rank), w.U32(size), w.U32(sum);
    if (format > modstore::kFormatWithoutRenames) w.U64(renamedTo);
    if (format >= modstore::kFormat) w.U32(left);
  }
  void Decode(modstore::Reader& r, std::uint32_t format) {
    id = r.U64(), mod = r.U64(), pred = r.U64(), succ = r.U64();
    hadBefore = r.U8() != 0, beforeName = r.Str(), blobAt = r.U64(), blobLen = r.U32(), blobSum = r.U32();
    hasAfter = r.U8() != 0, name = r.Str(), rank = r.U32(), size = r.U32(), sum = r.U32();
    renamedTo = format > modstore::kFormatWithoutRenames ? r.U64() : 0;
    left = format >= modstore::kFormat ? r.U32() : 0;
  }
  bool operator==(const Rec& o) const {
    return id == o.id && mod == o.mod && pred == o.pred && succ == o.succ && hadBefore == o.hadBefore &&
           beforeName == o.beforeName && blobAt == o.blobAt && blobLen == o.blobLen && blobSum == o.blobSum &&
           hasAfter == o.hasAfter && name == o.name && rank == o.rank && size == o.size && sum == o.sum &&
           renamedTo == o.renamedTo && left == o.left;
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
  std::uint32_t rank, size, sum;
};

// One command of archive and store together, while it runs.
struct ModStore::Command {
  bool batch = false;            // the store began the archive's batch itself
  bool archiveChanged = false;   // some operation reached the archive
  std::uint64_t frameStart = 0;
  std::size_t point = 0;         // the archive's savepoint over the store, taken at frameStart
  std::uint64_t blobLength = 0;
  std::uint32_t blobSum = 0;
  std::vector<std::uint8_t> pending;  // kept bytes not written yet: the first pendingUsed bytes
  std::size_t pendingUsed = 0;
  std::uint32_t dirCrc = 0;
  std::map<std::uint64_t, std::optional<Rec>> saved;  // records as they were (nothing: new)
  std::vector<ModRec> mods;
  std::uint64_t nextId = 1;
  std::vector<std::pair<ImgArchive::EntryRef, std::pair<std::uint32_t, std::uint32_t>>> restored;
};

}  // namespace img
