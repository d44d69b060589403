// The search behind the keys of "STATIC LIMITS" whose sites are too many to list: every position in
// a stretch of the game whose 32-bit word is one of a few given words. One pass over the game finds
// the sites of every word added; it runs at start-up over about 14 MB, so it reads the game as
// wide as the processor allows.
#pragma once
#include <cstdint>
#include <vector>

// How the search reads the game. kWords: two aligned words a turn, on any processor. kSsse3:
// thirty-two positions a turn, on processors that have SSSE3. kBest: the widest this processor has.
enum class SiteSearchWay : uint8_t { kBest, kWords, kSsse3 };

// True when this processor can search that way (kBest and kWords always).
bool SiteSearchWayAvailable(SiteSearchWay way);

// For the tests and the benchmark: every later search goes that way. False, and nothing changed,
// when this processor lacks it.
bool ForceSiteSearchWay(SiteSearchWay way);

class SiteSearch {
 public:
  SiteSearch();

  // The positions from lowest to highest whose word is `word` are added to sites, ascending.
  void Add(uint32_t word, uint32_t lowest, uint32_t highest, std::vector<uint32_t>* sites);

  bool Empty() const { return last_ == 0; }

  // The way Run takes: the forced one, else the widest this processor has.
  SiteSearchWay Way() const;

  // One pass over [lowest, highest] of every word added.
  void Run();

 private:
  struct WordSlot {
    uint32_t word;
    uint32_t lowest;
    uint32_t highest;
    std::vector<uint32_t>* sites;  // null: free slot
  };

  // Bytes 1, 2 or 3 of the words as nibble tables: a byte b is among them when
  // high[b >> 4] & low[b & 15] is not zero.
  struct NibbleTable {
    uint8_t high[16];
    uint8_t low[16];
  };

  void Words();
  uint32_t WideSsse3();
  void Consider(uint32_t at);

  std::vector<uint8_t> pairs_;
  std::vector<uint64_t> filter_;
  std::vector<WordSlot> slots_;
  bool first_[256] = {};   // bytes 1 of the words
  bool second_[256] = {};  // bytes 2 of the words
  bool third_[256] = {};   // bytes 3 of the words
  uint32_t begin_ = UINT32_MAX;
  uint32_t last_ = 0;
};
