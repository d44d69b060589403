// Name patterns, the layout summary and the directory check, on made archives and on real ones
// written by other tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "Inspect.h"
#include "Pattern.h"
#include "TestSupport.h"

using namespace imgtest;
using img::Problem;

namespace {

// The pattern has to cover the whole name, not just its beginning, so "exact.dff" against
// "exact.dfff" is a row with matches false.
struct PatternCase {
  const char* pattern;
  const char* name;
  bool matches;
};

// A star may stand for nothing, while a question mark needs exactly one character, so "*?" does
// not fit an empty name. The bytes C4 and E4 differ by 0x20, just as "A" and "a" do, so folding
// case by that bit alone would fail the row. In the last row a matcher that tried every way of
// sharing the letters among the six stars would take far too long to find that there is no "b".
TEST(Pattern, StarsQuestionMarksAndCase) {
  const PatternCase cases[] = {
      {"*", "", true},
      {"*", "a.dff", true},
      {"", "", true},
      {"", "a", false},
      {"*.dff", "CAR.DFF", true},
      {"*.DFF", "car.dff", true},
      {"*.dff", "car.txd", false},
      {"*.dff", "a.dff.bak", false},
      {"*.dff", ".dff", true},
      {"?.dff", "a.dff", true},
      {"?.dff", "ab.dff", false},
      {"?.dff", ".dff", false},
      {"??", "a", false},
      {"road*.ipl", "ROAD12.IPL", true},
      {"road*.ipl", "roads.ipl.txt", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"a*b", "abab", true},
      {"**", "x", true},
      {"*?", "", false},
      {"a?c", "abc", true},
      {"exact.dff", "exact.dff", true},
      {"exact.dff", "exact.dfff", false},
      {"\xC4*", "\xE4x", false},  // only ASCII letters fold
      {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const PatternCase& c : cases) {
    EXPECT_EQ(img::MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
  }
}

// The expected order is that of the records: sorting the result by name would put a.dff before
// b.DFF and fail.
TEST(Inspect, MatchingEntriesKeepDirectoryOrder) {
  ScratchDir dir;
  WriteFile(dir / "a.img", MakeVersion2({{"b.DFF", 1, 1}, {"a.txd", 2, 1}, {"a.dff", 3, 1}}));
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "a.img"));
  std::vector<std::string> names;
  for (auto e : img::MatchingEntries(a, "*.dff")) names.push_back(e->name);
  EXPECT_EQ(names, (std::vector<std::string>{"b.DFF", "a.dff"}));
  EXPECT_TRUE(img::MatchingEntries(a, "*.col").empty());
}

// In the first layout sector 0 holds the directory and is not counted. Free are sectors 1-2, 5,
// 7-9 and 11-12, which makes 8, and the largest hole is the 3 sectors from 7. The room between the
// last entry and the end of the file counts as a hole too.
TEST(Inspect, SummaryCountsHolesInsideTheFile) {
  struct Layout {
    const char* what;
    std::vector<Rec> recs;
    std::uint64_t sectors;       // file length
    std::uint64_t unused;        // sectors
    std::uint64_t largest;       // sectors
    // Zero when there is no hole, as in the packed layout.
    std::uint64_t largestAt;     // sector
  };
  const Layout layouts[] = {
      {"holes before, between and after", {{"a.dff", 3, 2}, {"b.dff", 6, 1}, {"c.dff", 10, 1}}, 13, 2 + 1 + 3 + 2, 3, 7},
      {"packed", {{"a.dff", 1, 2}, {"b.dff", 3, 1}}, 4, 0, 0, 0},
      {"overlapping entries count once", {{"a.dff", 1, 4}, {"b.dff", 2, 1}}, 8, 3, 3, 5},
      {"an entry past the end covers the rest", {{"a.dff", 2, 40}}, 6, 1, 1, 1},
      {"zero-size entries take no room", {{"a.dff", 1, 0}, {"b.dff", 3, 1}}, 4, 2, 2, 1},
      {"no entries", {}, 3, 2, 2, 1},
  };
  for (const Layout& l : layouts) {
    ScratchDir dir;
    WriteFile(dir / "a.img", MakeVersion2(l.recs, l.sectors * 2048));
    img::ImgArchive a;
    ASSERT_TRUE(a.Open(dir / "a.img")) << l.what;
    const img::ArchiveSummary s = img::Summarize(a);
    EXPECT_EQ(s.version, 2u) << l.what;
    EXPECT_EQ(s.entries, l.recs.size()) << l.what;
    EXPECT_EQ(s.fileSize, l.sectors * 2048) << l.what;
    // With three entries this is 8 + 96 + 32 = 136 bytes, well inside the first sector, so the
    // data can start at 2048 in each of these layouts.
    EXPECT_EQ(s.headerSize, 8 + 32 * l.recs.size() + 32) << l.what;
    EXPECT_EQ(s.dataStart, 2048u) << l.what;
    EXPECT_EQ(s.unusedBytes, l.unused * 2048) << l.what;
    EXPECT_EQ(s.largestHoleBytes, l.largest * 2048) << l.what;
    EXPECT_EQ(s.largestHoleAt, l.largestAt * 2048) << l.what;
  }
}

// The records are out of sector order, so the holes show only once the entries are taken by
// position: sectors 2-3, 6-8 and 12-13, 7 in all. The two counts are compared with each other, not
// with that number.
TEST(Inspect, SummaryOfAnOrdinaryArchiveAgreesWithTheUnusedSpaceCount) {
  ScratchDir dir;
  WriteFile(dir / "a.img", MakeVersion2({{"a.dff", 4, 2}, {"b.dff", 1, 1}, {"c.dff", 9, 3}}, 14 * 2048));
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "a.img"));
  EXPECT_EQ(img::Summarize(a).unusedBytes, a.GetUnusedSpace());
}

// Kind and entry position of each problem, in the order reported.
std::vector<std::pair<Problem::Kind, std::size_t>> KindsAndEntries(const std::vector<Problem>& problems) {
  std::vector<std::pair<Problem::Kind, std::size_t>> out;
  for (const Problem& p : problems) out.push_back({p.kind, p.index});
  return out;
}

// One record for each kind of fault, in a file of 10 sectors. big.dff claims sectors 7 to 106, yet
// entries 5 and 6, which lie in that range, are not expected as overlaps. The name of entry 6 has
// 24 letters and fills its field, leaving no room for a zero.
TEST(Verify, FindsEachFaultOfTheDirectory) {
  ScratchDir dir;
  WriteFile(dir / "a.img", MakeVersion2({{"a.dff", 1, 4},
                                         {"b.dff", 3, 1},
                                         {"A.DFF", 6, 1},
                                         {"x.dff", 0, 1},
                                         {"big.dff", 7, 100},
                                         {"", 8, 1},
                                         {"abcdefghijklmnopqrstuvwx", 9, 1},
                                         {"zero.dff", 9, 0}},
                                        10 * 2048));
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "a.img"));
  const std::vector<Problem> problems = img::Verify(a);
  // The order is part of what is checked, and it is not that of the directory: entry 4 comes
  // before entry 3.
  EXPECT_EQ(KindsAndEntries(problems), (std::vector<std::pair<Problem::Kind, std::size_t>>{
                                           {Problem::kOverlap, 1},
                                           {Problem::kPastEnd, 4},
                                           {Problem::kInDirectoryArea, 3},
                                           {Problem::kDuplicateName, 0},
                                           {Problem::kEmptyName, 5},
                                           {Problem::kNameWithoutZero, 6},
                                           {Problem::kZeroSize, 7},
                                       }));
  // Stops the test here if the count is wrong, since the lines below index into the list.
  ASSERT_EQ(problems.size(), 7u);
  EXPECT_EQ(problems[0].other->name, "a.dff");
  EXPECT_EQ(problems[0].otherIndex, 0u);
  // One problem stands for the whole group of equal names, placed at its first entry: a.dff and
  // A.DFF, whose names differ only in case.
  EXPECT_EQ(problems[3].count, 2u);
  EXPECT_EQ(problems[1].entry->name, "big.dff");
}

// By sector, a covers 1 to 10 and b only 2, so comparing c at 5 with its neighbour b would find
// nothing. d begins at 11, exactly where a ends, and touching is no overlap.
TEST(Verify, OverlapsAreFoundAgainstTheEntryThatReachesFurthest) {
  ScratchDir dir;
  // c begins after b has ended but inside a, which reaches furthest.
  WriteFile(dir / "a.img", MakeVersion2({{"a.dff", 1, 10}, {"b.dff", 2, 1}, {"c.dff", 5, 1}, {"d.dff", 11, 1}}));
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "a.img"));
  const std::vector<Problem> problems = img::Verify(a);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].entry->name, "b.dff");
  EXPECT_EQ(problems[1].entry->name, "c.dff");
  EXPECT_EQ(problems[1].other->name, "a.dff");
}

TEST(Verify, VersionThreeSizesInBytes) {
  ScratchDir dir;
  // 5000 bytes need 3 sectors; a file that ends one byte early is reported.
  WriteFile(dir / "ok.img", MakeVersion3({{"a.dff", 1, 5000}}, 0xA94E2A52, 2048 + 5000));
  // The file ends at byte 7047 while a.dff needs 7048. e.dff would begin at byte 8192, beyond the
  // end, but having no bytes it is reported for its zero size alone.
  WriteFile(dir / "short.img", MakeVersion3({{"a.dff", 1, 5000}, {"e.dff", 4, 0}}, 0xA94E2A52, 2048 + 4999));
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "ok.img"));
  EXPECT_TRUE(img::Verify(a).empty());
  // The same object goes on to the second archive without a Close, and Verify must then tell of
  // that one only.
  ASSERT_TRUE(a.Open(dir / "short.img"));
  EXPECT_EQ(KindsAndEntries(img::Verify(a)), (std::vector<std::pair<Problem::Kind, std::size_t>>{
                                                 {Problem::kPastEnd, 0}, {Problem::kZeroSize, 1}}));
}

TEST(Verify, RealArchivesOfOtherToolsThatAreSound) {
  for (const char* name : {"Paths.img", "carrec.img", "script.img", "single.img"}) {
    img::ImgArchive a;
    ASSERT_TRUE(a.Open(Sample(name))) << name;
    EXPECT_TRUE(img::Verify(a).empty()) << name;
  }
}

TEST(Verify, DamagedRealArchiveShowsEveryGarbageRecordAndNoGoodOne) {
  ScratchDir dir;
  CopyFile(Sample("neons.img"), dir / "neons.img");
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "neons.img"));
  ASSERT_EQ(a.Entries().size(), 120u);
  std::set<std::size_t> flagged;
  std::size_t pastEnd = 0;
  for (const Problem& p : img::Verify(a)) {
    flagged.insert(p.index);
    // An overlap names two entries, and either may be the garbage one, so both are flagged. A
    // garbage record reported against a good one would thus put the good one in the set and fail
    // the comparison below.
    if (p.kind == Problem::kOverlap) flagged.insert(p.otherIndex);
    if (p.kind == Problem::kPastEnd) ++pastEnd;
  }
  std::set<std::size_t> garbage;
  // Records 64 to 119 are the garbage, 56 of them, and the 64 before them are good.
  for (std::size_t i = 64; i < 120; ++i) garbage.insert(i);
  EXPECT_EQ(flagged, garbage);
  EXPECT_EQ(pastEnd, 54u);  // every garbage record but the two of size 0
}

// A version-1 directory of another tool paired with a data file of the length it needs.
void OpenWithDataFile(img::ImgArchive& a, const ScratchDir& dir, const std::string& sample) {
  CopyFile(Sample(sample), dir / "x.dir");
  Bytes d = ReadFile(dir / "x.dir");
  // The furthest end of any entry, in bytes. Each 32-byte record begins with its first sector,
  // followed by a 16-bit sector count. The sum is made in 64 bits because from sector 2097152 on,
  // the byte position no longer fits in 32.
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < d.size(); i += 32)
    end = std::max<std::uint64_t>(end, (Le32(d, i) + std::uint64_t(Le16(d, i + 4))) * 2048);
  WriteFile(dir / "x.img", {});
  // Extending the empty file gives it the length without writing any content. Were it shorter,
  // entries would be reported as reaching past the end.
  std::filesystem::resize_file(dir / "x.img", end);
  // A failure here leaves this helper but not the test that called it. The caller's check of the
  // entry count is what stops it then.
  ASSERT_TRUE(a.Open(dir / "x.img"));
}

// A version-1 directory is a file of its own, so sector 0 of the data file is ordinary room,
// whereas in version 2 an entry there lies in the directory area.
TEST(Verify, RealVersion1DirectoriesShowTheirFirstEntryAndDuplicateNames) {
  struct Expect {
    const char* sample;
    std::size_t entries;
    std::size_t duplicates;
    std::uint64_t holeSectors;
  };
  for (const Expect& e : {Expect{"cuts.dir", 288, 5, 0}, Expect{"gta3.dir", 6043, 11, 158}}) {
    ScratchDir dir;
    img::ImgArchive a;
    OpenWithDataFile(a, dir, e.sample);
    ASSERT_EQ(a.Entries().size(), e.entries) << e.sample;
    const std::vector<Problem> problems = img::Verify(a);
    // The note on the first entry and one problem for each repeated name: 1 + 5 = 6 for cuts.dir,
    // 1 + 11 = 12 for gta3.dir.
    ASSERT_EQ(problems.size(), 1 + e.duplicates) << e.sample;
    // The first entry begins at sector 0, as in every version-1 archive of the games: a note, no fault.
    EXPECT_EQ(problems[0].kind, Problem::kSectorZeroNote) << e.sample;
    EXPECT_TRUE(problems[0].IsNote()) << e.sample;
    EXPECT_EQ(problems[0].index, 0u) << e.sample;
    for (std::size_t i = 1; i < problems.size(); ++i) {
      EXPECT_EQ(problems[i].kind, Problem::kDuplicateName) << e.sample;
      EXPECT_EQ(problems[i].count, 2u) << e.sample;
    }
    const img::ArchiveSummary s = img::Summarize(a);
    EXPECT_EQ(s.unusedBytes, e.holeSectors * 2048) << e.sample;
    // The same figure as the total above, so all the unused room of gta3.dir is one hole of 158
    // sectors, and cuts.dir has none.
    EXPECT_EQ(s.largestHoleBytes, e.holeSectors * 2048) << e.sample;
  }
}

}  // namespace
