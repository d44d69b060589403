#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "pools/pools.h"

namespace {

// What a pool's last check found, beside what the log reads.
struct Watched {
  const GamePoolRecord* record;  // the record the checks passed for; null when none did
  uint32_t byteMap;
  bool peakSeen;
  bool unreadAtCrash;  // the sample at a crash could not read it: its peak is of before
};

// Pools beyond this number are neither sampled nor listed, as the loops stop at the smaller of it
// and kPoolCount.
constexpr uint32_t kMaxPools = 32;
PoolReading gReadings[kMaxPools];
Watched gWatched[kMaxPools];
StreamingReading gStreaming;
bool gStarted = false;
bool gStreamingPeakSeen = false;
uint32_t gFirstSample = 0;
uint32_t gLastSample = 0;

// The game's words need not be aligned (the operand of a push is not).
uint32_t WordAt(uint32_t address) {
  uint32_t word;
  std::memcpy(&word, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), 4);
  return word;
}

// The count a push site pushes: push imm32 (68) or push imm8 (6A, sign-extended).
bool PushedCount(uint32_t site, int32_t* count) {
  // Five bytes cover the longer form, an opcode and a 32-bit operand, so the reads below stay
  // inside the tested range.
  if (!PlatformReadable(site, 5)) return false;
  const auto* code = reinterpret_cast<const volatile uint8_t*>(static_cast<uintptr_t>(site));
  if (code[0] == 0x68) {
    *count = static_cast<int32_t>(WordAt(site + 1));
    return true;
  }
  // The 8-bit operand is signed: 7F gives 127, while 80 gives -128, which Check then turns down as
  // NoCount.
  if (code[0] == 0x6A) {
    *count = static_cast<int8_t>(code[1]);
    return true;
  }
  return false;
}

// Checks the pool's claims afresh; on success the pool is watched from now on.
void Check(const PoolRow& row, PoolReading& r, Watched& w) {
  // Cleared first, so that an early return leaves the pool unwatched and SamplePool counts
  // nothing.
  w.record = nullptr;
  const uint32_t site = PoolPushSite(row);
  if (site == 0) {
    r.missing = PoolMissing::NoPushSite;
    return;
  }
  if (!PushedCount(site, &r.started)) {
    r.missing = PoolMissing::NotAPush;
    return;
  }
  if (r.started <= 0) {
    r.missing = PoolMissing::NoCount;
    return;
  }
  // An unreadable global is taken as 0, so both cases end as NoRecord.
  r.global = PlatformReadable(row.global, 4) ? WordAt(row.global) : 0;
  if (r.global == 0 || !PlatformReadable(r.global, sizeof(GamePoolRecord))) {
    r.missing = PoolMissing::NoRecord;
    return;
  }
  const auto* record = reinterpret_cast<const volatile GamePoolRecord*>(static_cast<uintptr_t>(r.global));
  r.recorded = record->count;
  // The matching count is the evidence that this address holds the pool's record. It also becomes
  // the length of the byte map, one byte for a slot.
  if (r.recorded != r.started) {
    r.missing = PoolMissing::CountDiffers;
    return;
  }
  const uint32_t byteMap = record->byteMap;
  if (byteMap == 0 || !PlatformReadable(byteMap, static_cast<uint32_t>(r.started))) {
    r.missing = PoolMissing::NoByteMap;
    return;
  }
  r.missing = PoolMissing::None;
  w.record = reinterpret_cast<const GamePoolRecord*>(static_cast<uintptr_t>(r.global));
  w.byteMap = byteMap;
}

void SamplePool(const PoolRow& row, PoolReading& r, Watched& w, uint32_t elapsed, bool recheck) {
  // A pool already watched is checked again only when what its global or record holds changed;
  // every time when asked (a crashed game may have freed what was readable a frame ago).
  const bool same = !recheck && w.record != nullptr &&
                    WordAt(row.global) == reinterpret_cast<uintptr_t>(w.record) &&
                    static_cast<const volatile GamePoolRecord*>(w.record)->count == r.started &&
                    static_cast<const volatile GamePoolRecord*>(w.record)->byteMap == w.byteMap;
  if (!same) Check(row, r, w);
  w.unreadAtCrash = recheck && w.record == nullptr;
  if (w.record == nullptr) return;
  r.used = UsedSlots(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(w.byteMap)),
                     static_cast<uint32_t>(r.started));
  if (!w.peakSeen || r.used > r.peak) {
    w.peakSeen = true;
    r.peak = r.used;
    r.peakTime = elapsed;
  }
}

void SampleStreaming(uint32_t elapsed) {
  StreamingReading& s = gStreaming;
  s.found = PlatformReadable(kStreamingInUse, 4) && PlatformReadable(kStreamingLimit, 4);
  // The figures of the last good sample stay as they were, so the peak can still be printed.
  if (!s.found) return;
  s.used = WordAt(kStreamingInUse);
  s.limit = WordAt(kStreamingLimit);
  if (!gStreamingPeakSeen || s.used > s.peak) {
    gStreamingPeakSeen = true;
    s.peak = s.used;
    s.peakTime = elapsed;
  }
}

// Appends to a text of fixed size, cutting what does not fit; the text always ends in a zero.
struct Text {
  char* out;
  uint32_t size;
  // Characters written so far, without the zero; stays below size unless size is 0.
  uint32_t length;

  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (size == 0 || length + 1 >= size) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(out + length, size - length, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what fitted: with size 100 and length 90, a
    // piece of 20 is cut and length becomes 99. A negative result leaves length alone.
    if (n > 0) length = length + static_cast<uint32_t>(n) < size ? length + static_cast<uint32_t>(n) : size - 1;
  }
};

// "h:mm:ss" after the first sample.
void AddTime(Text& t, uint32_t milliseconds) {
  const uint32_t seconds = milliseconds / 1000;
  // 3725000 ms are 3725 seconds, printed as 1:02:05.
  t.Add("%u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

// Percent, rounded down, so that 100% means full.
uint32_t Share(uint64_t part, uint64_t whole) {
  // The product needs 64 bits, since 100 times a byte count passes 32 bits from about 43 million.
  // 199 of 200 gives 99.
  return whole == 0 ? 0 : static_cast<uint32_t>(part * 100 / whole);
}

enum class Fullness { Room, Nearly, Full };
Fullness FullnessOf(uint64_t peak, uint64_t count) {
  if (count == 0) return Fullness::Room;
  if (peak >= count) return Fullness::Full;
  // Nine tenths in whole numbers: of 140 slots, 126 is nearly full (1260 against 1260) and 125 is
  // not.
  if (peak * 10 >= count * 9) return Fullness::Nearly;
  return Fullness::Room;
}

void AddWord(Text& t, Fullness f, const char* key) {
  if (f == Fullness::Full) t.Add(" - full: raise %s", key);
  if (f == Fullness::Nearly) t.Add(" - nearly full");
}

void AddMissing(Text& t, const PoolRow& row, const PoolReading& r) {
  t.Add("  %s: not found (", row.name);
  // The texts print just the fields Check had filled by the stage where it gave up. None does not
  // arise from FormatPoolSection, which calls this only when something is missing.
  switch (r.missing) {
    case PoolMissing::NotSampled: t.Add("no frame was drawn"); break;
    case PoolMissing::NoPushSite: t.Add("no push of its count is known on this build"); break;
    case PoolMissing::NotAPush: t.Add("the game has no push of its count at 0x%X", PoolPushSite(row)); break;
    case PoolMissing::NoCount: t.Add("the game was started with %d slots", r.started); break;
    case PoolMissing::NoRecord:
      t.Add("0x%X held 0x%08X, not the address of a pool", row.global, r.global);
      break;
    case PoolMissing::CountDiffers:
      t.Add("the record at 0x%08X has %d slots, not the %d the game was started with", r.global,
            r.recorded, r.started);
      break;
    case PoolMissing::NoByteMap: t.Add("the record at 0x%08X has no readable byte map", r.global); break;
    case PoolMissing::None: break;
  }
  t.Add(")\r\n");
}

// Megabytes with one decimal.
void AddMegabytes(Text& t, uint32_t bytes) {
  // 524288 is half the divisor, so the result is rounded to the nearest tenth: 1600000 bytes give
  // 15 tenths, printed as 1.5 MB.
  const uint64_t tenths = (uint64_t{bytes} * 10 + 524288) / 1048576;
  t.Add("%u.%u MB", static_cast<unsigned>(tenths / 10), static_cast<unsigned>(tenths % 10));
}

}  // namespace

// A slot is free when the top bit of its byte is set; the free ones are counted and subtracted.
// Bytes 80, 01, 00 and FF (hexadecimal) give 2 used of 4.
uint32_t UsedSlots(const uint8_t* byteMap, uint32_t count) {
  // A processor word at a time (four bytes in the DLL): the top bit of each byte moved to its
  // lowest bit and added up lane by lane, the lanes summed every 255 words, before any of them can
  // pass 255.
  using Word = uintptr_t;
  constexpr uint32_t kBytes = sizeof(Word);
  constexpr Word kLowBits = static_cast<Word>(0x0101010101010101ull);
  constexpr Word kEvenLanes = static_cast<Word>(0x00FF00FF00FF00FFull);
  constexpr Word kAddPairs = static_cast<Word>(0x0001000100010001ull);
  uint32_t free = 0;
  uint32_t i = 0;
  // Written as a subtraction because i does not pass count, whereas i + kBytes could wrap for a
  // very large count.
  while (count - i >= kBytes) {
    const uint32_t words = (count - i) / kBytes < 255 ? (count - i) / kBytes : 255;
    Word lanes = 0;
    for (uint32_t n = 0; n < words; ++n) {
      Word word;
      std::memcpy(&word, byteMap + i + kBytes * n, kBytes);
      // The shift also drags bits of the neighbouring byte into a lane; the mask keeps the lowest
      // bit, which was the top one.
      lanes += (word >> 7) & kLowBits;
    }
    i += kBytes * words;
    // Pairs of lanes into 16-bit sums (at most 510 each), then their total in the top 16 bits.
    const Word pairs = (lanes & kEvenLanes) + ((lanes >> 8) & kEvenLanes);
    // The multiplication adds the 16-bit sums into the highest one: with four-byte words, sums 3
    // and 5 leave 8 in the top half, and the shift is 16. Eight-byte words reach at most 2040,
    // which still fits.
    free += static_cast<uint32_t>((pairs * kAddPairs) >> (8 * kBytes - 16));
  }
  // The tail shorter than a word is counted byte by byte, so nothing past count is read.
  for (; i < count; ++i) free += byteMap[i] >> 7;
  return count - free;
}

void ResetPoolWatch() {
  for (uint32_t i = 0; i < kMaxPools; ++i) {
    gReadings[i] = PoolReading{PoolMissing::NotSampled, 0, 0, 0, 0, 0, 0};
    gWatched[i] = Watched{nullptr, 0, false, false};
  }
  gStreaming = StreamingReading{false, 0, 0, 0, 0};
  gStreamingPeakSeen = false;
  gStarted = false;
  gFirstSample = gLastSample = 0;
}

namespace {

void Sample(uint32_t now, bool recheck) {
  if (!gStarted) {
    ResetPoolWatch();
    gStarted = true;
    gFirstSample = now;
  }
  gLastSample = now;
  const uint32_t elapsed = now - gFirstSample;
  for (uint32_t i = 0; i < kPoolCount && i < kMaxPools; ++i)
    SamplePool(kPools[i], gReadings[i], gWatched[i], elapsed, recheck);
  SampleStreaming(elapsed);
}

}  // namespace

void SamplePools(uint32_t now) { Sample(now, false); }

void SamplePoolsAtCrash(uint32_t now) { Sample(now, true); }

void WatchPoolsOnFrame(uint32_t now) {
  if (!gStarted || now - gLastSample >= kPoolSampleInterval) SamplePools(now);
}

bool PoolWatchStarted() { return gStarted; }

// The index must be below kMaxPools. The reference is to the live reading, which changes with the
// next sample.
const PoolReading& PoolReadingOf(uint32_t index) { return gReadings[index]; }
const StreamingReading& StreamingReadingNow() { return gStreaming; }

uint32_t FormatPoolSection(char* out, uint32_t size) {
  Text t{out, size, 0};
  if (size > 0) out[0] = '\0';
  t.Add("Pool use in this game (the most slots in use at once of those the game was started with, "
        "and when, after the first frame):\r\n");
  uint32_t full = 0;
  for (uint32_t i = 0; i < kPoolCount && i < kMaxPools; ++i) {
    const PoolRow& row = kPools[i];
    const PoolReading& r = gReadings[i];
    if (r.missing != PoolMissing::None && !gWatched[i].peakSeen) {
      AddMissing(t, row, r);
      continue;
    }
    const Fullness f = FullnessOf(r.peak, static_cast<uint32_t>(r.started));
    if (gWatched[i].unreadAtCrash) {
      // What was seen of it before, not figures of the crash.
      t.Add("  %s: could not be read at the crash (peak %u of %d at ", row.name, r.peak, r.started);
      AddTime(t, r.peakTime);
      t.Add(")");
    } else {
      t.Add("  %s: %u of %d (%u%%) at ", row.name, r.peak, r.started,
            Share(r.peak, static_cast<uint32_t>(r.started)));
      AddTime(t, r.peakTime);
    }
    AddWord(t, f, row.key);
    t.Add("\r\n");
    if (f == Fullness::Full) ++full;
  }
  const StreamingReading& s = gStreaming;
  if (!s.found && !gStreamingPeakSeen) {
    t.Add("  %s: not found (0x%X or 0x%X cannot be read)\r\n", kStreamingName, kStreamingInUse,
          kStreamingLimit);
  } else {
    t.Add("  %s: ", kStreamingName);
    AddMegabytes(t, s.peak);
    t.Add(" of ");
    AddMegabytes(t, s.limit);
    t.Add(" (%u%%) at ", Share(s.peak, s.limit));
    AddTime(t, s.peakTime);
    AddWord(t, FullnessOf(s.peak, s.limit), kStreamingKey);
    t.Add("\r\n");
  }
  if (full == 0) {
    t.Add("No pool was full.\r\n");
  } else {
    t.Add("Full at least once: ");
    uint32_t named = 0;
    for (uint32_t i = 0; i < kPoolCount && i < kMaxPools; ++i) {
      const PoolReading& r = gReadings[i];
      if (!gWatched[i].peakSeen || FullnessOf(r.peak, static_cast<uint32_t>(r.started)) != Fullness::Full) continue;
      t.Add("%s%s", named++ > 0 ? ", " : "", kPools[i].name);
    }
    t.Add(". A pool that reaches its count is, more often than not, what crashed the game or made "
          "people, cars or things vanish: raise the key its line names in [DYNAMIC LIMITS] of "
          "brevanth.ini (twice the peak is a good start).\r\n");
  }
  return t.length;
}

uint32_t FormatFullPools(char* out, uint32_t size) {
  Text t{out, size, 0};
  if (size > 0) out[0] = '\0';
  uint32_t full = 0;
  for (uint32_t i = 0; i < kPoolCount && i < kMaxPools; ++i) {
    const PoolReading& r = gReadings[i];
    // Looks at the latest sample, not the peak: a pool that was full and has emptied since is left
    // out here, though FormatPoolSection still names it.
    if (r.missing != PoolMissing::None || r.started <= 0 || r.used < static_cast<uint32_t>(r.started)) continue;
    t.Add("%s%s (%u of %d, raise %s)", full++ > 0 ? ", " : "", kPools[i].name, r.used, r.started,
          kPools[i].key);
  }
  if (full == 0) t.Add("none");
  return t.length;
}
