// The tweak sections of brevanth.ini, the patch written at every start, and saloader.ini.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "fixture.h"
#include "patch/report.h"
#include "state/game_state.h"
#include "tweaks/tweak_tables.h"
#include "tweaks/tweaks.h"

namespace patchtest {
namespace {

// One setting line and the bytes it must leave in the game image.
// EachKeyWritesItsBytesAndNothingElse runs the cases one at a time, TheKeysInTheirOrder compares
// their order with the key tables, and AllKeysAtOnce merges the first case of a key into one big
// file. A new key therefore needs a case at its place in the read order, and further cases for the
// same key must follow directly after it.
struct TweakCase {
  const char* section;
  const char* key;
  const char* text;
  // An empty list is a claim too: the key must then leave the whole image as Reset filled it, as
  // "Ped Dynamic Shadows=1" does.
  std::vector<Bytes> written;  // everything else in the game stays as it was
  // The heap copy the key hands the game; each written entry is then followed by its address.
  std::vector<uint8_t> copy = {};
};

// These three values are exact in binary, so the expected bytes do not depend on how the text is
// rounded. 1.0f is 0x3F800000, which in memory reads 00 00 80 3F. The rounded case is "Siren
// 19=0.15", 0x3E19999A.
const std::vector<uint8_t> kOne = {0x00, 0x00, 0x80, 0x3F};        // 1.0f, lowest byte first
const std::vector<uint8_t> kOneAndHalf = {0x00, 0x00, 0xC0, 0x3F};  // 1.5f
const std::vector<uint8_t> kMinusTwo = {0x00, 0x00, 0x00, 0xC0};    // -2.0f

// The first vector is taken by value, so the caller's copy stays as it was. Used to put leading
// bytes before an operand: Join({0x68}, kOne) gives 68 00 00 80 3F.
std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The + 1 takes in the terminating zero, because the heap copy is compared over its full size:
// "$%08d" has 5 characters and gives 6 bytes.
std::vector<uint8_t> Text(const char* text) {
  return std::vector<uint8_t>(text, text + std::strlen(text) + 1);
}

// Every key of the tweak sections, at least once, in the order the keys are read.
const std::vector<TweakCase>& Cases() {
  // Numbers are stored lowest byte first, so 0x12345 becomes 45 23 01 00, and a leading zero means
  // octal: "010" is 8. Colours are hexadecimal with or without 0x and are stored highest byte
  // first, so "223344" becomes 00 22 33 44. Where only one byte is written the low byte of the
  // number counts: 258 gives 02 and 300, which is 0x12C, gives 2C. "Vehicle UV Ref Flags" changes
  // one byte of its operand, so 0x1FF gives FF 00 01 00.
  static const std::vector<TweakCase> cases = {
    {"MULTIPLIERS", "Vehicle Structs", "3", {{0x5B8348, {0x69, 0xC0, 0x03, 0x00, 0x00, 0x00}}}},
    {"MULTIPLIERS", "Vehicles", "2", {{0x5504C8, {0x69, 0xC0, 0x02, 0x00, 0x00, 0x00}}}},
    {"MULTIPLIERS", "Vehicles", "0x12345", {{0x5504C8, {0x69, 0xC0, 0x45, 0x23, 0x01, 0x00}}}},

    {"COLOURS", "Health Bar", "FF0000FF", {{0xBAB22C, {0xFF, 0x00, 0x00, 0xFF}}}},
    {"COLOURS", "Money Font", "0x00FF00FF", {{0xBAB230, {0x00, 0xFF, 0x00, 0xFF}}}},
    {"COLOURS", "Money Font", "00FF00FF", {{0xBAB230, {0x00, 0xFF, 0x00, 0xFF}}}},
    {"COLOURS", "White", "11223344", {{0xBAB23C, {0x11, 0x22, 0x33, 0x44}}}},
    {"COLOURS", "Title Menu", "223344", {{0xBAB238, {0x00, 0x22, 0x33, 0x44}}}},
    {"COLOURS", "Title Menu Border", "aabbccdd", {{0xBAB240, {0xAA, 0xBB, 0xCC, 0xDD}}}},
    {"COLOURS", "Wanted Level", "90623BFF", {{0xBAB244, {0x90, 0x62, 0x3B, 0xFF}}}},
    {"COLOURS", "Radio Station", "1", {{0xBAB24C, {0x00, 0x00, 0x00, 0x01}}}},

    // Numbered model keys, in the order of the loop over n.
    {"MODELS", "Ambulance 1", "416", {{0x8A5AB8, {0xA0, 0x01, 0x00, 0x00}}}},
    {"MODELS", "Medic 1", "274", {{0x8A5AC8, {0x12, 0x01, 0x00, 0x00}}}},
    {"MODELS", "Firetruck 1", "407", {{0x8A5AD8, {0x97, 0x01, 0x00, 0x00}}}},
    {"MODELS", "Fireman 1", "277", {{0x8A5AE8, {0x15, 0x01, 0x00, 0x00}}}},
    {"MODELS", "CopCar 1", "596", {{0x8A5A8C, {0x54, 0x02, 0x00, 0x00}}}},
    {"MODELS", "CopPed 1", "280", {{0x8A5AA0, {0x18, 0x01, 0x00, 0x00}}}},
    {"MODELS", "TaxiDriver 1", "420", {{0x8A5AF4, {0xA4, 0x01, 0x00, 0x00}}}},
    {"MODELS", "Ambulance 2", "-1", {{0x8A5ABC, {0xFF, 0xFF, 0xFF, 0xFF}}}},
    {"MODELS", "Medic 2", "275", {{0x8A5ACC, {0x13, 0x01, 0x00, 0x00}}}},
    {"MODELS", "Firetruck 2", "544", {{0x8A5ADC, {0x20, 0x02, 0x00, 0x00}}}},
    {"MODELS", "Fireman 2", "278", {{0x8A5AEC, {0x16, 0x01, 0x00, 0x00}}}},
    {"MODELS", "CopCar 2", "597", {{0x8A5A90, {0x55, 0x02, 0x00, 0x00}}}},
    {"MODELS", "CopPed 2", "281", {{0x8A5AA4, {0x19, 0x01, 0x00, 0x00}}}},
    {"MODELS", "TaxiDriver 2", "438", {{0x8A5AF8, {0xB6, 0x01, 0x00, 0x00}}}},
    {"MODELS", "Ambulance 3", "0x10000", {{0x8A5AC0, {0x00, 0x00, 0x01, 0x00}}}},
    {"MODELS", "Medic 3", "276", {{0x8A5AD0, {0x14, 0x01, 0x00, 0x00}}}},
    {"MODELS", "Firetruck 3", "010", {{0x8A5AE0, {0x08, 0x00, 0x00, 0x00}}}},
    {"MODELS", "Fireman 3", "279", {{0x8A5AF0, {0x17, 0x01, 0x00, 0x00}}}},
    {"MODELS", "CopCar 3", "598", {{0x8A5A94, {0x56, 0x02, 0x00, 0x00}}}},
    {"MODELS", "CopPed 3", "282", {{0x8A5AA8, {0x1A, 0x01, 0x00, 0x00}}}},
    {"MODELS", "TaxiDriver 3", "7", {{0x8A5AFC, {0x07, 0x00, 0x00, 0x00}}}},
    {"MODELS", "CopCar 4", "599", {{0x8A5A98, {0x57, 0x02, 0x00, 0x00}}}},
    {"MODELS", "CopPed 4", "283", {{0x8A5AAC, {0x1B, 0x01, 0x00, 0x00}}}},
    {"MODELS", "TaxiDriver 4", "8", {{0x8A5B00, {0x08, 0x00, 0x00, 0x00}}}},
    {"MODELS", "CopCar 5", "600", {{0x8A5A9C, {0x58, 0x02, 0x00, 0x00}}}},
    {"MODELS", "CopPed 5", "284", {{0x8A5AB0, {0x1C, 0x01, 0x00, 0x00}}}},
    {"MODELS", "TaxiDriver 5", "9", {{0x8A5B04, {0x09, 0x00, 0x00, 0x00}}}},
    {"MODELS", "TaxiDriver 6", "10", {{0x8A5B08, {0x0A, 0x00, 0x00, 0x00}}}},

    {"MODELS", "Enforcer Replacement", "427", {{0x40B722, {0x68, 0xAB, 0x01, 0x00, 0x00}},
                                               {0x40B73D, {0x68, 0xAB, 0x01, 0x00, 0x00}}}},
    {"MODELS", "SWAT Ped Replacement", "285", {{0x40B733, {0x68, 0x1D, 0x01, 0x00, 0x00}},
                                               {0x40B753, {0x68, 0x1D, 0x01, 0x00, 0x00}},
                                               {0x5DDD8F, {0x68, 0x1D, 0x01, 0x00, 0x00}}}},
    {"MODELS", "FBI Rancher Replacement", "490", {{0x40B777, {0x68, 0xEA, 0x01, 0x00, 0x00}},
                                                  {0x40B792, {0x68, 0xEA, 0x01, 0x00, 0x00}}}},
    {"MODELS", "FBI Ped Replacement", "286", {{0x40B783, {0x68, 0x1E, 0x01, 0x00, 0x00}},
                                              {0x40B7A8, {0x68, 0x1E, 0x01, 0x00, 0x00}},
                                              {0x5DDDCF, {0x68, 0x1E, 0x01, 0x00, 0x00}}}},
    {"MODELS", "Rhino Replacement", "432", {{0x40B7CC, {0x68, 0xB0, 0x01, 0x00, 0x00}},
                                            {0x40B7FD, {0x68, 0xB0, 0x01, 0x00, 0x00}}}},
    {"MODELS", "Barracks Replacement", "433", {{0x40B7D8, {0x68, 0xB1, 0x01, 0x00, 0x00}},
                                               {0x40B7F3, {0x68, 0xB1, 0x01, 0x00, 0x00}}}},
    {"MODELS", "Army Ped Replacement", "287", {{0x40B7E4, {0x68, 0x1F, 0x01, 0x00, 0x00}},
                                               {0x40B81C, {0x68, 0x1F, 0x01, 0x00, 0x00}},
                                               {0x5DDE0F, {0x68, 0x1F, 0x01, 0x00, 0x00}}}},
    {"MODELS", "Police Maverick Replacement", "497", {{0x40B840, {0x68, 0xF1, 0x01, 0x00, 0x00}},
                                                      {0x40B890, {0x68, 0xF1, 0x01, 0x00, 0x00}}}},
    {"MODELS", "SAN Maverick Replacement", "488", {{0x40B877, {0x68, 0xE8, 0x01, 0x00, 0x00}},
                                                   {0x40B886, {0x68, 0xE8, 0x01, 0x00, 0x00}}}},

    {"MODELS", "Police Weapon 1", "200", {{0x5DDCCC, {0x6A, 0xC8}}}},
    {"MODELS", "Police Weapon 2", "25", {{0x5DDCBE, {0x6A, 0x19}}}},
    {"MODELS", "SWAT Weapon", "29", {{0x5DDDA0, {0x6A, 0x1D}}, {0x5DDDA9, {0x6A, 0x1D}}}},
    {"MODELS", "FBI Weapon", "31", {{0x5DDDE0, {0x6A, 0x1F}}, {0x5DDDE9, {0x6A, 0x1F}}}},
    {"MODELS", "Army Weapon", "0x11F", {{0x5DDE20, {0x6A, 0x1F}}}},

    // Siren floats lowest byte first, as every other float; "Siren 3" is a colour.
    {"MODELS", "Siren 1", "1.5", {{0x6AB3AA, kOneAndHalf}, {0x6AB414, kOneAndHalf}}},
    {"MODELS", "Siren 2", "1", {{0x6AB3B6, kOne}, {0x6AB3E6, kOne}}},
    {"MODELS", "Siren 3", "FF0000FF", {{0x6AB3C6, {0xFF, 0x00, 0x00, 0xFF}},
                                       {0x6AB3F6, {0xFF, 0x00, 0x00, 0xFF}},
                                       {0x6AB500, {0xFF, 0x00, 0x00, 0xFF}},
                                       {0x6AB530, {0xFF, 0x00, 0x00, 0xFF}},
                                       {0x6ABBD5, {0xFF, 0x00, 0x00, 0xFF}}}},
    {"MODELS", "Siren 4", "-2", {{0x6AB3D6, kMinusTwo}, {0x6AB440, kMinusTwo}}},
    {"MODELS", "Siren 5", "1.5", {{0x6AB420, kOneAndHalf}, {0x6AB450, kOneAndHalf},
                                  {0x6ABA95, kOneAndHalf}}},
    {"MODELS", "Siren 6", "1.0", {{0x6AB430, kOne}, {0x6AB460, kOne}}},
    {"MODELS", "Siren 7", "1.0", {{0x6AB47E, kOne}}},
    {"MODELS", "Siren 8", "1.5", {{0x6AB48A, kOneAndHalf}, {0x6AB4BA, kOneAndHalf}}},
    {"MODELS", "Siren 9", "-2.0", {{0x6AB49A, kMinusTwo}, {0x6AB4CA, kMinusTwo}}},
    {"MODELS", "Siren 10", "1", {{0x6AB4AA, kOne}}},
    {"MODELS", "Siren 11", "1.5", {{0x6AB4E8, kOneAndHalf}}},
    {"MODELS", "Siren 12", "1", {{0x6AB4F4, kOne}, {0x6AB524, kOne}, {0x6AB552, kOne}}},
    {"MODELS", "Siren 13", "1.5", {{0x6AB514, kOneAndHalf}}},
    {"MODELS", "Siren 14", "1", {{0x6AB55E, kOne}, {0x6AB58E, kOne}}},
    {"MODELS", "Siren 15", "-2", {{0x6AB56A, kMinusTwo}, {0x6AB59A, kMinusTwo}}},
    {"MODELS", "Siren 16", "1", {{0x6AB582, kOne}}},
    {"MODELS", "Siren 17", "1.5", {{0x6ABA9D, kOneAndHalf}}},
    {"MODELS", "Siren 18", "1", {{0x6ABABC, kOne}}},
    {"MODELS", "Siren 19", "0.15", {{0x6ABBD5, {0x9A, 0x99, 0x19, 0x3E}}}},
    {"MODELS", "Siren 20", "1", {{0x6ABBDD, kOne}}},

    {"GRAPHICS", "Ped Dynamic Shadows", "0", {{0x5E6766, Nops(2)}}},
    {"GRAPHICS", "Ped Dynamic Shadows", "1", {}},
    {"GRAPHICS", "Map Dynamic Shadows", "0", {{0x7113C0, {0xEB}}}},
    {"GRAPHICS", "Map Dynamic Shadows", "-1", {}},
    {"GRAPHICS", "License Plate Texture Filtering", "2", {{0x884958, {0x02}}}},
    {"GRAPHICS", "Texture Filter 1", "3", {{0x884960, {0x03}}}},
    {"GRAPHICS", "Texture Filter Min", "258", {{0x884988, {0x02}}}},
    {"GRAPHICS", "Texture Filter Max", "0", {{0x88498C, {0x00}}}},
    {"GRAPHICS", "Shadow Wrapper 1", "4", {{0x884948, {0x04}}}},
    {"GRAPHICS", "Shadow Wrapper 2", "5", {{0x884934, {0x05}}}},
    {"GRAPHICS", "Diffuse Texture Wrap", "1", {{0x884940, {0x01}}}},
    {"GRAPHICS", "Alpha Blend", "0xFF", {{0x884924, {0xFF}}}},
    {"GRAPHICS", "Object/Vehicle Shadow Cull", "7", {{0x8849D4, {0x07}}}},
    {"GRAPHICS", "Character Shadow Max Size", "40", {{0x8D5218, {0x28}}}},
    {"GRAPHICS", "Character Shadow Min Size", "-1", {{0x8D521C, {0xFF}}}},
    {"GRAPHICS", "Vehicle Vertex Alpha", "200", {{0x5D9E21, {0x6A, 0xC8}}}},
    {"GRAPHICS", "Vehicle UV Ref Flags", "5", {{0x5D9C82, {0x68, 0x05, 0x00, 0x01, 0x00}}}},
    {"GRAPHICS", "Vehicle UV Ref Flags", "0x1FF", {{0x5D9C82, {0x68, 0xFF, 0x00, 0x01, 0x00}}}},
    {"GRAPHICS", "Vehicle TCI", "1", {{0x5D9D28, {0x6A, 0x01}}}},
    {"GRAPHICS", "Vehicle Texture Trans Flags", "0x12345678",
     {{0x5D9C90, {0x68, 0x78, 0x56, 0x34, 0x12}}}},
    {"GRAPHICS", "Vehicle Lighting", "1.0", {{0x6FFD41, Join({0xC7, 0x44, 0x24, 0x14}, kOne)}}},
    {"GRAPHICS", "Stencil Shaded Opacity", "100", {{0x7115B4, {0x6A, 0x64}}}},

    {"PERFORMANCE", "Cloud1 Height", "1.0", {{0x716641, Join({0x68}, kOne)}}},
    {"PERFORMANCE", "Cloud2 Height", "-2", {{0x716654, Join({0x68}, kMinusTwo)}}},
    {"PERFORMANCE", "Zone Text", "0", {{0x58AA6F, Nops(2)}}},
    {"PERFORMANCE", "Zone Text", "1", {}},
    {"PERFORMANCE", "Vertigo", "0", {{0x524B3E, {0xEB}}}},
    {"PERFORMANCE", "Vertigo", "2", {}},
    {"PERFORMANCE", "Speed Limiter", "0x0", {{0x72DF08, Nops(5)}}},
    {"PERFORMANCE", "Speed Limiter", "1", {}},
    {"PERFORMANCE", "Heat Haze", "0", {{0x72C1B7, {0xEB}}}},
    {"PERFORMANCE", "Heat Haze", "1", {}},

    {"AI", "Max AI Vehicles", "20", {{0x434222, {0x83, 0xF8, 0x14}}}},
    {"AI", "Max AI Vehicles", "300", {{0x434222, {0x83, 0xF8, 0x2C}}}},
    {"AI", "Max AI Peds", "0x1000", {{0x8D2538, {0x00, 0x10, 0x00, 0x00}}}},
    {"AI", "Ped Density", "1.5", {{0x8D2530, kOneAndHalf}}},
    {"AI", "Vehicle Density", "-2", {{0x8A5B20, kMinusTwo}}},

    {"HUD", "Time Format", "%02d:%02d h", {{0x58EBA9, {0x68}}}, Text("%02d:%02d h")},
    {"HUD", "+Money Format", "$%08d", {{0x58F4C7, {0x68}}}, Text("$%08d")},
    {"HUD", "-Money Format", "-$%07d", {{0x58F509, {0x68}}}, Text("-$%07d")},
    {"HUD", "Time Position X", "1.5", {{0x58EC0C, {0xD9, 0x05}}}, kOneAndHalf},
    {"HUD", "Time Position Y", "1", {{0x58EBF9, {0xD8, 0x0D}}}, kOne},
    {"HUD", "Weapon Position Y", "-2", {{0x58F90B, {0xD8, 0x0D}}}, kMinusTwo},
    {"HUD", "Weapon Position X", "1.5", {{0x58F91C, {0xD9, 0x05}}}, kOneAndHalf},
    {"HUD", "Money Position X", "1", {{0x58F5F4, {0xD8, 0x0D}}}, kOne},
    {"HUD", "Money Position Y", "1.5", {{0x58F5DA, {0xD8, 0x0D}}}, kOneAndHalf},
    {"HUD", "Health Bar X", "-2", {{0x58EE85, {0xD8, 0x0D}}}, kMinusTwo},
    {"HUD", "Health Bar Y", "1", {{0x58EE7E, {0xD8, 0x0D}}}, kOne},
    {"HUD", "Armour Bar Y", "1.5", {{0x58EF32, {0xD8, 0x0D}}}, kOneAndHalf},
    {"HUD", "Armour Bar X", "1", {{0x58EF50, {0xD8, 0x0D}}}, kOne},
    {"HUD", "Air Bar X", "-2", {{0x58F116, {0xD8, 0x0D}}}, kMinusTwo},
    {"HUD", "Air Bar Y", "1", {{0x58F0F8, {0xD8, 0x0D}}}, kOne},

    {"MISC", "Enable Ads", "0", {{0xC8D4C0, {0x05}}, {0x747483, Nops(6)}}},
    {"MISC", "Enable Ads", "1", {}},
    // Their effects are outside the game image; see the tests below.
    {"MISC", "Window Name", "My Game", {}},
    {"MISC", "Windowed", "1", {}},
  };
  // The table is static, so the pointers to its entries that AllKeysAtOnce collects stay valid
  // after the call.
  return cases;
}

// The numbered model keys are not in these tables. They come from kNumberedModels, so code that
// counts or searches all keys has to go through both.
const TweakSection* const kSections[] = {
  &kMultipliersSection, &kColoursSection, &kModelsSection, &kGraphicsSection,
  &kPerformanceSection, &kAISection, &kHudSection, &kMiscSection,
};

// Every section, in the order start-up reads them.
void ApplyTweakSections() {
  // The cases list their sections in this same order. AllKeysAtOnce relies on the HUD keys being
  // read in table order when it pairs heap blocks with keys.
  ApplyMultipliers();
  ApplyColours();
  ApplyModels();
  ApplyGraphics();
  ApplyPerformance();
  ApplyAI();
  ApplyHud();
  ApplyMisc();
}

// Builds the names from the group patterns with n from 1 to the group's count and compares whole
// strings, so a number past the end of its group, such as "CopCar 6", is not a numbered key.
bool IsNumberedModelKey(const std::string& key) {
  for (uint32_t g = 0; g < kNumberedModelGroups; ++g) {
    for (uint32_t n = 1; n <= kNumberedModels[g].count; ++n) {
      char name[40];
      std::snprintf(name, sizeof(name), kNumberedModels[g].pattern, static_cast<int>(n));
      if (key == name) return true;
    }
  }
  return false;
}

// Gives the low 32 bits of the address, lowest byte first: 0x12345678 becomes 78 56 34 12. The
// detour over uintptr_t makes the narrowing legal where pointers are wider than 32 bits; the upper
// half is then dropped.
std::vector<uint8_t> AddressBytes(const void* block) {
  const uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
  return {uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24)};
}

// The code under test works on process-wide state: the game image, the reader's variables, the
// recorded heap blocks and debug texts, the window and WindowedFlag. SetUp runs once per test, so
// a test that loops over cases has to call Reset itself at the start of each round, or it would
// see what the round before left.
class Tweaks : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    Reset();
  }
  void TearDown() override {
    // The flag and the window outlive the fixture object, so they are put back here for whichever
    // test runs next in the process.
    WindowedFlag = 0;
    TwinSetWindow("");
    GameTest::TearDown();
  }
  static void Reset() {
    // Gives the image a known content, against which ExpectGame can tell written bytes from
    // untouched ones.
    testground::FillGame(kFill);
    // The reader keeps the last number and the last float it parsed, and a key with unreadable
    // text writes them again. Without this call a case could pass or fail on a value from the case
    // before it.
    ResetReaderVars();
    TwinClearHeapBlocks();
    TwinClearDebugTexts();
    // HudKeyWithoutItsBlockWritesNothing switches allocation failures on; each reset switches them
    // off again.
    TwinFailAllocations(false);
    TwinSetWindow("");
    WindowedFlag = 0;
  }
};

// Each case becomes a file with a single key, yet all sections are applied, so a key that a second
// section also reacted to would show up as an unexpected write. For a HUD key the expected bytes
// are completed at run time: "Time Format" expects 68 at 0x58EBA9, followed by the four address
// bytes of the block just recorded.
TEST_F(Tweaks, EachKeyWritesItsBytesAndNothingElse) {
  std::set<std::string> covered;
  for (const TweakCase& c : Cases()) {
    SCOPED_TRACE(std::string("[") + c.section + "] " + c.key + "=" + c.text);
    Reset();
    WriteIni(std::string("[") + c.section + "]\n" + c.key + "=" + c.text + "\n");
    ApplyTweakSections();
    std::vector<Bytes> written = c.written;
    if (!c.copy.empty()) {
      // Asserted, not just expected, because the next line takes element 0. A failure here ends
      // the whole test, so the remaining cases are not run.
      ASSERT_EQ(TwinHeapBlocks().size(), 1u);
      const TwinHeapBlock& block = TwinHeapBlocks()[0];
      ASSERT_NE(block.block, nullptr);
      // The size has to match before the contents are compared, since the comparison reads
      // block.size bytes from the block.
      ASSERT_EQ(block.size, c.copy.size());
      const auto* bytes = static_cast<const uint8_t*>(block.block);
      EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + block.size), c.copy);
      // Works on a local copy of the list, because the case is const and the address differs from
      // run to run.
      for (Bytes& w : written) w.bytes = Join(w.bytes, AddressBytes(block.block));
    } else {
      EXPECT_TRUE(TwinHeapBlocks().empty());
    }
    ExpectGame(written);
    EXPECT_TRUE(TwinDebugTexts().empty());
    covered.insert(c.key);
  }
  // Compares the number of different keys covered with the number the tables define, so a key
  // added to a table without a case fails here. Covered keys are held by name without their
  // section, and repeats such as the two "Money Font" cases count once. The sum only works while
  // no two sections share a key name.
  uint32_t keys = 0;
  for (const TweakSection* s : kSections) keys += s->count;
  for (uint32_t g = 0; g < kNumberedModelGroups; ++g) keys += kNumberedModels[g].count;
  EXPECT_EQ(covered.size(), keys);
}

// The tables hold the keys in the order of the cases above, which is the order they are read.
TEST_F(Tweaks, TheKeysInTheirOrder) {
  for (const TweakSection* s : kSections) {
    std::vector<std::string> expected;
    for (const TweakCase& c : Cases()) {
      if (std::strcmp(c.section, s->name) != 0 || IsNumberedModelKey(c.key)) continue;
      // Folds neighbouring cases of one key into one entry, so "Vehicles" with 2 and with 0x12345
      // counts once. A repeat placed further down would add a second entry and make the comparison
      // fail.
      if (expected.empty() || expected.back() != c.key) expected.push_back(c.key);
    }
    std::vector<std::string> actual;
    for (uint32_t i = 0; i < s->count; ++i) actual.push_back(s->keys[i].key);
    EXPECT_EQ(actual, expected) << s->name;
  }
}

// All keys in one file: each key's bytes land, read in one pass; the HUD copies in key order.
TEST_F(Tweaks, AllKeysAtOnce) {
  std::map<std::string, std::string> sections;
  std::vector<const TweakCase*> used;
  std::set<std::string> keys;
  for (const TweakCase& c : Cases()) {
    // The insert comes first, so only the first case of a key gets in; a second line for the same
    // key in one file would make the expected value ambiguous. "Siren 19" is left out because it
    // writes to 0x6ABBD5 like "Siren 3", and the two expectations would contradict each other.
    if (!keys.insert(c.key).second || std::strcmp(c.key, "Siren 19") == 0) continue;
    sections[c.section] += std::string(c.key) + "=" + c.text + "\n";
    used.push_back(&c);
  }
  std::string ini;
  // The map hands out the sections sorted by name, AI before COLOURS and so on, which is not the
  // order start-up reads them. The result must not depend on where a section stands in the file.
  for (const auto& s : sections) ini += "[" + s.first + "]\n" + s.second;
  WriteIni(ini);
  ApplyTweakSections();
  std::vector<Bytes> written;
  size_t copies = 0;
  for (const TweakCase* c : used) {
    // Copied by value, because the address is appended to it and the case table is shared by all
    // tests.
    for (Bytes w : c->written) {
      if (!c->copy.empty()) {
        ASSERT_LT(copies, TwinHeapBlocks().size());
        w.bytes = Join(w.bytes, AddressBytes(TwinHeapBlocks()[copies].block));
      }
      written.push_back(w);
    }
    // Advances once per key, not once per write: all writes of a key carry the address of the same
    // block.
    if (!c->copy.empty()) ++copies;
  }
  EXPECT_EQ(TwinHeapBlocks().size(), copies);
  ExpectGame(written);
  EXPECT_EQ(WindowedFlag, 1);
}

// "Siren 19" stands first in the file and still wins, so the order in which the code reads its
// keys decides, not the order of the lines. "Siren 3" writes its colour to five addresses and
// "Siren 19" then overwrites the last of them, 0x6ABBD5.
TEST_F(Tweaks, Siren19WinsOverSiren3AtTheirSharedAddress) {
  WriteIni("[MODELS]\nSiren 19=1.0\nSiren 3=11223344\n");
  ApplyModels();
  const std::vector<uint8_t> colour = {0x11, 0x22, 0x33, 0x44};
  ExpectGame({{0x6AB3C6, colour}, {0x6AB3F6, colour}, {0x6AB500, colour}, {0x6AB530, colour},
              {0x6ABBD5, kOne}});
}

// Only the numbered keys of each group are read: no fourth Ambulance, sixth CopCar, seventh
// TaxiDriver, no slot 0; the words just before the first four groups belong to no key.
TEST_F(Tweaks, NumberedModelKeysBeyondTheirGroupAreNotRead) {
  // The slots are 4 bytes apart, so a number outside its group would land in a neighbour. "CopCar
  // 5" is at 0x8A5A9C and a sixth would hit 0x8A5AA0, which belongs to "CopPed 1"; "Ambulance 0"
  // would hit 0x8A5AB4, just before "Ambulance 1". The name without a number and the form with a
  // leading zero must not match either.
  WriteIni("[MODELS]\nAmbulance 4=1\nMedic 4=1\nFiretruck 4=1\nFireman 4=1\nCopCar 6=1\n"
           "CopPed 6=1\nTaxiDriver 7=1\nAmbulance 0=1\nAmbulance=1\nTaxiDriver 01=1\n");
  ApplyModels();
  ExpectGame({});
}

// A number key whose text is not a number writes the number of the key read before it; a float
// key the float before it; an empty key writes nothing.
TEST_F(Tweaks, KeyWithoutANumberRepeatsThePreviousOne) {
  // "FBI Weapon=none" writes the 29 of "SWAT Weapon" again, 0x1D at both of its addresses, while
  // the empty "Army Weapon" leaves 0x5DDE20 alone. "Siren 2=x" repeats the 1.5 and not the 29, so
  // numbers and floats are remembered separately.
  WriteIni("[MODELS]\nSWAT Weapon=29\nFBI Weapon=none\nArmy Weapon=\nSiren 1=1.5\nSiren 2=x\n");
  ApplyModels();
  ExpectGame({{0x5DDDA0, {0x6A, 0x1D}}, {0x5DDDA9, {0x6A, 0x1D}},
              {0x5DDDE0, {0x6A, 0x1D}}, {0x5DDDE9, {0x6A, 0x1D}},
              {0x6AB3AA, kOneAndHalf}, {0x6AB414, kOneAndHalf},
              {0x6AB3B6, kOneAndHalf}, {0x6AB3E6, kOneAndHalf}});
}

// The whole number is compared, not its low byte: 257 ends in the byte 01 and still leaves the
// flag at 0. Hexadecimal text counts as the number it stands for, so "0x1" sets it.
TEST_F(Tweaks, WindowedSetsTheFlagForExactlyOne) {
  const struct {
    const char* text;
    uint8_t flag;
  } cases[] = {{"1", 1}, {"0x1", 1}, {"2", 0}, {"0", 0}, {"-1", 0}, {"257", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Reset();
    WriteIni(std::string("[MISC]\nWindowed=") + c.text + "\n");
    ApplyMisc();
    EXPECT_EQ(WindowedFlag, c.flag);
    ExpectGame({});
  }
}

// The window is found by its full caption without regard to case: "gta: san andreas" matches,
// "GTA: San Andreas 2" does not. An absent key and an empty one both leave the caption alone.
TEST_F(Tweaks, WindowNameRenamesTheGameWindowWhenThereIsOne) {
  const struct {
    const char* window;   // caption of the one window ("" none)
    const char* setting;  // "Window Name" (null: absent)
    std::vector<std::string> texts;
  } cases[] = {
    {"GTA: San Andreas", "San Andreas (modded)", {"San Andreas (modded)"}},
    {"GTA: San Andreas", "  two  blanks  kept ", {"two  blanks  kept"}},  // the reader trims ends
    {"gta: san andreas", "Any case", {"Any case"}},
    {"GTA: San Andreas 2", "Other window", {}},
    {"", "No window", {}},
    {"GTA: San Andreas", nullptr, {}},
    {"GTA: San Andreas", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(absent)");
    Reset();
    TwinSetWindow(c.window);
    // The null setting stands for a file without the key. It has to be kept out of the
    // concatenation, because building a std::string from a null pointer is undefined.
    WriteIni(c.setting ? std::string("[MISC]\nWindow Name=") + c.setting + "\n" : "[MISC]\n");
    ApplyMisc();
    EXPECT_EQ(TwinWindowTexts(), c.texts);
    ExpectGame({});
  }
}

// A text is cut to 49 characters and its block holds one byte more for the zero: "%02d:%02d" takes
// 9 + 1 = 10 bytes, and a text of 53 characters still takes 50.
TEST_F(Tweaks, FormatTextsAreCopiedWithTheirLength) {
  const std::string longest(49, 'x');
  const struct {
    std::string text;
    uint32_t size;
  } cases[] = {{"%02d:%02d", 10}, {"a", 2}, {longest, 50}, {longest + "yyyy", 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Reset();
    WriteIni("[HUD]\nTime Format=" + c.text + "\n");
    ApplyHud();
    ASSERT_EQ(TwinHeapBlocks().size(), 1u);
    EXPECT_EQ(TwinHeapBlocks()[0].size, c.size);
    const char* copy = static_cast<const char*>(TwinHeapBlocks()[0].block);
    // Building the string from the bare pointer stops at the first zero, so this also shows that
    // the copy is terminated where it should be.
    EXPECT_EQ(std::string(copy), c.text.substr(0, c.size - 1));
    ExpectGame({{0x58EBA9, Join({0x68}, AddressBytes(copy))}});
  }
}

// In printf terms %s, %n and %p take a pointer, %f takes a double, %*d uses up an extra argument,
// and a length modifier changes the size of the one it reads. Such texts would not fit plain
// integer arguments. Width and precision may have two digits at most, so "%63d" passes and "%100d"
// does not. In "%%%s" the %% is fine by itself, but checking goes on and finds the %s. Accepted
// texts must also stay within the length limit, since they go through ApplyHud too.
TEST_F(Tweaks, FormatTextsOtherThanWholeNumbersAreRefused) {
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {
    {"%02d:%02d", true}, {"$%08d", true},  {"-$%07d", true}, {"100%%", true},
    {"%-+ #0x", true},   {"%5.2i", true},  {"%u %o %X %c", true}, {"plain text", true},
    {"%63d", true},      {"%.62d", true},
    {"%s", false},       {"%n", false},    {"%p", false},    {"%f", false},
    {"%*d", false},      {"%.*d", false},  {"%100d", false}, {"%.100d", false},
    {"%ld", false},      {"%lld", false},  {"%hd", false},   {"%", false},
    {"%02d:%", false},   {"%1$d", false},  {"%%%s", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsNumberFormatText(c.text), c.accepted);
    Reset();
    WriteIni(std::string("[HUD]\n+Money Format=") + c.text + "\nTime Position X=1.5\n");
    ApplyHud();
    // The next key is applied either way.
    ASSERT_EQ(TwinHeapBlocks().size(), c.accepted ? 2u : 1u);
    // "Time Position X" is read after "+Money Format", so its block is the last one whether or not
    // the format got a block of its own.
    const void* position = TwinHeapBlocks().back().block;
    std::vector<Bytes> written = {{0x58EC0C, Join({0xD9, 0x05}, AddressBytes(position))}};
    if (c.accepted) {
      written.push_back({0x58F4C7, Join({0x68}, AddressBytes(TwinHeapBlocks()[0].block))});
      EXPECT_TRUE(TwinDebugTexts().empty());
    } else {
      ASSERT_EQ(TwinDebugTexts().size(), 1u);
      // Searching backwards from position 0 can only match at the very start, so this tests for a
      // prefix.
      EXPECT_EQ(TwinDebugTexts()[0].rfind("PROXYDLL: +Money Format: only whole-number", 0), 0u);
    }
    ExpectGame(written);
  }
}

// The longest a text can print: literal characters and %% one each, every conversion the larger
// of its width and its widest value.
TEST_F(Tweaks, LongestFormatOutputCountsEveryFieldAtItsWidest) {
  // %d counts 11 for -2147483648, %u 10 for 4294967295 and %o 11 for 37777777777. With # an octal
  // number gains one digit and a hexadecimal one two characters. A precision sets the least number
  // of digits and the sign comes on top: "%.12d" gives 13. In "%#.13o" the padding already
  // supplies the leading zero, so it stays at 13. "%02d:%02d" adds up to 11 + 1 + 11 = 23, because
  // a width of 2 does not limit a longer value.
  const struct {
    const char* text;
    uint32_t longest;
  } cases[] = {
    {"", 0},           {"plain", 5},      {"100%%", 4},      {"%d", 11},        {"%i", 11},
    {"%+d", 11},       {"%u", 10},        {"%o", 11},        {"%#o", 12},       {"%x", 8},
    {"%#X", 10},       {"%c", 1},         {"%02d:%02d", 23}, {"$%08d", 12},     {"%5.2i", 11},
    {"%20d", 20},      {"%-30u", 30},     {"%.12d", 13},     {"%.12u", 12},     {"%.13o", 13},
    {"%#.13o", 13},    {"%#.10x", 12},    {"%3c", 3},        {"%99d", 99},      {"%.99d", 100},
    {"%d%d%d%d%d", 55},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The length is only asked for texts that pass this check, so each text in the table has to be
    // an acceptable format.
    ASSERT_TRUE(IsNumberFormatText(c.text));
    EXPECT_EQ(LongestFormatOutput(c.text), c.longest);
  }
}

// A format text that can print more than the game's buffer of 64 holds (63 characters and the
// terminating zero) is not handed over: nothing written, said on the debug output and in the log.
TEST_F(Tweaks, FormatTextsThatCanOverflowTheGamesBufferAreRefused) {
  // The limit lies between 63 and 64: "%.62d" prints up to 62 digits and a sign and passes,
  // "%.63d" reaches 64 and is refused. Five %d come to 55, six to 66. The length is measured after
  // the text is cut: 47 dashes and "%d%d" would give 69, but the 49 characters that are kept give
  // 47 + 11 = 58.
  const struct {
    std::string text;
    uint32_t longest;  // 0: accepted
  } cases[] = {
    {"%63d", 0},
    {"%64d", 64},
    {"%.62d", 0},
    {"%.63d", 64},
    {"%d%d%d%d%d", 0},
    {"%d%d%d%d%d%d", 66},
    {std::string(47, '-') + "%d%d", 0},  // cut to 49 characters: 47 dashes and "%d"
    {"x" + std::string(48, '-'), 0},
    {"%#o%#o%#o%#o%#o%#o", 72},
    {"%99d%99d%99d%99d%99d%99d%99d%99d%99d", 891},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Reset();
    // The log has to be open before the keys are applied, or the refusal could not be found in it
    // afterwards.
    BeginLog();
    WriteIni("[HUD]\nTime Format=" + c.text + "\n-Money Format=%d\n");
    ApplyHud();
    // "-Money Format=%d" is acceptable in each case and is read after "Time Format", so the last
    // block belongs to it. It shows that a refused key does not stop the keys behind it.
    const void* money = TwinHeapBlocks().back().block;
    std::vector<Bytes> written = {{0x58F509, Join({0x68}, AddressBytes(money))}};
    if (c.longest == 0) {
      ASSERT_EQ(TwinHeapBlocks().size(), 2u);
      written.push_back({0x58EBA9, Join({0x68}, AddressBytes(TwinHeapBlocks()[0].block))});
      EXPECT_TRUE(TwinDebugTexts().empty());
    } else {
      ASSERT_EQ(TwinHeapBlocks().size(), 1u);
      const std::string what = "Time Format: can print up to " + std::to_string(c.longest) +
                               " characters, more than the 63 the game's buffer holds, the key is "
                               "not applied";
      EXPECT_EQ(TwinDebugTexts(), (std::vector<std::string>{"PROXYDLL: " + what + "\r\n"}));
      FinishLog({});
      // The log carries the message on a line of its own, indented by four blanks and without the
      // "PROXYDLL: " prefix of the debug output.
      EXPECT_NE(LogText().find("\r\n    " + what + "\r\n"), std::string::npos) << LogText();
    }
    ExpectGame(written);
  }
}

// Without its heap block a HUD key writes nothing and says so; the keys after it go on.
TEST_F(Tweaks, HudKeyWithoutItsBlockWritesNothing) {
  // With no memory to be had, the two HUD keys each leave one message and no bytes. "Enable Ads"
  // needs no heap copy, so its writes still land and show that the run continued into the next
  // section.
  TwinFailAllocations(true);
  WriteIni("[HUD]\nTime Format=%d\nArmour Bar Y=1.5\n[MISC]\nEnable Ads=0\n");
  ApplyHud();
  ApplyMisc();
  ExpectGame({{0xC8D4C0, {0x05}}, {0x747483, Nops(6)}});
  EXPECT_EQ(TwinDebugTexts(),
            (std::vector<std::string>{
                "PROXYDLL: Time Format: no memory for its copy, the key is not applied\r\n",
                "PROXYDLL: Armour Bar Y: no memory for its copy, the key is not applied\r\n"}));
}

TEST_F(Tweaks, TheFixedPatchIsWrittenWhateverTheSettings) {
  const char* const files[] = {nullptr, "", "[MISC]\nEnable Ads=1\n"};
  for (const char* file : files) {
    SCOPED_TRACE(file ? file : "(no file)");
    Reset();
    // A file from an earlier round would otherwise still be there in the round that wants none.
    // The result is ignored because there may be nothing to remove.
    std::remove(IniPath().c_str());
    if (file) WriteIni(file);
    ApplyTweakSections();
    WriteFixedPatch();
    // None of the three files makes a section write anything, "Enable Ads=1" included, so what is
    // left in the image comes from WriteFixedPatch alone.
    ExpectGame({{0x6D2600, {0xC2, 0x08, 0x00}}});
  }
}

TEST_F(Tweaks, NothingChangesWithoutTheSections) {
  // The third file has valid keys under a section that does not own them, the fourth has the right
  // sections with empty values and a commented line. In both the keys must count as not set.
  const char* const files[] = {
    nullptr,
    "",
    "[DYNAMIC LIMITS]\nVehicles=2\nHealth Bar=FF0000FF\nWindowed=1\nTime Format=%d\n",
    "[MULTIPLIERS]\nVehicles=\n[COLOURS]\n;Health Bar=FF0000FF\n[MISC]\nWindowed=\n",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file ? file : "(no file)");
    Reset();
    std::remove(IniPath().c_str());
    if (file) WriteIni(file);
    ApplyTweakSections();
    ExpectGame({});
    EXPECT_TRUE(TwinHeapBlocks().empty());
    EXPECT_EQ(WindowedFlag, 0);
  }
}

// Reads in binary, so line ends arrive unchanged. A file that cannot be opened gives an empty
// string, which is why the callers assert that the text is not empty before using it.
std::string ReadText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The shipped sample names every key of these sections, commented out, in its own section, and
// changes nothing as shipped.
TEST_F(Tweaks, SampleFileNamesEveryKeyAndChangesNothing) {
  const std::string text = ReadText(KIT_SAMPLE_INI);
  ASSERT_FALSE(text.empty()) << KIT_SAMPLE_INI;
  WriteIni(text);
  ApplyTweakSections();
  ExpectGame({});
  EXPECT_EQ(WindowedFlag, 0);
  auto sectionText = [&](const std::string& name) {
    // A header is found only after a line feed, so one on the very first line of the file would be
    // missed. For the last section end is npos, and substr cuts the oversized length down to the
    // rest of the text.
    const size_t begin = text.find("\n[" + name + "]");
    const size_t end = text.find("\n[", begin + 1);
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin);
  };
  for (const TweakSection* s : kSections) {
    const std::string section = sectionText(s->name);
    ASSERT_FALSE(section.empty()) << s->name;
    for (uint32_t i = 0; i < s->count; ++i) {
      // The line feed and semicolon demand a commented line that starts with the key, and the
      // equals sign ends the name, so "Siren 10=" cannot stand in for "Siren 1=".
      EXPECT_NE(section.find(std::string("\n;") + s->keys[i].key + "="), std::string::npos)
          << s->name << ": " << s->keys[i].key;
    }
  }
  // The numbered keys are not in the MODELS table the loop above walks through, so they are looked
  // up here from their patterns.
  const std::string models = sectionText("MODELS");
  for (uint32_t g = 0; g < kNumberedModelGroups; ++g) {
    for (uint32_t n = 1; n <= kNumberedModels[g].count; ++n) {
      char key[40];
      std::snprintf(key, sizeof(key), kNumberedModels[g].pattern, static_cast<int>(n));
      EXPECT_NE(models.find(std::string("\n;") + key + "="), std::string::npos) << key;
    }
  }
}

// ---- saloader.ini, in the current directory ----

class ModuleList : public Tweaks {
 protected:
  // LoadModuleList looks in the current directory, which belongs to the whole process. Each test
  // gets an empty temporary one, and the old one is noted before the change so that TearDown can
  // go back to it.
  void SetUp() override {
    Tweaks::SetUp();
    // Has to be a writable array, because mkdtemp replaces the X characters in place with the name
    // it chose.
    char pattern[] = "/tmp/proxy-cwd-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    cwd_ = pattern;
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof(here)), nullptr);
    previous_ = here;
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
    TwinClearLoadedModules();
  }
  void TearDown() override {
    // An expectation and not an assertion, so the clean-up below still runs if going back fails.
    EXPECT_EQ(chdir(previous_.c_str()), 0);
    // The lists go first, since rmdir removes only an empty directory.
    std::remove((cwd_ + "/saloader.ini").c_str());
    std::remove((folder_ + "/saloader.ini").c_str());
    rmdir(cwd_.c_str());
    Tweaks::TearDown();
  }
  // Binary mode and an explicit length write the text byte for byte, so carriage returns and zero
  // bytes inside it reach the file. The assertion only leaves this helper; the calling test goes
  // on after it.
  void WriteList(const std::string& path, const std::string& text) {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }
  std::string cwd_;
  std::string previous_;
};

TEST_F(ModuleList, LoadsEachNamedLineOnceInOrder) {
  const std::string long99(99, 'm');
  // The name ends at the zero byte, so "tail" is dropped, and the carriage return before the zero
  // is dropped as well. The string built from this needs the explicit length, because a plain
  // conversion would stop at the first zero; the - 1 leaves out the terminator the literal adds.
  static const char kZeroByteList[] = "first.dll\r\0tail\nsecond.dll\0\r\n";
  // Names are taken as they stand: blanks stay, and a line holding just a tab is still a name. The
  // limit of 99 characters does not count the carriage return, so 99 characters and a Windows line
  // end still load.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> loaded;
  } cases[] = {
    {"comments skipped, last line without a line end",
     "; a comment\n# another\nfirst.dll\nsecond.asi", {"first.dll", "second.asi"}},
    {"Windows line ends", "first.dll\r\n;x.dll\r\nplugins\\second.dll\r\n",
     {"first.dll", "plugins\\second.dll"}},
    {"blanks kept, empty lines skipped", "\n  spaced.dll \n\n\t\n", {"  spaced.dll ", "\t"}},
    {"a comment sign only at the start counts", " ;not.dll\nname#1.dll\n", {" ;not.dll", "name#1.dll"}},
    {"a line of 99 characters", long99 + "\nnext.dll\n", {long99, "next.dll"}},
    {"99 characters and a Windows line end", long99 + "\r\nnext.dll", {long99, "next.dll"}},
    {"empty file", "", {}},
    {"a zero byte ends the name, carriage returns before it go with the line end",
     std::string(kZeroByteList, sizeof kZeroByteList - 1), {"first.dll", "second.dll"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Reset does not clear the recorded modules, so each round does it separately.
    TwinClearLoadedModules();
    WriteList(cwd_ + "/saloader.ini", c.text);
    LoadModuleList();
    EXPECT_EQ(TwinLoadedModules(), c.loaded);
    EXPECT_TRUE(TwinDebugTexts().empty());
    ExpectGame({});
  }
}

// A name longer than 99 characters is not loaded in pieces: the whole line is skipped, and the log
// says which. A comment stays a comment however long it is.
TEST_F(ModuleList, LongerLinesAreSkippedWholeAndLogged) {
  const std::string long99(99, 'm');
  const std::string long100(100, 'm');
  const std::string tail = "tail.dll";
  const std::string text = long100 + "\n" +                          // line 1
                           long99 + tail + "\r\n" +                  // line 2
                           ";" + long99 + tail + "\n" +               // line 3, a comment
                           "#" + std::string(300, '#') + tail + "\n" +  // line 4, a comment
                           "first.dll\n" +                            // line 5
                           std::string(1000, 'x') + ".dll";           // line 6, no line end
  Reset();
  BeginLog();
  WriteList(cwd_ + "/saloader.ini", text);
  LoadModuleList();
  EXPECT_EQ(TwinLoadedModules(), std::vector<std::string>{"first.dll"});
  EXPECT_TRUE(TwinDebugTexts().empty());
  FinishLog({});
  const std::string& log = LogText();
  // The numbers count lines of the file, comments and skipped lines included, so the last one is
  // reported as 6 although only one module was loaded.
  for (int line : {1, 2, 6}) {
    EXPECT_NE(log.find("\r\nsaloader.ini line " + std::to_string(line) +
                       ": the module name is longer than 99 characters; the line is skipped\r\n"),
              std::string::npos)
        << line << "\n" << log;
  }
  for (int line : {3, 4, 5}) EXPECT_EQ(log.find("saloader.ini line " + std::to_string(line)), std::string::npos);
  ExpectGame({});
}

// The list is looked for in the current directory, not beside the proxy; none is no error.
TEST_F(ModuleList, MissingListLoadsNothingAndSaysNothing) {
  // A list is put beside the proxy on purpose: if that folder were searched, its entry would turn
  // up among the loaded modules.
  WriteList(folder_ + "/saloader.ini", "beside-the-proxy.dll\n");
  LoadModuleList();
  EXPECT_TRUE(TwinLoadedModules().empty());
  EXPECT_TRUE(TwinDebugTexts().empty());
}

TEST_F(ModuleList, ExampleListLoadsNothing) {
  const std::string text = ReadText(KIT_SAMPLE_LOADER);
  ASSERT_FALSE(text.empty()) << KIT_SAMPLE_LOADER;
  WriteList(cwd_ + "/saloader.ini", text);
  LoadModuleList();
  EXPECT_TRUE(TwinLoadedModules().empty());
  // Makes sure the example does hold an entry that is commented out, so that nothing was loaded
  // because of the semicolon and not because the list has no entries.
  EXPECT_NE(text.find("\n;tolvane-plugin.dll"), std::string::npos);
}

}  // namespace
}  // namespace patchtest
