// How full the game's pools get. The game keeps its peds, vehicles, buildings and the rest in pools
// it creates at start-up with the counts that "DYNAMIC LIMITS" writes at the push sites. From the
// first frame on the proxy samples how many slots of each are in use, and the streaming memory in
// use, and keeps each one's peak and when it was reached; brevanth.log gets the peaks when the
// game ends or crashes, so a player can see which limit to raise.
//
// The globals below are what the game is known to keep, not facts: a pool counts only when its
// global points at readable memory whose record has the slot count the game was started with (read
// back from the push site) and whose byte map is readable for that many bytes. Anything else is
// "not found", and nothing more is read there.
#pragma once

#include <cstdint>

// A pool's record in the game: 20 bytes.
struct GamePoolRecord {
  uint32_t objects;    // its objects
  uint32_t byteMap;    // one byte per slot; the slot is free when the byte's top bit is set
  int32_t count;       // slots
  int32_t lastIndex;   // the last slot handed out
  uint8_t ownsMemory;
  uint8_t padding[3];
};
static_assert(sizeof(GamePoolRecord) == 20, "the game's pool record is 20 bytes");
constexpr uint8_t kFreeSlotBit = 0x80;

// One pool the proxy watches.
struct PoolRow {
  const char* name;    // as the log names it
  const char* key;     // the key of "DYNAMIC LIMITS" that sets its count
  uint32_t global;     // the game's variable that points at the pool's record
  uint32_t site;       // which of the key's push sites pushes its count (0: the first)
};
extern const PoolRow kPools[];
extern const uint32_t kPoolCount;

// Streaming memory: the bytes in use, and the limit "Streaming Memory" writes.
constexpr uint32_t kStreamingInUse = 0x8E4CB4;
constexpr uint32_t kStreamingLimit = 0x8A5A80;
constexpr char kStreamingName[] = "Streaming memory";
constexpr char kStreamingKey[] = "Streaming Memory";

// Milliseconds between two samples taken on frames.
constexpr uint32_t kPoolSampleInterval = 200;

// The push site whose operand is the pool's count; 0 when the key has none on every build.
uint32_t PoolPushSite(const PoolRow& row);

// Why a pool is not watched.
enum class PoolMissing : uint8_t {
  None,          // found
  NotSampled,    // no sample was taken
  NoPushSite,    // no push site is known for its count
  NotAPush,      // the push site holds no push
  NoCount,       // the game was started with no slots
  NoRecord,      // the global does not point at a readable record
  CountDiffers,  // the record's slot count is not the one the game was started with
  NoByteMap,     // the byte map is not readable for that many slots
};

struct PoolReading {
  PoolMissing missing;
  uint32_t global;     // what the global held at the last check
  int32_t started;     // the count read back from the push site
  int32_t recorded;    // the record's slot count (CountDiffers)
  uint32_t used;       // slots in use at the last sample
  uint32_t peak;       // most slots in use at once
  uint32_t peakTime;   // milliseconds from the first sample to the first time the peak was seen
};

struct StreamingReading {
  bool found;
  uint32_t used, limit, peak, peakTime;
};

// Forgets every sample: the next one is the first.
void ResetPoolWatch();
// On a frame: the first call samples and starts the clock (now: milliseconds of a steady clock);
// later calls sample when kPoolSampleInterval has passed since the last sample.
void WatchPoolsOnFrame(uint32_t now);
// Samples at once.
void SamplePools(uint32_t now);
// Samples at once with every pool's claims checked afresh before anything of it is read, as on the
// pool's first sample: for a game that has just crashed.
void SamplePoolsAtCrash(uint32_t now);
// Whether any sample was taken.
bool PoolWatchStarted();

const PoolReading& PoolReadingOf(uint32_t index);
const StreamingReading& StreamingReadingNow();

// Slots in use in a byte map of count bytes.
uint32_t UsedSlots(const uint8_t* byteMap, uint32_t count);

// Room enough for the section below.
constexpr uint32_t kPoolSectionSize = 4096;

// The log's section of the peaks: one line per pool and one for the streaming memory, each ending
// "\r\n", then a closing sentence in plain words. A pool seen before that the sample at a crash
// could not read says so in its line, with the peak seen before. Written into out (size bytes,
// always ended with a zero; cut when it does not fit). Allocates nothing. Returns the length.
uint32_t FormatPoolSection(char* out, uint32_t size);
// The pools full at the last sample, by name and separated by ", "; "none" when none is. Allocates
// nothing. Returns the length.
uint32_t FormatFullPools(char* out, uint32_t size);
