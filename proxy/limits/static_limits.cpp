// The engine behind the section "STATIC LIMITS": reads each key of the table in order and moves
// its array. Every check of a key - its number, its sites in the loaded game, its blocks - passes
// before the key's first write; a key that fails one writes nothing and says why.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "limits/limits.h"
#include "limits/site_search.h"
#include "limits/static_limits.h"
#include "patch/patch.h"
#include "patch/report.h"
#include "platform/platform.h"

uint32_t dwAlloc;

namespace {

const char kWeaponNamesFile[] = "saweapons.txt";

// "PROXYDLL: <key>: <what>\r\n" on the debug output, and the same in the log.
void Report(const StaticLimit& limit, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Report(const StaticLimit& limit, const char* format, ...) {
  char what[240];
  va_list args;
  va_start(args, format);
  std::vsnprintf(what + 2, sizeof(what) - 2, format, args);
  va_end(args);
  what[0] = ':';
  what[1] = ' ';
  ::Report(limit.key, what);
}

uint32_t ReadWord(uint32_t address) {
  uint32_t word;
  std::memcpy(&word, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), 4);
  return word;
}

bool AppliesToThisBuild(const StaticRow& row) {
  return row.build == kStaticEveryBuild || row.build == GameVersion;
}

// ---------------------------------------------------------------------------------------------
// Sites found in the loaded game.
//
// Where the table gives a row's number of sites with its lowest and highest instead of a list,
// the sites are looked up in the game: the old array lies at the word at the row's lowest site
// minus the row's offset (every row of a block must agree), and every position from the lowest
// to the highest site whose word is that address plus the offset is a site. One pass over the
// game finds the sites of every such key still to come; a key then takes only those that still
// hold their word when its turn comes, so nothing an earlier key wrote is taken for a site.

struct FoundRow {
  const StaticRow* row;
  std::vector<uint32_t> sites;  // ascending
};

struct FoundBlock {
  const StaticLimit* limit;
  uint8_t block;
  bool scanned;        // its sites have been looked for
  bool agree;          // every row gives the same old array
  uint32_t oldArray;   // from the first row
  const StaticRow* disagreeing;  // the first row that gives another array
  uint32_t disagreeingArray;
  std::vector<FoundRow> rows;
};

std::vector<FoundBlock> gFound;

bool HasFoundRows(const StaticLimit& limit) {
  for (uint32_t i = 0; i < limit.rowCount; ++i) {
    if (limit.rows[i].kind == RowKind::FoundReferences) return true;
  }
  return false;
}

FoundBlock* FoundBlockOf(const StaticLimit& limit, uint8_t block) {
  for (FoundBlock& found : gFound) {
    if (found.limit == &limit && found.block == block) return &found;
  }
  return nullptr;
}

bool Known(const StaticLimit& limit) {
  for (const FoundBlock& found : gFound) {
    if (found.limit == &limit) return true;
  }
  return false;
}

// The blocks of limit with found rows, their old arrays taken from each row's lowest site.
void AddFoundBlocks(const StaticLimit& limit) {
  for (uint8_t b = 0; b < limit.blockCount; ++b) {
    FoundBlock found{&limit, b, false, true, 0, nullptr, 0, {}};
    for (uint32_t i = 0; i < limit.rowCount; ++i) {
      const StaticRow& row = limit.rows[i];
      if (row.kind != RowKind::FoundReferences || row.block != b) continue;
      const uint32_t array = ReadWord(row.lowest) - row.offset;
      if (found.rows.empty()) {
        found.oldArray = array;
      } else if (array != found.oldArray && found.agree) {
        found.agree = false;
        found.disagreeing = &row;
        found.disagreeingArray = array;
      }
      found.rows.push_back({&row, {}});
    }
    if (!found.rows.empty()) gFound.push_back(std::move(found));
  }
}

// Looks for the sites of every block in gFound not yet looked for that agrees on its old array.
void FindSites() {
  SiteSearch search;
  for (FoundBlock& found : gFound) {
    if (found.scanned || !found.agree) continue;
    found.scanned = true;
    for (FoundRow& f : found.rows) {
      search.Add(found.oldArray + f.row->offset, f.row->lowest, f.row->highest, &f.sites);
    }
  }
  if (!search.Empty()) search.Run();
}

// The sites of every key from limit onwards that has text and found rows, in one pass.
void FindSitesFrom(const StaticLimit& limit) {
  for (const StaticLimit* l = &limit; l != kStaticLimits + kStaticLimitCount; ++l) {
    if (l != &limit && !SettingHasText(kStaticLimitsSection, l->key)) continue;
    if (HasFoundRows(*l) && !Known(*l)) AddFoundBlocks(*l);
  }
  FindSites();
}

const char* BlockLabel(const StaticLimit& limit, uint8_t block) {
  if (limit.blockCount < 2) return "";
  return block == 0 ? "first block, " : "second block, ";
}

// Drops sites that no longer hold their word, then checks every found row of a block against the
// table. Reports each row that does not match; true when all do.
bool CheckFoundBlock(FoundBlock& found) {
  const StaticLimit& limit = *found.limit;
  const char* label = BlockLabel(limit, found.block);
  if (!found.agree) {
    Report(limit, "%soffset %" PRIu32 " addresses an array at 0x%" PRIX32
                  ", offset %" PRIu32 " one at 0x%" PRIX32 "; nothing written",
           label, found.disagreeing->offset, found.disagreeingArray, found.rows[0].row->offset,
           found.oldArray);
    return false;
  }
  bool ok = true;
  for (FoundRow& f : found.rows) {
    const StaticRow& row = *f.row;
    const uint32_t word = found.oldArray + row.offset;
    f.sites.erase(std::remove_if(f.sites.begin(), f.sites.end(),
                                 [&](uint32_t site) { return ReadWord(site) != word; }),
                  f.sites.end());
    const uint32_t count = static_cast<uint32_t>(f.sites.size());
    if (count != row.count || count == 0 || f.sites.front() != row.lowest ||
        f.sites.back() != row.highest) {
      Report(limit, "%soffset %" PRIu32 " has %" PRIu32 " sites from 0x%" PRIX32 " to 0x%" PRIX32
                    ", expected %" PRIu32 " from 0x%" PRIX32 " to 0x%" PRIX32 "; nothing written",
             label, row.offset, count, count ? f.sites.front() : 0, count ? f.sites.back() : 0,
             row.count, row.lowest, row.highest);
      ok = false;
      continue;
    }
    for (uint32_t n = 0; n < row.siteCount; ++n) {
      if (!std::binary_search(f.sites.begin(), f.sites.end(), row.sites[n])) {
        Report(limit, "%soffset %" PRIu32 " has no site at 0x%" PRIX32 "; nothing written", label,
               row.offset, row.sites[n]);
        ok = false;
      }
    }
  }
  // Groups: stretches of one row's sites with their own number, first and last.
  for (uint32_t i = 0; i < limit.rowCount; ++i) {
    const StaticRow& group = limit.rows[i];
    if (group.kind != RowKind::FoundGroup || group.block != found.block) continue;
    for (const FoundRow& f : found.rows) {
      if (f.row->offset != group.offset) continue;
      const auto first = std::lower_bound(f.sites.begin(), f.sites.end(), group.lowest);
      const auto end = std::upper_bound(f.sites.begin(), f.sites.end(), group.highest);
      const uint32_t count = static_cast<uint32_t>(end - first);
      if (count != group.count || count == 0 || *first != group.lowest || *(end - 1) != group.highest) {
        Report(limit, "%soffset %" PRIu32 " has %" PRIu32 " sites from 0x%" PRIX32 " to 0x%" PRIX32
                      " in its stretch 0x%" PRIX32 "-0x%" PRIX32 ", expected %" PRIu32 "; nothing written",
               label, group.offset, count, count ? *first : 0, count ? *(end - 1) : 0, group.lowest,
               group.highest, group.count);
        ok = false;
      }
    }
  }
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Applying one key.

// value at every site; sites in a row in pages of one protection share one protection change.
void WriteWord(const uint32_t* sites, uint32_t count, uint32_t value) {
  uint8_t buffer[4];
  for (int i = 0; i < 4; ++i) buffer[i] = static_cast<uint8_t>(value >> (8 * i));
  PatchBytesAt(sites, count, buffer, 4);
}

void WriteEncoded(const StaticRow& row, uint32_t value) {
  uint8_t buffer[kMaxEncodedLength];
  const uint32_t length = Encode(row.encoding, value, buffer);
  PatchBytesAt(row.sites, row.siteCount, buffer, length);
}

void ApplyStaticLimit(const StaticLimit& limit) {
  if (!SettingsReader(kStaticLimitsSection, limit.key, "%i")) return;
  dwVar = static_cast<uint32_t>(iVar);
  const int32_t n = iVar;

  uint32_t sizes[2] = {};
  for (uint8_t b = 0; b < limit.blockCount; ++b) {
    if (!StaticBlockSize(limit.blocks[b], n, &sizes[b])) {
      Report(limit, n < 1 ? "%" PRId32 " is not a number of elements; nothing written"
                          : "a block for %" PRId32 " elements does not fit in 32 bits; nothing written",
             n);
      return;
    }
  }

  std::vector<const FoundBlock*> found;
  if (HasFoundRows(limit)) {
    if (!Known(limit)) FindSitesFrom(limit);
    bool ok = true;
    for (uint8_t b = 0; b < limit.blockCount; ++b) {
      if (FoundBlock* f = FoundBlockOf(limit, b)) {
        ok = CheckFoundBlock(*f) && ok;
        found.push_back(f);
      }
    }
    if (!ok) return;
  }

  // Every block before anything is written: without them the game must see neither the new
  // addresses nor the new counts.
  uint8_t* blocks[2] = {};
  for (uint8_t b = 0; b < limit.blockCount; ++b) {
    blocks[b] = static_cast<uint8_t*>(PlatformAllocate(sizes[b]));
    if (blocks[b] == nullptr) {
      if (limit.blocks[b].message != nullptr) {
        PlatformMessageBox(limit.blocks[b].message, kStaticLimitsCaption);
        LogNote(limit.blocks[b].message);
      } else {
        Report(limit, "no memory block of %" PRIu32 " bytes; nothing written", sizes[b]);
      }
      return;
    }
    dwAlloc = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(blocks[b]));
  }

  bool usesNames = false;
  bool buildSpecific = false;
  bool wroteForBuild = false;
  for (uint32_t i = 0; i < limit.rowCount; ++i) {
    usesNames = usesNames || limit.rows[i].kind == RowKind::WeaponNamesTable;
    if (limit.rows[i].build != kStaticEveryBuild) {
      buildSpecific = true;
      wroteForBuild = wroteForBuild || limit.rows[i].build == GameVersion;
    }
  }
  if (usesNames && !ReadWeaponNames(kWeaponNamesFile, static_cast<uint32_t>(n))) {
    Report(limit, "no memory for a table of %" PRId32 " weapon names; nothing written", n);
    return;
  }

  for (uint32_t i = 0; i < limit.rowCount; ++i) {
    const StaticRow& row = limit.rows[i];
    if (!AppliesToThisBuild(row)) continue;
    const uint32_t block = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(blocks[row.block]));
    switch (row.kind) {
      case RowKind::None:
      case RowKind::FoundGroup:
        break;
      case RowKind::Template: {
        // Element i starts at B + 4 + S * i; the block's first four bytes are left alone.
        const uint32_t stride = limit.blocks[row.block].elementSize;
        uint8_t* first = blocks[row.block] + 4 + row.offset;
        uint8_t bytes[4];
        for (uint32_t k = 0; k < 4; ++k) bytes[k] = static_cast<uint8_t>(row.value >> (8 * k));
        for (uint32_t e = 0; e < static_cast<uint32_t>(n); ++e) {
          std::memcpy(first + stride * e, bytes, row.length);
        }
        break;
      }
      case RowKind::References:
        WriteWord(row.sites, row.siteCount, block + row.offset);
        break;
      case RowKind::FoundReferences:
        for (const FoundBlock* f : found) {
          for (const FoundRow& fr : f->rows) {
            if (fr.row != &row) continue;
            WriteWord(fr.sites.data(), static_cast<uint32_t>(fr.sites.size()), block + row.offset);
          }
        }
        break;
      case RowKind::Count:
        WriteEncoded(row, static_cast<uint32_t>(n) + row.value);
        break;
      case RowKind::WeaponNamesTable:
        WriteEncoded(row, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(WeaponNames)));
        break;
      case RowKind::Nops:
        for (uint32_t s = 0; s < row.siteCount; ++s) PatchNops(row.sites[s], row.length);
        break;
    }
  }
  if (buildSpecific && !wroteForBuild) {
    Report(limit, "game build not recognised, its build's own sites are left as they are");
  }
}

}  // namespace

void ApplyStaticLimits() {
  dwAlloc = 0;
  gFound.clear();
  for (uint32_t i = 0; i < kStaticLimitCount; ++i) ApplyStaticLimit(kStaticLimits[i]);
  gFound.clear();
  gFound.shrink_to_fit();
}
