// The site search of "STATIC LIMITS" (see site_search.h).
//
// Every word added goes into a small hash table and into a bit filter of full words; whatever way
// the game is read, a position becomes a candidate cheaply and then meets the filter, which turns
// away nearly all candidates with one bit; only the few that pass have their word looked up.
//
// The game's code holds many values near its arrays, which share the upper bytes of their
// address, so candidates are common; what matters is how fast the rest of the game is passed.
//  - Words: a 16-bit pair of game bytes is flagged when it is bytes 2 and 3 of some word, or
//    bytes 1 and 2 of one. Every word starts 2 or 1 bytes before an even address, so looking at
//    the two pairs of each aligned 32-bit word finds every site.
//  - Wide (SSSE3): thirty-two bytes a turn are matched against the words' bytes 1, 2 and 3, each
//    byte looked up in two 16-entry tables of its nibbles, whatever the number of values; a
//    position is a candidate when its bytes 1, 2 and 3 are each among the words'.
#include "limits/site_search.h"

#include <algorithm>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <tmmintrin.h>
#define SITE_SEARCH_WIDE 1
// The game's threads do not keep the stack aligned for SSE: these functions align their own.
#define SITE_SEARCH_TARGET(isa) __attribute__((target(isa), force_align_arg_pointer, noinline))
#else
#define SITE_SEARCH_WIDE 0
#endif

namespace {

constexpr uint8_t kUpperPair = 1;
constexpr uint8_t kMiddlePair = 2;
constexpr uint32_t kWordSlots = 512;        // a power of two well above the number of words
constexpr uint32_t kFilterBits = 1u << 16;  // 8 KiB: stays in the processor's nearest cache

SiteSearchWay gForced = SiteSearchWay::kBest;

uint32_t Hash(uint32_t word) { return (word * 0x9E3779B1u) >> 23; }
uint32_t FilterBit(uint32_t word) { return (word * 0x85EBCA6Bu) >> 16; }

uint32_t ReadWord(uint32_t address) {
  uint32_t word;
  std::memcpy(&word, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), 4);
  return word;
}

// The first aligned address from at (aligned) whose word holds a flagged pair; the first aligned
// address beyond last when none does. Two words a turn and nothing else in the loop, so that it
// keeps its values in registers.
__attribute__((noinline)) uint32_t NextFlagged(const uint8_t* pairs, uint32_t at, uint32_t last) {
  for (; at <= last && last - at >= 4; at += 8) {
    const uint32_t a = ReadWord(at);
    const uint32_t b = ReadWord(at + 4);
    if ((pairs[a & 0xFFFF] | pairs[a >> 16] | pairs[b & 0xFFFF] | pairs[b >> 16]) != 0) {
      return (pairs[a & 0xFFFF] | pairs[a >> 16]) != 0 ? at : at + 4;
    }
  }
  for (; at <= last; at += 4) {
    const uint32_t a = ReadWord(at);
    if ((pairs[a & 0xFFFF] | pairs[a >> 16]) != 0) break;
  }
  return at;
}

#if SITE_SEARCH_WIDE
bool HasSsse3() {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    return (d & bit_SSE2) != 0 && (c & bit_SSSE3) != 0;
  }();
  return has;
}
#endif

}  // namespace

bool SiteSearchWayAvailable(SiteSearchWay way) {
  switch (way) {
    case SiteSearchWay::kBest:
    case SiteSearchWay::kWords:
      return true;
    case SiteSearchWay::kSsse3:
#if SITE_SEARCH_WIDE
      return HasSsse3();
#else
      return false;
#endif
  }
  return false;
}

bool ForceSiteSearchWay(SiteSearchWay way) {
  if (!SiteSearchWayAvailable(way)) return false;
  gForced = way;
  return true;
}

SiteSearch::SiteSearch()
    : pairs_(0x10000, 0), filter_(kFilterBits / 64, 0), slots_(kWordSlots, WordSlot{0, 0, 0, nullptr}) {}

void SiteSearch::Add(uint32_t word, uint32_t lowest, uint32_t highest, std::vector<uint32_t>* sites) {
  if (lowest > highest || highest > UINT32_MAX - 16 || sites == nullptr) return;
  pairs_[word >> 16] |= kUpperPair;
  pairs_[(word >> 8) & 0xFFFF] |= kMiddlePair;
  first_[(word >> 8) & 0xFF] = true;
  second_[(word >> 16) & 0xFF] = true;
  third_[word >> 24] = true;
  const uint32_t bit = FilterBit(word);
  filter_[bit / 64] |= uint64_t{1} << (bit % 64);
  uint32_t slot = Hash(word);
  while (slots_[slot].sites != nullptr) slot = (slot + 1) & (kWordSlots - 1);
  slots_[slot] = {word, lowest, highest, sites};
  begin_ = std::min(begin_, lowest);
  last_ = std::max(last_, highest);
}

SiteSearchWay SiteSearch::Way() const {
  if (gForced != SiteSearchWay::kBest) return gForced;
  return SiteSearchWayAvailable(SiteSearchWay::kSsse3) ? SiteSearchWay::kSsse3 : SiteSearchWay::kWords;
}

void SiteSearch::Run() {
  if (Empty()) return;
  uint32_t next = last_ + 1;  // the first position not yet looked at
  switch (Way()) {
    case SiteSearchWay::kSsse3:
      next = WideSsse3();
      break;
    default:
      Words();
      break;
  }
  for (uint32_t p = next; p <= last_; ++p) Consider(p);
}

void SiteSearch::Words() {
  // Aligned words are read from the one holding begin + 1 while they end within last + 3; the
  // last few positions, whose pair lies beyond that, are looked at one by one.
  const uint8_t* const pairs = pairs_.data();
  const uint32_t last = last_;
  uint32_t at = (begin_ + 1) & ~3u;
  for (; (at = NextFlagged(pairs, at, last)) <= last; at += 4) {
    const uint32_t word = ReadWord(at);
    const uint8_t low = pairs[word & 0xFFFF];
    const uint8_t high = pairs[word >> 16];
    if (low & kUpperPair) Consider(at - 2);
    if (low & kMiddlePair) Consider(at - 1);
    if (high & kUpperPair) Consider(at);
    if (high & kMiddlePair) Consider(at + 1);
  }
  for (uint32_t p = at - 2; p <= last_; ++p) {
    const uint32_t pair = (p & 1) != 0 ? p + 1 : p + 2;
    if (pair >= at) Consider(p);
  }
}

#if SITE_SEARCH_WIDE
namespace {

// Each high nibble in use gets a bit of its own while there are eight or fewer; beyond that they
// share bits, which only lets a few more bytes through as candidates.
void FillNibbleTable(const bool (&set)[256], uint8_t (&high)[16], uint8_t (&low)[16]) {
  uint8_t bucket[16] = {};
  uint32_t used = 0;
  for (uint32_t h = 0; h < 16; ++h) {
    if (std::find(set + h * 16, set + h * 16 + 16, true) == set + h * 16 + 16) continue;
    bucket[h] = static_cast<uint8_t>(1u << (used < 8 ? used++ : h & 7));
  }
  for (uint32_t b = 0; b < 256; ++b) {
    if (set[b]) low[b & 15] |= bucket[b >> 4];
  }
  std::memcpy(high, bucket, 16);
}

__attribute__((target("ssse3"), always_inline)) inline __m128i Load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Bit i (of 32): byte i of the two sixteen-byte halves, given by their nibbles, is in the set
// whose nibble tables are high and low.
__attribute__((target("ssse3"), always_inline)) inline uint32_t Members(__m128i high, __m128i low, __m128i aHighs,
                                                                        __m128i aLows, __m128i bHighs, __m128i bLows) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i aHit = _mm_and_si128(_mm_shuffle_epi8(high, aHighs), _mm_shuffle_epi8(low, aLows));
  const __m128i bHit = _mm_and_si128(_mm_shuffle_epi8(high, bHighs), _mm_shuffle_epi8(low, bLows));
  const uint32_t aOut = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(aHit, zero)));
  const uint32_t bOut = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bHit, zero)));
  return ~(aOut | bOut << 16);
}

// Bit i (of 32): byte i of a and b, the two halves, is value (in every byte of it).
__attribute__((target("ssse3"), always_inline)) inline uint32_t Equal(__m128i value, __m128i a, __m128i b) {
  const uint32_t aIn = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, value)));
  const uint32_t bIn = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, value)));
  return aIn | bIn << 16;
}

}  // namespace

// Thirty-two bytes a turn: the bytes at q hold byte 3 of the positions q - 3 to q + 28. Bit i of
// `third` says byte q + i is among the words' bytes 3, of `second` among their bytes 2, of `first`
// among their bytes 1; position q - 3 + i is a candidate when bit i of third, bit i - 1 of second
// and bit i - 2 of first are set (the top bits of the turn before carry over). The turns stop
// before a byte beyond last + 3 would be read; returns the first position they did not look at.
SITE_SEARCH_TARGET("ssse3") uint32_t SiteSearch::WideSsse3() {
  NibbleTable tables[3] = {};
  FillNibbleTable(first_, tables[0].high, tables[0].low);
  FillNibbleTable(second_, tables[1].high, tables[1].low);
  FillNibbleTable(third_, tables[2].high, tables[2].low);
  const __m128i firstHigh = Load(tables[0].high), firstLow = Load(tables[0].low);
  const __m128i secondHigh = Load(tables[1].high), secondLow = Load(tables[1].low);
  const __m128i thirdHigh = Load(tables[2].high), thirdLow = Load(tables[2].low);
  // With one value for byte 3 (every address below 16 MiB has 0 there), byte 3 is compared with it.
  const bool oneThird = std::count(third_, third_ + 256, true) == 1;
  const __m128i thirdValue = _mm_set1_epi8(static_cast<char>(std::find(third_, third_ + 256, true) - third_));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  uint32_t q = begin_ + 3;
  const uint8_t before1 = *reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(begin_ + 1));
  const uint8_t before2 = *reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(begin_ + 2));
  uint32_t carry2 = second_[before2] ? 1u : 0u;
  uint32_t carry1 = (first_[before1] ? 1u : 0u) | (first_[before2] ? 2u : 0u);
  for (; last_ + 4 - q >= 32; q += 32) {
    const __m128i a = Load(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(q)));
    const __m128i b = Load(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(q + 16)));
    const __m128i aHighs = _mm_and_si128(_mm_srli_epi16(a, 4), nibble), aLows = _mm_and_si128(a, nibble);
    const __m128i bHighs = _mm_and_si128(_mm_srli_epi16(b, 4), nibble), bLows = _mm_and_si128(b, nibble);
    const uint32_t first = Members(firstHigh, firstLow, aHighs, aLows, bHighs, bLows);
    const uint32_t second = Members(secondHigh, secondLow, aHighs, aLows, bHighs, bLows);
    const uint32_t third = oneThird ? Equal(thirdValue, a, b) : Members(thirdHigh, thirdLow, aHighs, aLows, bHighs, bLows);
    uint32_t candidates = third & (second << 1 | carry2) & (first << 2 | carry1);
    carry2 = second >> 31;
    carry1 = first >> 30;
    for (; candidates != 0; candidates &= candidates - 1) {
      Consider(q - 3 + static_cast<uint32_t>(__builtin_ctz(candidates)));
    }
  }
  return q - 3;
}
#else
uint32_t SiteSearch::WideSsse3() { return begin_; }
#endif

// A position that looked right: a site of each word added that is its word and whose stretch
// holds it (two rows may give the same word: arrays a few bytes apart).
void SiteSearch::Consider(uint32_t at) {
  if (at < begin_ || at > last_) return;
  const uint32_t word = ReadWord(at);
  const uint32_t bit = FilterBit(word);
  if ((filter_[bit / 64] >> (bit % 64) & 1) == 0) return;
  for (uint32_t slot = Hash(word); slots_[slot].sites != nullptr; slot = (slot + 1) & (kWordSlots - 1)) {
    const WordSlot& s = slots_[slot];
    if (s.word == word && at >= s.lowest && at <= s.highest) s.sites->push_back(at);
  }
}
