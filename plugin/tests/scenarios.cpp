// Scenarios run by both the i386 tests and the Wine game host: the plug-in is started against a
// game image filled with one byte value, and what it wrote is checked and executed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "expected_image.h"
#include "game_code.h"
#include "game_image.h"
#include "plugin_fixture.h"

namespace plugintest {
namespace {

// ---- Tables, code and operands ----------------------------------------------------------------

TEST_F(Plugin, WritesEveryTableAddressAndCodeAndNothingElse) {
  // Started without settings, so the switch is off and both stretches it would blank must still
  // hold filler.
  Start();
  EXPECT_EQ(CompareGame(ExpectedGameBytes(written_, false)), "");
  // The hook's bytes are not in the map from ExpectedGameBytes, so they are read and compared on
  // their own.
  EXPECT_EQ(testground::Read(written_.hook, 50), ExpectedHook(written_));
  // Eight bytes, so the terminator after the seven letters is compared too.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(static_cast<uintptr_t>(written_.keyword)), "IMGLIST", 8), 0);
}

TEST_F(Plugin, TablesAreSeparateZeroedAndWritable) {
  Start();
  const uint32_t b = written_.b, s = written_.s;
  // Two blocks are apart when one ends at or before the start of the other. 16844 is the highest
  // ArchiveTable offset in the operands, 44 beyond the 16800 bytes checked for zero below.
  EXPECT_TRUE(b + 16844 <= s || s + 27200 <= b) << std::hex << b << " " << s;
  EXPECT_TRUE(written_.hook + 50 <= b || b + 16800 <= written_.hook);
  for (uint32_t base : {b, s}) {
    const uint32_t size = base == b ? 16800 : 27200;
    uint8_t* p = testground::At(base);
    EXPECT_EQ(std::count(p, p + size, 0), static_cast<long>(size)) << "block at 0x" << std::hex << base;
    // Writing the first and last byte faults if either end is not writable. The sum is computed as
    // int, so 0x77 twice gives 0xEE without wrapping, and the bytes are set back to zero
    // afterwards.
    p[0] = p[size - 1] = 0x77;
    EXPECT_EQ(p[0] + p[size - 1], 2 * 0x77);
    p[0] = p[size - 1] = 0;
  }
}

// ---- The switch in IMG_Manager.ini ------------------------------------------------------------

struct SwitchCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  // Without a value no IMG_Manager.ini is written at all, which differs from a file that lacks the
  // key.
  std::optional<std::string> settings;
  bool off;  // the hard-coded archives are switched off
};

// GoogleTest finds this by argument lookup and prints the short name in place of the whole struct.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class Switch : public Plugin, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(Switch, NopsBothStretchesOnlyWhenTheLowByteIsSet) {
  // Only the low byte of the number decides: 0x10 and 0x1FF have a non-zero one and switch the
  // archives off, while 256 is 0x100 and leaves them on. A value that is not entirely a number,
  // such as 1x, also leaves them on.
  Start(GetParam().settings);
  EXPECT_EQ(CompareGame(ExpectedGameBytes(written_, GetParam().off)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Switch,
    ::testing::Values(
        SwitchCase{"one", "[MAIN]\r\nDisableLoadingOfHardcodedImgArchives=1\r\n", true},
        SwitchCase{"hex10", "[MAIN]\nDisableLoadingOfHardcodedImgArchives=0x10\n", true},
        SwitchCase{"hex1FF_upper_x", "[MAIN]\nDisableLoadingOfHardcodedImgArchives=0X1FF\n", true},
        SwitchCase{"names_any_case_blanks", "[main]\n  disableloadingofhardcodedimgarchives = 1 \n", true},
        SwitchCase{"zero", "[MAIN]\nDisableLoadingOfHardcodedImgArchives=0\n", false},
        SwitchCase{"low_byte_zero", "[MAIN]\nDisableLoadingOfHardcodedImgArchives=256\n", false},
        SwitchCase{"text", "[MAIN]\nDisableLoadingOfHardcodedImgArchives=yes\n", false},
        SwitchCase{"number_then_text", "[MAIN]\nDisableLoadingOfHardcodedImgArchives=1x\n", false},
        SwitchCase{"empty_value", "[MAIN]\nDisableLoadingOfHardcodedImgArchives=\n", false},
        SwitchCase{"key_absent", "[MAIN]\nSomethingElse=1\n", false},
        SwitchCase{"other_section", "[OTHER]\nDisableLoadingOfHardcodedImgArchives=1\n", false},
        SwitchCase{"no_file", std::nullopt, false}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

// ---- The free-slot search, executed ----------------------------------------------------------

struct SearchCase {
  const char* name;
  std::vector<std::pair<uint32_t, uint32_t>> usedRanges;  // [first, last) slot indexes in use
  // The search starts at index startEsi and must leave ESI at endEsi; 400, one past the last slot,
  // means that no free slot was found.
  uint32_t startEsi, endEsi;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class FreeSlotSearch : public Plugin, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(FreeSlotSearch, StopsAtTheFirstFreeSlotOrAt400) {
  Start();
  const SearchCase& c = GetParam();
  // Any non-zero value marks a slot as used. Adding the index makes the values distinct, so EAX
  // shows which slot was loaded last.
  for (const auto& range : c.usedRanges)
    for (uint32_t i = range.first; i < range.second; ++i) Slots()[i] = 0x1000 + i;
  // Both ways out of the search lead here. Without this exit the processor would run on into
  // filler bytes.
  PlantExit(0x1564B31);
  const GameExit e = RunGameCode(0x1564A94, c.startEsi, false);
  // 400 slots of four bytes; they are emptied before the checks so that a failing check leaves no
  // used slots behind.
  std::memset(Slots(), 0, 1600);
  EXPECT_EQ(e.address, 0x1564B31u);
  EXPECT_EQ(e.esi, c.endEsi);
  // The search leaves the last loaded slot in EAX: zero for a free one, or slot 399's value,
  // 0x118F, when it ran through to the end.
  EXPECT_EQ(e.eax, c.endEsi == 400 ? 0x1000u + 399 : 0u);
  EXPECT_TRUE(e.stackBalanced);
  EXPECT_EQ(e.ebx, kMarkEbx);
}

// In starts_inside, slots 5 and 6 are used and the search stops at 7. In no_wrap_to_earlier_free,
// slots 0 to 3 are free but lie before the start, so the result is still 400.
INSTANTIATE_TEST_SUITE_P(
    Slots, FreeSlotSearch,
    ::testing::Values(SearchCase{"all_free", {}, 0, 0},
                      SearchCase{"first_ten_used", {{0, 10}}, 0, 10},
                      SearchCase{"starts_inside", {{5, 7}}, 5, 7},
                      SearchCase{"starts_on_free", {{0, 5}}, 5, 5},
                      SearchCase{"last_slot_free", {{0, 399}}, 0, 399},
                      SearchCase{"tail_used", {{390, 400}}, 390, 400},
                      SearchCase{"none_free", {{0, 400}}, 0, 400},
                      SearchCase{"no_wrap_to_earlier_free", {{4, 400}}, 4, 400}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// ---- The IMGLIST hook and list loader, executed ------------------------------------------------

// Archive names of 39 characters are the longest the game's record holds; longer lines are skipped.
const std::string kName39 = "models\\" + std::string(28, 'n') + ".img";
// Seven characters of folder, 29 letters and four of extension make 40, one more than fits.
const std::string kName40 = "models\\" + std::string(29, 'n') + ".img";
// Of these, the empty line, the two lines that begin with # and the names of 40 and 100 characters
// must be skipped. A blank before the # makes the line a name, and trailing blanks are kept. The
// last entry shows that reading goes on after an overlong line.
const std::vector<std::string> kMainList = {"",          "#comment", "models\\a.img", " #kept",
                                            "DATA\\B.IMG  ", "#",      kName40,
                                            kName39,     kName40 + std::string(60, 'x'),
                                            "last.img"};

struct HookCase {
  const char* name;
  std::string line;
  bool zeroFlag;                  // the game's own keyword matched
  // 0x5B90B8 when the game's own keyword matched, 0x5B912B when the line does not begin with
  // IMGLIST, and 0x5B92E1 once the list has been dealt with.
  uint32_t continuesAt;
  std::vector<std::string> opened;  // list file names handed to the open routine
  std::vector<std::string> added;   // archives handed to the add-archive routine
};

void PrintTo(const HookCase& c, std::ostream* os) { *os << c.name; }

class ImgListHook : public Plugin, public ::testing::WithParamInterface<HookCase> {};

TEST_P(ImgListHook, ReadsTheNamedListAndContinuesTheGame) {
  Start();
  const HookCase& c = GetParam();
  // The jumps go in after the fixture has filled the image, and the reference gives access to the
  // calls logged during the run.
  Routines& r = InstallRoutines();
  r.files["lists\\main.txt"] = kMainList;
  // The name starts at the line's ninth character whatever the eighth is, so "IMGLISTS other.txt"
  // asks for a file whose name begins with a blank.
  r.files[" other.txt"] = {"x.img"};
  r.files["comments.txt"] = {"#a", "", "#b"};
  for (uint32_t exit : {0x5B90B8u, 0x5B912Bu, 0x5B92E1u}) PlantExit(exit);

  // The line ends right before a page that cannot be read: a read past its end faults.
  const char* line = AtPageEnd(c.line);
  ASSERT_NE(line, nullptr);
  const uint32_t esi = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(line));
  // Enters at the patched jump instead of the hook itself, so the jump's displacement is exercised
  // as well.
  const GameExit e = RunGameCode(0x5B90B3, esi, c.zeroFlag);

  EXPECT_EQ(e.address, c.continuesAt);
  EXPECT_EQ(e.esi, esi);
  EXPECT_EQ(e.ebx, kMarkEbx);
  EXPECT_EQ(e.edi, kMarkEdi);
  EXPECT_EQ(e.ebp, kMarkEbp);
  EXPECT_TRUE(e.stackBalanced);
  // With the zero flag set, the hook computes ESI + 11 into EAX and returns to the game before it
  // compares or opens anything.
  if (c.zeroFlag) {
    EXPECT_EQ(e.eax, esi + 11);
    EXPECT_TRUE(r.compares.empty());
  } else {
    ASSERT_EQ(r.compares.size(), 1u);
    EXPECT_EQ(r.compares[0].a, "IMGLIST");
    // A line shorter than seven characters is compared whole, since substr and the logged copy
    // both stop at its end.
    EXPECT_EQ(r.compares[0].b, c.line.substr(0, 7));
    EXPECT_EQ(r.compares[0].n, 7);
  }

  std::vector<std::string> opened, modes, added;
  for (const auto& o : r.opens) opened.push_back(o.path), modes.push_back(o.mode);
  EXPECT_EQ(opened, c.opened);
  EXPECT_EQ(modes, std::vector<std::string>(c.opened.size(), "r"));
  for (const auto& a : r.adds) {
    added.push_back(a.path);
    EXPECT_EQ(a.flag, 1);
    // std::find compares the pointers, not the characters, so a copy with equal text would fail
    // here.
    EXPECT_NE(std::find(r.linesHanded.begin(), r.linesHanded.end(), a.pointer), r.linesHanded.end())
        << "'" << a.path << "' is not the text the read-line routine returned";
  }
  EXPECT_EQ(added, c.added);
  // Every file that opened is read to its end and closed once; one that did not open is not read.
  const size_t openedFine = std::count_if(r.opens.begin(), r.opens.end(),
                                          [&](const Routines::Open& o) { return r.files.count(o.path) > 0; });
  EXPECT_EQ(r.closes.size(), openedFine);
  // The loader has to stop at the first null line; one more read would be counted.
  EXPECT_EQ(r.readsAfterEnd, 0);
  EXPECT_EQ(r.badHandles, 0u);
}

// In keyword_alone the terminator is at ESI + 7, so the ESI + 8 handed to the loader already lies
// on the unreadable page; the case passes only if nothing is read there. In keyword_and_blank the
// same address holds the terminator, and an empty name must not be opened.
INSTANTIATE_TEST_SUITE_P(
    Lines, ImgListHook,
    ::testing::Values(
        HookCase{"game_keyword_matched", "IMGLIST lists\\main.txt", true, 0x5B90B8, {}, {}},
        HookCase{"keyword_blank_name", "IMGLIST lists\\main.txt", false, 0x5B92E1, {"lists\\main.txt"},
                 {"models\\a.img", " #kept", "DATA\\B.IMG  ", kName39, "last.img"}},
        HookCase{"keyword_one_more_letter", "IMGLISTS other.txt", false, 0x5B92E1, {" other.txt"}, {"x.img"}},
        HookCase{"only_comments_and_empty_lines", "IMGLIST comments.txt", false, 0x5B92E1, {"comments.txt"}, {}},
        HookCase{"list_cannot_be_opened", "IMGLIST missing.txt", false, 0x5B92E1, {"missing.txt"}, {}},
        HookCase{"keyword_alone", "IMGLIST", false, 0x5B92E1, {}, {}},
        HookCase{"keyword_and_blank", "IMGLIST ", false, 0x5B92E1, {}, {}},
        HookCase{"other_keyword", "IMG models\\gta3.img", false, 0x5B912B, {}, {}},
        HookCase{"shorter_than_keyword", "IMGLIS", false, 0x5B912B, {}, {}},
        HookCase{"empty_line", "", false, 0x5B912B, {}, {}}),
    [](const ::testing::TestParamInfo<HookCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plugintest
