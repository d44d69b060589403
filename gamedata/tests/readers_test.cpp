// The readers of the game's data files, each on small texts and byte strings that show one rule.
#include <gtest/gtest.h>

#include <string>

#include "readers.h"

using namespace gamedata;

namespace {

void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

TEST(DataFile, KeywordsPathsCommentsAndImgList) {
  const DataFile f = ReadDataFile(
      "# comment\r\n"
      "IDE DATA\\MAPS\\LA\\LAn.ide\r\n"
      "  IPL data\\maps\\la\\lan.ipl # after the path\r\n"
      "IMG MODELS\\CARS.IMG\n"
      "TEXDICTION MODELS\\GENERIC\\VEHICLE.TXD\n"
      "MODELFILE MODELS\\GENERIC\\WHEELS.DFF\n"
      "COLFILE 0 MODELS\\COLL\\WEAPONS.COL\n"
      "SPLASH loadsc0\n"
      "IMGLIST data\\my list.txt  \n"
      "IDE\n"
      "ide lower.ide\n");
  ASSERT_EQ(f.lines.size(), 7u);
  EXPECT_EQ(f.lines[0].keyword, DataKeyword::Ide);
  EXPECT_EQ(f.lines[0].path, "DATA\\MAPS\\LA\\LAn.ide");
  EXPECT_EQ(f.lines[0].line, 2u);
  EXPECT_EQ(f.lines[1].path, "data\\maps\\la\\lan.ipl");
  EXPECT_EQ(f.lines[2].keyword, DataKeyword::Img);
  EXPECT_EQ(f.lines[3].keyword, DataKeyword::TexDiction);
  EXPECT_EQ(f.lines[4].keyword, DataKeyword::ModelFile);
  EXPECT_EQ(f.lines[5].keyword, DataKeyword::ColFile);
  EXPECT_EQ(f.lines[5].zone, "0");
  EXPECT_EQ(f.lines[5].path, "MODELS\\COLL\\WEAPONS.COL");
  // IMGLIST: the name from the ninth character on, blanks inside it kept.
  EXPECT_EQ(f.lines[6].keyword, DataKeyword::ImgList);
  EXPECT_EQ(f.lines[6].path, "data\\my list.txt");
  EXPECT_EQ(f.lines[6].line, 9u);
  ASSERT_EQ(f.damaged.size(), 1u);
  EXPECT_EQ(f.damaged[0].line, 10u);
}

// IDE and IPL name their file with the rest of the line, as the game reads it: blanks inside a
// name (copies a file manager made) are part of it, the blanks around it are not.
TEST(DataFile, IdeAndIplTakeTheRestOfTheLine) {
  const DataFile f = ReadDataFile(
      "IDE DATA\\MAPS\\cap - copia.ide  \r\n"
      "IPL DATA\\MAPS\\\xD0\x9A\xD0\xBE\xD0\xBF\xD0\xB8\xD1\x8F (2) portland_6.IPL\r\n"
      "IDE\tDATA\\MAPS\\tabbed.ide\t\r\n"
      "IPL DATA\\MAPS\\x.ipl # a comment\r\n"
      "IMG MODELS\\two words.img\r\n");
  ASSERT_EQ(f.lines.size(), 5u);
  EXPECT_EQ(f.lines[0].path, "DATA\\MAPS\\cap - copia.ide");
  EXPECT_EQ(f.lines[1].path, "DATA\\MAPS\\\xD0\x9A\xD0\xBE\xD0\xBF\xD0\xB8\xD1\x8F (2) portland_6.IPL");
  EXPECT_EQ(f.lines[2].path, "DATA\\MAPS\\tabbed.ide");
  EXPECT_EQ(f.lines[3].path, "DATA\\MAPS\\x.ipl");
  EXPECT_EQ(f.lines[4].path, "MODELS\\two");  // the other keywords take the next word
  EXPECT_TRUE(f.damaged.empty());
}

// A line outside any section that names none (a stray "end") is passed over; it hides nothing.
// The flags of an objs line are its last field, in both of the line's forms.
TEST(Ide, StrayLinesOutsideSectionsAndTheFlagsOfObjects) {
  const IdeFile f = ReadIde(
      "end\n"
      "objs\n"
      "990, bar_barrier12, fences, 73, 4100\n"
      "991, two_mesh, fences, 1, 150, 4096\n"
      "992, plain, fences, 150, 0\n"
      "993, no_flags, fences\n"
      "end\n"
      "end\n"
      "something\n"
      "tobj\n"
      "994, lamp, lamps, 1, 100, 4096, 20, 6\n"
      "end\n");
  ASSERT_EQ(f.definitions.size(), 5u);
  EXPECT_EQ(f.definitions[0].flags, 4100u);
  EXPECT_EQ(f.definitions[1].flags, 4096u);
  EXPECT_EQ(f.definitions[2].flags, 0u);
  EXPECT_EQ(f.definitions[3].flags, 0u);
  EXPECT_EQ(f.definitions[4].section, IdeSection::Tobj);
  EXPECT_EQ(f.definitions[4].line, 11u);
  EXPECT_EQ(f.definitions[4].flags, 0u);  // only plain objects go by their flags
  EXPECT_TRUE(f.damaged.empty());
}

TEST(Ide, SectionsDefinitionsParentsAndDamagedLines) {
  const IdeFile f = ReadIde(
      "# objects\n"
      "objs\n"
      "1000, model_a, dict_a, 300, 0\n"
      "1001 model_b dict_b 300 0\n"
      "x1002, model_c, dict_c, 300, 0\n"
      "1003, model_d\n"
      "end\n"
      "path\n"
      "1004, not_a_definition, x\n"
      "end\n"
      "CARS\n"
      "400, landstal, landstal, car, LANDSTAL\n"
      "end\n"
      "txdp\n"
      "dict_a, parent_a\n"
      "lonely\n"
      "end\n");
  ASSERT_EQ(f.definitions.size(), 3u);
  EXPECT_EQ(f.definitions[0].id, 1000);
  EXPECT_EQ(f.definitions[0].model, "model_a");
  EXPECT_EQ(f.definitions[0].dictionary, "dict_a");
  EXPECT_EQ(f.definitions[0].section, IdeSection::Objs);
  EXPECT_EQ(f.definitions[1].model, "model_b");  // blanks alone separate too
  EXPECT_EQ(f.definitions[2].section, IdeSection::Cars);
  EXPECT_EQ(f.definitions[2].line, 12u);
  ASSERT_EQ(f.parents.size(), 1u);
  EXPECT_EQ(f.parents[0].parent, "parent_a");
  ASSERT_EQ(f.damaged.size(), 3u);
  EXPECT_EQ(f.damaged[0].line, 5u);
  EXPECT_EQ(f.damaged[1].line, 6u);
  EXPECT_EQ(f.damaged[2].line, 16u);
}

TEST(TextIpl, InstancesOnlyAndDamagedLines) {
  const PlacementFile f = ReadTextIpl(
      "inst\n"
      "1000, model_a, 0, 1.0, 2.0, 3.0, 0, 0, 0, 1, -1\n"
      "abc, model_b, 0, 1.0, 2.0, 3.0, 0, 0, 0, 1, -1\n"
      "1001, model_c, 0, 1.0\n"
      "end\n"
      "cars\n"
      "1.0, 2.0, 3.0, 90, 400, -1, -1, 0, 0, 0, 0, 0\n"
      "end\n");
  ASSERT_EQ(f.placements.size(), 1u);
  EXPECT_EQ(f.placements[0].id, 1000);
  EXPECT_EQ(f.placements[0].model, "model_a");
  ASSERT_EQ(f.damaged.size(), 2u);
  EXPECT_EQ(f.damaged[0].line, 3u);
  EXPECT_EQ(f.damaged[1].line, 4u);
}

std::string BinaryIpl(uint32_t instances, uint32_t cars, uint32_t instAt, uint32_t carsAt, size_t length) {
  std::string out = "bnry";
  const uint32_t counts[6] = {instances, 0, 0, 0, cars, 0};
  for (uint32_t c : counts) Put32(out, c);
  const uint32_t offsets[6] = {instAt, 0, 0, 0, carsAt, 0};
  for (uint32_t o : offsets) {
    Put32(out, o);
    Put32(out, 0);
  }
  out.resize(length, '\0');
  return out;
}

TEST(TextIpl, AStrayEndHidesNoSection) {
  const PlacementFile f = ReadTextIpl("end\ninst\n1000, a, 0, 1, 2, 3, 0, 0, 0, 1, -1\nend\n");
  ASSERT_EQ(f.placements.size(), 1u);
  EXPECT_EQ(f.placements[0].line, 3u);
}

TEST(BinaryIpl, InstancesAndParkedCarsAtTheirOffsets) {
  std::string bytes = BinaryIpl(2, 1, 76, 156, 76 + 80 + 48);
  bytes[76 + 28] = 0x10, bytes[76 + 29] = 0x27;           // 10000
  bytes[116 + 28] = static_cast<char>(0xFF), bytes[116 + 29] = static_cast<char>(0xFF);
  bytes[116 + 30] = static_cast<char>(0xFF), bytes[116 + 31] = static_cast<char>(0xFF);  // -1
  bytes[156 + 16] = static_cast<char>(0x90), bytes[156 + 17] = 0x01;  // 400
  const PlacementFile f = ReadBinaryIpl(bytes);
  EXPECT_TRUE(f.damaged.empty());
  ASSERT_EQ(f.placements.size(), 3u);
  EXPECT_EQ(f.placements[0].id, 10000);
  EXPECT_EQ(f.placements[1].id, -1);
  EXPECT_EQ(f.placements[1].line, 2u);
  EXPECT_TRUE(f.placements[2].car);
  EXPECT_EQ(f.placements[2].id, 400);
}

TEST(BinaryIpl, CountsAndOffsetsPastTheEndAreReportedNotRead) {
  const struct {
    std::string bytes;
    size_t placements;
  } cases[] = {
      {BinaryIpl(3, 0, 76, 0, 76 + 80), 0},                  // one instance short
      {BinaryIpl(1, 1, 76, 116, 76 + 40 + 47), 1},           // the car one byte short
      {BinaryIpl(0xFFFFFFFF, 0, 76, 0, 200), 0},             // a count that overflows 32 bits of bytes
      {BinaryIpl(1, 0, 0xFFFFFFF0, 0, 200), 0},              // an offset past the end
      {std::string("bnry") + std::string(30, '\0'), 0},      // shorter than the header
      {std::string("text"), 0},                              // no "bnry"
  };
  for (const auto& c : cases) {
    const PlacementFile f = ReadBinaryIpl(c.bytes);
    EXPECT_EQ(f.damaged.size(), 1u) << c.bytes.size();
    EXPECT_EQ(f.placements.size(), c.placements) << c.bytes.size();
  }
}

std::string Chunk(uint32_t type, const std::string& payload, uint32_t size) {
  std::string out;
  Put32(out, type);
  Put32(out, size);
  Put32(out, 0x1803FFFF);
  return out + payload;
}
std::string Chunk(uint32_t type, const std::string& payload) {
  return Chunk(type, payload, static_cast<uint32_t>(payload.size()));
}

TEST(FrameNames, FromTheFrameNameExtensionOfEachFrame) {
  const std::string list = Chunk(0x01, std::string(8, '\0')) + Chunk(0x03, Chunk(0x0253F2FE, "wheel")) +
                           Chunk(0x03, Chunk(0x1234, "xx") + Chunk(0x0253F2FE, std::string("wheel_lb\0pad", 12)));
  // A frame-name chunk outside a frame list's extension is no frame name.
  const std::string clump = Chunk(0x10, Chunk(0x01, "abcd") + Chunk(0x0E, list) + Chunk(0x0253F2FE, "stray"));
  FrameNames f = ReadFrameNames(clump);
  EXPECT_TRUE(f.damaged.empty()) << f.damaged;
  EXPECT_EQ(f.names, (std::vector<std::string>{"wheel", "wheel_lb"}));

  // A chunk whose size runs past its clump: what came before is kept, nothing after is read.
  std::string cut = clump.substr(0, clump.size() - 10);
  f = ReadFrameNames(cut);
  EXPECT_FALSE(f.damaged.empty());
  f = ReadFrameNames(Chunk(0x10, "", 0xFFFFFFFF));
  EXPECT_FALSE(f.damaged.empty());
  EXPECT_TRUE(f.names.empty());
}

std::string Version2(const std::vector<std::string>& names, uint32_t count) {
  std::string out = "VER2";
  Put32(out, count);
  for (const std::string& name : names) {
    Put32(out, 1);
    out += std::string("\x02\x00\x00\x00", 4);
    std::string field = name;
    field.resize(24, '\0');
    out += field;
  }
  return out;
}

TEST(ArchiveDirectory, Version2NamesAndTheirZero) {
  const std::string bytes = Version2({"infernus.dff", std::string(24, 'x'), "a.txd"}, 3);
  EXPECT_EQ(ArchiveDirectoryBytes(bytes.substr(0, 20)), 8u + 3 * 32);
  const ArchiveDirectory d = ReadArchiveDirectory(bytes, false);
  EXPECT_EQ(d.version, 2);
  EXPECT_TRUE(d.damaged.empty());
  ASSERT_EQ(d.entries.size(), 3u);
  EXPECT_EQ(d.entries[0].name, "infernus.dff");
  EXPECT_EQ(d.entries[0].offset, 1u);
  EXPECT_EQ(d.entries[0].bytes, 2u * 2048);
  EXPECT_FALSE(d.entries[1].terminated);
  EXPECT_TRUE(d.entries[2].terminated);
}

TEST(ArchiveDirectory, DamagedDirectoriesAndOtherVersions) {
  // More entries counted than the file holds: those it holds, and the damage said.
  ArchiveDirectory d = ReadArchiveDirectory(Version2({"a.dff"}, 1000), false);
  EXPECT_EQ(d.entries.size(), 1u);
  EXPECT_FALSE(d.damaged.empty());
  // Version 1: the .dir file's records; a length not a multiple of 32 is damage.
  std::string dir = Version2({"a.dff", "b.txd"}, 2).substr(8);
  d = ReadArchiveDirectory(dir + "x", true);
  EXPECT_EQ(d.version, 1);
  EXPECT_EQ(d.entries.size(), 2u);
  EXPECT_FALSE(d.damaged.empty());
  // Version 3: names from the names block.
  std::string v3;
  Put32(v3, 0xA94E2A52);
  Put32(v3, 3);
  Put32(v3, 2);
  Put32(v3, 32 + 13);
  v3 += std::string("\x10\x00\x00\x00", 4);
  for (uint32_t size : {5000u, 10u}) {
    Put32(v3, size);
    Put32(v3, 0);
    Put32(v3, 1);
    Put32(v3, (size + 2047) / 2048);
  }
  v3 += std::string("a.dff\0bb.txd\0", 13);
  EXPECT_EQ(ArchiveDirectoryBytes(v3), 20u + 45);
  d = ReadArchiveDirectory(v3, false);
  EXPECT_EQ(d.version, 3);
  ASSERT_EQ(d.entries.size(), 2u);
  EXPECT_EQ(d.entries[0].bytes, 5000u);
  EXPECT_EQ(d.entries[1].name, "bb.txd");
  // Cut inside the names block: the names it holds, damage said.
  d = ReadArchiveDirectory(v3.substr(0, v3.size() - 3), false);
  EXPECT_FALSE(d.damaged.empty());
  // Neither: no archive.
  d = ReadArchiveDirectory("hello world, no archive", false);
  EXPECT_EQ(d.version, 0);
  EXPECT_FALSE(d.damaged.empty());
}

TEST(ModuleList, ThePluginByItsFileNameInAnyCaseAndFolder) {
  const std::pair<const char*, bool> cases[] = {
      {"tolvane-plugin.dll\r\n", true},
      {"; tolvane-plugin.dll\nother.asi\n", false},
      {"#tolvane-plugin.dll\n", false},
      {"mods\\TOLVANE-PLUGIN.DLL\n", true},
      {"tolvane-plugin\n", true},
      {" tolvane-plugin.dll\n", false},  // blanks are part of the name
      {"tolvane-plugin.dll.bak\n", false},
      {"", false},
  };
  for (const auto& [text, listed] : cases) EXPECT_EQ(ModuleListHasPlugin(text), listed) << text;
  // A line longer than the proxy reads is skipped whole.
  EXPECT_FALSE(ModuleListHasPlugin(std::string(90, 'x') + "\\tolvane-plugin.dll\n"));
}

TEST(ArchiveList, LinesAsWrittenCommentsAndNamesTooLong) {
  const ArchiveList list = ReadArchiveList("# packs\r\nmodels\\cars.img\r\n\r\n" + std::string(40, 'a') +
                                          "\nmodels\\maps.img");
  ASSERT_EQ(list.archives.size(), 2u);
  EXPECT_EQ(list.archives[0].path, "models\\cars.img");
  EXPECT_EQ(list.archives[0].line, 2u);
  EXPECT_EQ(list.archives[1].line, 5u);
  ASSERT_EQ(list.tooLong.size(), 1u);
  EXPECT_EQ(list.tooLong[0].line, 4u);
}

TEST(Script, TheMainPartsSizeFromTheHeader) {
  std::string header;
  for (uint32_t next : {8u, 16u, 40u}) {
    header += std::string("\x02\x00\x01", 3);
    Put32(header, next);
    header += 's';
  }
  header.resize(24);
  Put32(header, 194000);
  uint32_t size = 0;
  std::string error;
  ASSERT_TRUE(ReadScriptMainSize(header, size, error)) << error;
  EXPECT_EQ(size, 194000u);
  // Cut before the size, a jump backwards or out of the file, no jump at all.
  EXPECT_FALSE(ReadScriptMainSize(header.substr(0, 22), size, error));
  std::string back = header;
  back[11] = 0;  // the second jump leads to offset 0
  EXPECT_FALSE(ReadScriptMainSize(back, size, error));
  std::string out = header;
  out[6] = 0x7F;
  EXPECT_FALSE(ReadScriptMainSize(out, size, error));
  EXPECT_FALSE(ReadScriptMainSize(std::string(100, '\0'), size, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
