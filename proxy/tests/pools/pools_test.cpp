// The pools' use against the game image at its real addresses: which records count, the slots in
// use and their peaks, the sampling on frames, and the log's section.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "game_image.h"
#include "pools/pools.h"

namespace {

// Where the tests plant the push instruction that carries each pool's starting count. PoolTable
// checks these three against PoolPushSite, so a wrong address fails there first.
constexpr uint32_t kPedsSite = 0x550FF1;
constexpr uint32_t kPedIntelligenceSite = 0x551282;
constexpr uint32_t kVehiclesSite = 0x551029;
// Room in the game image for records and byte maps the tests plant.
constexpr uint32_t kPlace = 0x1400000;

// Linear search by name. An unknown name marks the test failed but still returns 0, so the test
// runs on with the first pool's entry.
uint32_t IndexOf(const char* name) {
  for (uint32_t i = 0; i < kPoolCount; ++i)
    if (std::string(kPools[i].name) == name) return i;
  ADD_FAILURE() << "no pool " << name;
  return 0;
}

// Writes the value lowest byte first, as the game's x86 code and data hold it: 0x10 becomes 10 00
// 00 00.
void WriteWord(uint32_t address, uint32_t value) {
  testground::Write(address, {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
}

// Plants a push imm32: opcode 0x68, then the count in the four bytes after it. 140 gives 68 8C 00
// 00 00. Counts in the short form, 0x6A and one signed byte, are written by hand in the tests.
void Push32(uint32_t site, int32_t count) {
  testground::Write(site, {0x68});
  WriteWord(site + 1, static_cast<uint32_t>(count));
}

class Pools : public ::testing::Test {
 protected:
  // The watch keeps its readings and peaks outside the fixture, so they must be reset here or one
  // test's peaks would show in the next. The image has to be there before it is filled, hence the
  // assertion.
  void SetUp() override {
    ASSERT_TRUE(testground::PrepareGameImage());
    testground::FillGame(0);
    ResetPoolWatch();
    next_ = kPlace;
  }
  void TearDown() override {
    for (void* p : mapped_) munmap(p, 2 * kPage);
  }

  // A record at the next free place with a byte map of count bytes, used slots in use; the pool's
  // global points at it. Returns the byte map's address.
  uint32_t Plant(const char* name, int32_t count, uint32_t used) {
    const uint32_t record = next_;
    const uint32_t map = record + 32;
    // Rounds up to the next multiple of 64 so that plants never overlap. With 140 slots at
    // 0x1400000 the map starts at 0x1400020 and ends at 0x14000AC, and the next record goes to
    // 0x14000C0.
    next_ = (map + static_cast<uint32_t>(count) + 63) & ~63u;
    GamePoolRecord r{};
    r.objects = 0x1300000;
    r.byteMap = map;
    r.count = count;
    r.lastIndex = -1;
    r.ownsMemory = 1;
    std::memcpy(testground::At(record), &r, sizeof r);
    SetUse(map, static_cast<uint32_t>(count), used);
    WriteWord(kPools[IndexOf(name)].global, record);
    return map;
  }

  // The first used slots in use, the rest free (free bytes hold other bits too, as the game's do).
  static void SetUse(uint32_t map, uint32_t count, uint32_t used) {
    // Only the top bit differs between the two values: 0x05 counts as used, 0x85 as free. A count
    // that tested for zero bytes would get both wrong.
    for (uint32_t i = 0; i < count; ++i) *testground::At(map + i) = i < used ? 0x05 : 0x85;
  }

  // Two pages at a 32-bit address, the second unreadable.
  static constexpr uint32_t kPage = 4096;
  // Returns the start of the unreadable page, so callers subtract to place data that runs into it:
  // 200 bytes before it leaves exactly 200 readable. Mapping both pages in one call is what makes
  // them adjacent.
  uint8_t* EdgeOfReadable() {
    void* p = mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    mapped_.push_back(p);
    mprotect(static_cast<uint8_t*>(p) + kPage, kPage, PROT_NONE);
    return static_cast<uint8_t*>(p) + kPage;
  }

  // Also checks on each use that the returned length leaves out the terminator.
  static std::string Section() {
    char text[8192];
    const uint32_t length = FormatPoolSection(text, sizeof text);
    EXPECT_EQ(length, std::strlen(text));
    return text;
  }

  // Finds a pool's line by its two-space indent, name and colon, and returns it without the indent
  // and the line end. A missing line gives "(no line)", so the comparison fails with readable
  // text.
  static std::string LineOf(const std::string& section, const std::string& name) {
    const size_t at = section.find("  " + name + ": ");
    if (at == std::string::npos) return "(no line)";
    return section.substr(at + 2, section.find("\r\n", at) - at - 2);
  }

  // Next free address for a record. Tests that plant records by hand must move it on themselves,
  // by 64 to keep the alignment.
  uint32_t next_ = kPlace;
  std::vector<void*> mapped_;
};

// A site of 0 stands for a pool whose count has no known push, which sampling later reports as
// NoPushSite.
TEST(PoolTable, CountsComeFromTheKeysPushSites) {
  const std::pair<const char*, uint32_t> sites[] = {
      {"Peds", kPedsSite}, {"Ped intelligence", kPedIntelligenceSite}, {"Vehicles", kVehiclesSite},
      {"PtrNode Singles", 0x550F45}, {"Ped Attractors", 0x5512BB}, {"Patrol Routes", 0},
      {"Node Routes", 0}};
  for (auto [name, site] : sites) EXPECT_EQ(PoolPushSite(kPools[IndexOf(name)]), site) << name;
  EXPECT_EQ(kPoolCount, 17u);
}

TEST(UsedSlotsCount, AgreesWithCountingByteByByte) {
  std::vector<uint8_t> map(5000);
  uint32_t seed = 7;
  // A fixed seed gives the same bytes on every run, so a failure can be repeated. The byte is
  // taken from bits 16 to 23 because the low bits of such a generator repeat after short periods.
  for (uint8_t& b : map) {
    seed = seed * 1103515245 + 12345;
    b = static_cast<uint8_t>(seed >> 16);
  }
  // Every length up to 9 from every alignment, and long runs past the point where lanes are summed.
  for (uint32_t from = 0; from < 4; ++from) {
    // 1020 is 4 times 255, the most that four byte-wide counters can hold together, so the lengths
    // on both sides of it would show an overflow. The longest run, 4990 from offset 3, still ends
    // inside the 5000 bytes.
    for (uint32_t count : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 1019u, 1020u, 1021u, 4096u, 4990u}) {
      uint32_t used = 0;
      for (uint32_t i = 0; i < count; ++i) used += map[from + i] < 0x80;
      EXPECT_EQ(UsedSlots(map.data() + from, count), used) << from << " " << count;
    }
  }
  // Random bytes are used only about half the time. A map with every slot used pushes the counters
  // to their limit.
  std::vector<uint8_t> allFree(3000, 0xFF), allUsed(3000, 0x7F);
  EXPECT_EQ(UsedSlots(allFree.data(), 3000), 0u);
  EXPECT_EQ(UsedSlots(allUsed.data(), 3000), 3000u);
}

// Each pool is set up to fail at a different check, beside two that pass, so one sample covers the
// reasons in the table below.
TEST_F(Pools, ARecordCountsOnlyWhenEveryClaimChecksOut) {
  Push32(kPedsSite, 140);
  Push32(kPedIntelligenceSite, 140);
  // The short push: 110 fits in a signed byte and must be read as well as the long form.
  testground::Write(kVehiclesSite, {0x6A, 110});
  Push32(0x55105E, 13000);  // Buildings
  Push32(0x551096, 350);    // Objects
  Push32(0x5510CE, 2500);   // Dummys
  Push32(0x550F45, 1000);   // PtrNode Singles
  testground::Write(0x5511AE, {0x6A, 0x80});  // Point Routes: -128 slots
  Plant("Peds", 140, 35);
  Plant("Vehicles", 110, 12);
  // The record says 120 slots, the game pushed 13000; its byte map would not be readable for
  // 13000 bytes either, and is not read.
  const uint32_t shortMap = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(EdgeOfReadable()) - 200);
  // The 120 slots this record claims would fit in the 200 readable bytes, so only the mismatch
  // with 13000 can reject it.
  WriteWord(kPools[IndexOf("Buildings")].global, next_);
  GamePoolRecord differs{0, shortMap, 120, 0, 1, {}};
  std::memcpy(testground::At(next_), &differs, sizeof differs);
  next_ += 64;
  // The right count, but a byte map that ends 200 bytes in.
  GamePoolRecord cut{0, shortMap, 350, 0, 1, {}};
  std::memcpy(testground::At(next_), &cut, sizeof cut);
  WriteWord(kPools[IndexOf("Objects")].global, next_);
  next_ += 64;
  WriteWord(kPools[IndexOf("Dummys")].global, 0x10);           // points at nothing
  WriteWord(kPools[IndexOf("PtrNode Singles")].global, shortMap + 190);  // a record cut by the edge
  testground::Write(0x550FB9, {0x90, 0x90});                  // EntryInfoNodes: no push there

  SamplePools(1000);
  struct Case {
    const char* name;
    PoolMissing missing;
    uint32_t used;
  };
  const Case cases[] = {
      {"Peds", PoolMissing::None, 35},
      {"Vehicles", PoolMissing::None, 12},
      {"Buildings", PoolMissing::CountDiffers, 0},
      {"Objects", PoolMissing::NoByteMap, 0},
      {"Dummys", PoolMissing::NoRecord, 0},
      {"PtrNode Singles", PoolMissing::NoRecord, 0},
      {"EntryInfoNodes", PoolMissing::NotAPush, 0},
      {"Point Routes", PoolMissing::NoCount, 0},
      {"Patrol Routes", PoolMissing::NoPushSite, 0},
      {"Ped intelligence", PoolMissing::NoRecord, 0},  // its global holds 0: not created yet
  };
  for (const Case& c : cases) {
    const PoolReading& r = PoolReadingOf(IndexOf(c.name));
    EXPECT_EQ(r.missing, c.missing) << c.name;
    EXPECT_EQ(r.used, c.used) << c.name;
  }
  // recorded comes from the pool's record, started from the operand of the game's push.
  EXPECT_EQ(PoolReadingOf(IndexOf("Buildings")).recorded, 120);
  EXPECT_EQ(PoolReadingOf(IndexOf("Buildings")).started, 13000);

  const std::string section = Section();
  EXPECT_EQ(LineOf(section, "Buildings"),
            "Buildings: not found (the record at 0x" +
                [&] { char h[9]; std::snprintf(h, sizeof h, "%08X", PoolReadingOf(IndexOf("Buildings")).global); return std::string(h); }() +
                " has 120 slots, not the 13000 the game was started with)");
  EXPECT_EQ(LineOf(section, "Dummys"), "Dummys: not found (0xB744A0 held 0x00000010, not the address of a pool)");
  EXPECT_EQ(LineOf(section, "EntryInfoNodes"), "EntryInfoNodes: not found (the game has no push of its count at 0x550FB9)");
  EXPECT_EQ(LineOf(section, "Patrol Routes"), "Patrol Routes: not found (no push of its count is known on this build)");
  EXPECT_EQ(LineOf(section, "Point Routes"), "Point Routes: not found (the game was started with -128 slots)");
  EXPECT_EQ(LineOf(section, "Peds"), "Peds: 35 of 140 (25%) at 0:00:00");
}

// Time counts from the first sample, even one that finds no pool, so the peak found at 5000 reads
// as 0:00:05.
TEST_F(Pools, APoolCreatedLaterIsFoundThenAndAChangedRecordIsCheckedAgain) {
  Push32(kPedsSite, 140);
  SamplePools(0);
  EXPECT_EQ(PoolReadingOf(IndexOf("Peds")).missing, PoolMissing::NoRecord);
  const uint32_t map = Plant("Peds", 140, 20);
  SamplePools(5000);
  EXPECT_EQ(PoolReadingOf(IndexOf("Peds")).missing, PoolMissing::None);
  EXPECT_EQ(PoolReadingOf(IndexOf("Peds")).peak, 20u);
  EXPECT_EQ(PoolReadingOf(IndexOf("Peds")).peakTime, 5000u);
  // The record's count changes under the proxy: checked again, no longer counted, the peak kept.
  GamePoolRecord* record = reinterpret_cast<GamePoolRecord*>(testground::At(map - 32));
  record->count = 99;
  // All 140 slots are now in use. Were the map still counted, the peak would rise from 20 to 140.
  SetUse(map, 140, 140);
  SamplePools(6000);
  EXPECT_EQ(PoolReadingOf(IndexOf("Peds")).missing, PoolMissing::CountDiffers);
  EXPECT_EQ(PoolReadingOf(IndexOf("Peds")).peak, 20u);
  EXPECT_EQ(LineOf(Section(), "Peds"), "Peds: 20 of 140 (14%) at 0:00:05");
}

// At a crash the game may have freed a record or byte map that checked out a frame ago: the
// sample taken then checks every claim afresh and reads nothing that is gone.
TEST_F(Pools, TheSampleAtACrashReadsNoRecordOrByteMapThatIsGone) {
  Push32(kPedsSite, 100);
  testground::Write(kVehiclesSite, {0x6A, 50});
  Plant("Vehicles", 50, 50);
  // The Peds record and its byte map in a page that the game gives back after the first frame.
  uint8_t* page = EdgeOfReadable() - kPage;
  const uint32_t record = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page));
  GamePoolRecord r{0, record + 32, 100, -1, 1, {}};
  std::memcpy(page, &r, sizeof r);
  SetUse(record + 32, 100, 100);
  WriteWord(kPools[IndexOf("Peds")].global, record);
  SamplePools(0);
  ASSERT_EQ(PoolReadingOf(IndexOf("Peds")).missing, PoolMissing::None);
  ASSERT_EQ(PoolReadingOf(IndexOf("Peds")).used, 100u);

  ASSERT_EQ(mprotect(page, kPage, PROT_NONE), 0);
  SamplePoolsAtCrash(1000);  // a sample on a frame would read the record here and fault
  EXPECT_EQ(PoolReadingOf(IndexOf("Peds")).missing, PoolMissing::NoRecord);
  EXPECT_EQ(PoolReadingOf(IndexOf("Peds")).peak, 100u) << "the peak seen before stays";
  EXPECT_EQ(PoolReadingOf(IndexOf("Vehicles")).missing, PoolMissing::None);
  char full[256];
  FormatFullPools(full, sizeof full);
  EXPECT_STREQ(full, "Vehicles (50 of 50, raise Vehicles)");
  // The log tells the figures of before from those of the crash; a pool read then keeps its line,
  // and one never found is not found.
  std::string section = Section();
  EXPECT_EQ(LineOf(section, "Peds"), "Peds: could not be read at the crash (peak 100 of 100 at 0:00:00) - full: raise Peds");
  EXPECT_EQ(LineOf(section, "Vehicles"), "Vehicles: 50 of 50 (100%) at 0:00:00 - full: raise Vehicles");
  EXPECT_EQ(LineOf(section, "Buildings").rfind("Buildings: not found (", 0), 0u) << section;
  EXPECT_NE(section.find("\r\nFull at least once: Peds, Vehicles. "), std::string::npos) << section;

  // Readable again at a later look: its line is as before.
  ASSERT_EQ(mprotect(page, kPage, PROT_READ | PROT_WRITE), 0);
  SamplePoolsAtCrash(2000);
  ASSERT_EQ(PoolReadingOf(IndexOf("Peds")).missing, PoolMissing::None);
  EXPECT_EQ(LineOf(Section(), "Peds"), "Peds: 100 of 100 (100%) at 0:00:00 - full: raise Peds");
  // A byte map given back while its record stays.
  reinterpret_cast<GamePoolRecord*>(page)->byteMap = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page + kPage));
  SamplePoolsAtCrash(3000);
  EXPECT_EQ(PoolReadingOf(IndexOf("Peds")).missing, PoolMissing::NoByteMap);
  EXPECT_EQ(LineOf(Section(), "Peds"), "Peds: could not be read at the crash (peak 100 of 100 at 0:00:00) - full: raise Peds");
}

// A pool that could not be read at the crash, its peak far from its count: the line the player
// reads has no share of the count in it, as if it were a figure of the crash.
TEST_F(Pools, APoolUnreadAtTheCrashShowsItsPeakOfBefore) {
  testground::Write(kVehiclesSite, {0x6A, 110});
  const uint32_t map = Plant("Vehicles", 110, 60);
  SamplePools(0);
  SetUse(map, 110, 20);
  SamplePools(kPoolSampleInterval);
  WriteWord(kPools[IndexOf("Vehicles")].global, 0);  // the game dropped it
  SamplePools(2 * kPoolSampleInterval);  // on a frame: the peak stays, the line as before
  EXPECT_EQ(LineOf(Section(), "Vehicles"), "Vehicles: 60 of 110 (54%) at 0:00:00");
  SamplePoolsAtCrash(3 * kPoolSampleInterval);
  const std::string section = Section();
  EXPECT_EQ(LineOf(section, "Vehicles"), "Vehicles: could not be read at the crash (peak 60 of 110 at 0:00:00)");
  EXPECT_NE(section.find("\r\nNo pool was full.\r\n"), std::string::npos) << section;
}

TEST_F(Pools, PeaksKeepTheirFirstTimeAndFramesSampleAFewTimesASecond) {
  Push32(kPedsSite, 100);
  const uint32_t map = Plant("Peds", 100, 10);
  WatchPoolsOnFrame(70000);  // the first frame samples and starts the clock
  SetUse(map, 100, 60);
  WatchPoolsOnFrame(70000 + kPoolSampleInterval - 1);  // too soon
  EXPECT_EQ(PoolReadingOf(IndexOf("Peds")).peak, 10u);
  WatchPoolsOnFrame(70000 + kPoolSampleInterval);
  EXPECT_EQ(PoolReadingOf(IndexOf("Peds")).peak, 60u);
  // The peak's time is relative to the first frame at 70000, not the raw clock value.
  EXPECT_EQ(PoolReadingOf(IndexOf("Peds")).peakTime, kPoolSampleInterval);
  SetUse(map, 100, 30);
  SamplePools(70000 + 3723000);
  SetUse(map, 100, 60);
  SamplePools(70000 + 3724000);  // the same peak again: its first time stays
  EXPECT_EQ(PoolReadingOf(IndexOf("Peds")).used, 60u);
  EXPECT_EQ(PoolReadingOf(IndexOf("Peds")).peakTime, kPoolSampleInterval);
  SetUse(map, 100, 61);
  // SamplePools ignores the interval and samples at once. 3725000 ms is 1 hour, 2 minutes and 5
  // seconds.
  SamplePools(70000 + 3725000);
  EXPECT_EQ(LineOf(Section(), "Peds"), "Peds: 61 of 100 (61%) at 1:02:05");
}

TEST_F(Pools, TheSectionSaysWhichPoolToRaise) {
  struct Case {
    const char* name;
    uint32_t site;
    int32_t count;
    uint32_t peak;
    const char* line;
  };
  // Percentages round down, so 899 of 1000 is 89% and stays below the 90% mark for "nearly full",
  // while 999 is still not full. Ped intelligence names Peds as the key to raise.
  const Case cases[] = {
      {"Peds", kPedsSite, 140, 140, "Peds: 140 of 140 (100%) at 0:00:00 - full: raise Peds"},
      {"Ped intelligence", kPedIntelligenceSite, 140, 140,
       "Ped intelligence: 140 of 140 (100%) at 0:00:00 - full: raise Peds"},
      {"Buildings", 0x55105E, 1000, 900, "Buildings: 900 of 1000 (90%) at 0:00:00 - nearly full"},
      {"Objects", 0x551096, 1000, 899, "Objects: 899 of 1000 (89%) at 0:00:00"},
      {"Dummys", 0x5510CE, 1000, 999, "Dummys: 999 of 1000 (99%) at 0:00:00 - nearly full"},
      {"Tasks", 0x55113E, 500, 0, "Tasks: 0 of 500 (0%) at 0:00:00"},
  };
  for (const Case& c : cases) {
    Push32(c.site, c.count);
    Plant(c.name, c.count, c.peak);
  }
  WriteWord(kStreamingLimit, 50u << 20);
  WriteWord(kStreamingInUse, 46u << 20);
  SamplePools(0);
  const std::string section = Section();
  for (const Case& c : cases) EXPECT_EQ(LineOf(section, c.name), c.line);
  EXPECT_EQ(LineOf(section, kStreamingName), "Streaming memory: 46.0 MB of 50.0 MB (92%) at 0:00:00 - nearly full");
  EXPECT_EQ(section.rfind("Pool use in this game", 0), 0u);
  EXPECT_NE(section.find("\r\nFull at least once: Peds, Ped intelligence. A pool that reaches its count "
                         "is, more often than not, what crashed the game"),
            std::string::npos)
      << section;
  char full[256];
  FormatFullPools(full, sizeof full);
  EXPECT_STREQ(full, "Peds (140 of 140, raise Peds), Ped intelligence (140 of 140, raise Peds)");

  // The reading's global is the record's address, and Plant put the byte map 32 bytes after it.
  SetUse(PoolReadingOf(IndexOf("Peds")).global + 32, 140, 139);
  SetUse(PoolReadingOf(IndexOf("Ped intelligence")).global + 32, 140, 139);
  WriteWord(kStreamingInUse, 51u << 20);
  SamplePools(1000);
  // This list goes by the use in the latest sample, not by peaks: 139 of 140 empties it although
  // both pools were full before. Streaming memory over its limit does not appear in it either.
  FormatFullPools(full, sizeof full);
  EXPECT_STREQ(full, "none");
  EXPECT_EQ(LineOf(Section(), kStreamingName),
            "Streaming memory: 51.0 MB of 50.0 MB (102%) at 0:00:01 - full: raise Streaming Memory");
}

TEST_F(Pools, NoPoolFullIsSaidAndATextTooSmallIsCutAndEnded) {
  Push32(kPedsSite, 140);
  Plant("Peds", 140, 3);
  SamplePools(0);
  const std::string section = Section();
  EXPECT_NE(section.find("\r\nNo pool was full.\r\n"), std::string::npos) << section;
  char small[40];
  // Filled with x so that the zero at the end can only come from the formatter. The return value
  // is the 39 characters written, not the length the whole section needs.
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(FormatPoolSection(small, sizeof small), sizeof small - 1);
  EXPECT_EQ(small[sizeof small - 1], '\0');
  EXPECT_EQ(std::string(small), section.substr(0, sizeof small - 1));
}

TEST_F(Pools, BeforeAnyFrameNothingIsSampled) {
  EXPECT_FALSE(PoolWatchStarted());
  EXPECT_EQ(PoolReadingOf(0).missing, PoolMissing::NotSampled);
  // The very first frame samples whatever its time, with no interval to wait for.
  WatchPoolsOnFrame(5);
  EXPECT_TRUE(PoolWatchStarted());
}

}  // namespace
