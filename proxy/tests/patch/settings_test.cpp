// Reading keys of brevanth.ini and turning their text into numbers.
#include <cmath>
#include <cstring>

#include "fixture.h"

namespace patchtest {
namespace {

using Settings = GameTest;

struct IntCase {
  const char* text;
  int32_t value;
};

// The prefix picks the base: 0x is hexadecimal, a leading 0 octal, anything else decimal. Reading
// stops at the first character that is no digit of that base, so "010" gives 8 and "09" gives 0.
// Numbers too large keep their low 32 bits: 4294967496 - 4294967296 = 200.
TEST_F(Settings, IntegerFormsOfPercentI) {
  const IntCase cases[] = {
    {"200", 200},          {"12288", 12288},       {"0x3000", 12288},     {"0X3000", 12288},
    {"010", 8},            {"0", 0},               {"-5", -5},            {"+7", 7},
    {"-0x10", -16},        {"  42", 42},           {"\t42", 42},          {"200abc", 200},
    {"12 34", 12},         {"1.9", 1},             {"09", 0},             {"0x", 0},
    {"0xg", 0},            {"2147483647", 2147483647},                   {"4294967295", -1},
    {"4294967496", 200},   {"0x1FFFFFFFF", -1},    {"-2147483648", -2147483647 - 1},
  };
  for (const IntCase& c : cases) {
    WriteIni(std::string("[DYNAMIC LIMITS]\nPeds=") + c.text + "\n");
    // No case expects 12345, so a result of 0 must have been stored by the reader and cannot be a
    // leftover.
    iVar = 12345;
    EXPECT_TRUE(SettingsReader("DYNAMIC LIMITS", "Peds", "%i")) << c.text;
    EXPECT_EQ(iVar, c.value) << c.text;
  }
}

// The text is hexadecimal with or without 0x, so "0010" is 16 and not octal 8. Of nine digits the
// last eight remain: 123456789 gives 0x23456789. A bare "0x" counts as a number and stores 0 over
// the 777.
TEST_F(Settings, HexadecimalFormsOfPercentX) {
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {{"FF00FF", 0xFF00FF}, {"0xff00ff", 0xFF00FF}, {"0010", 0x10}, {"1g", 1},
               {"-1", 0xFFFFFFFF},   {"0x", 0},              {"123456789", 0x23456789}};
  for (const auto& c : cases) {
    WriteIni(std::string("[COLOURS]\nSky=") + c.text + "\n");
    dwVar = 777;
    EXPECT_TRUE(SettingsReader("COLOURS", "Sky", "%x")) << c.text;
    EXPECT_EQ(dwVar, c.value) << c.text;
  }
}

// The fraction goes to fVar. Leading blanks are skipped, text after the number is ignored and an
// exponent is accepted, so "1e2" is 100.
TEST_F(Settings, DecimalFractionOfPercentF) {
  const struct {
    const char* text;
    float value;
  } cases[] = {{"1.5", 1.5f}, {"-0.25", -0.25f}, {"3", 3.0f}, {" 2.5x", 2.5f}, {"1e2", 100.0f}};
  for (const auto& c : cases) {
    WriteIni(std::string("[MULTIPLIERS]\nSpeed=") + c.text + "\n");
    fVar = 9.0f;
    EXPECT_TRUE(SettingsReader("MULTIPLIERS", "Speed", "%f")) << c.text;
    EXPECT_FLOAT_EQ(fVar, c.value) << c.text;
  }
}

// The reader's values are shared by every key: text that is no number leaves the last number.
TEST_F(Settings, TextWithoutANumberKeepsThePreviousValue) {
  WriteIni("[DYNAMIC LIMITS]\nBuildings=5000\nDummys=lots\nPeds=-\nObjects=0x20\n"
           "[MULTIPLIERS]\nSpeed=1.5\nGravity=fast\n[COLOURS]\nSky=zz\n");
  EXPECT_TRUE(SettingsReader("DYNAMIC LIMITS", "Buildings", "%i"));
  // True means that the key has text, not that a number was found: cTmp holds "lots" while iVar
  // keeps the 5000 of Buildings. A caller cannot tell the two apart by the result.
  EXPECT_TRUE(SettingsReader("DYNAMIC LIMITS", "Dummys", "%i"));
  EXPECT_EQ(iVar, 5000);
  EXPECT_STREQ(cTmp, "lots");
  EXPECT_TRUE(SettingsReader("DYNAMIC LIMITS", "Peds", "%i"));
  EXPECT_EQ(iVar, 5000);
  EXPECT_TRUE(SettingsReader("MULTIPLIERS", "Speed", "%f"));
  EXPECT_TRUE(SettingsReader("MULTIPLIERS", "Gravity", "%f"));
  EXPECT_FLOAT_EQ(fVar, 1.5f);
  // Each format has its own variable, so the two "%f" reads leave the integer as it was.
  EXPECT_EQ(iVar, 5000);
  EXPECT_TRUE(SettingsReader("COLOURS", "Sky", "%x"));
  EXPECT_EQ(dwVar, 0u);  // nothing parsed with "%x" yet
  EXPECT_TRUE(SettingsReader("DYNAMIC LIMITS", "Objects", "%i"));
  EXPECT_EQ(iVar, 32);
}

// Nothing here sets iVar first, so the test also depends on the shared values being zero when it
// starts.
TEST_F(Settings, NoNumberBeforeAnyParsedKeyIsZero) {
  WriteIni("[DYNAMIC LIMITS]\nPeds=many\n");
  EXPECT_TRUE(SettingsReader("DYNAMIC LIMITS", "Peds", "%i"));
  EXPECT_EQ(iVar, 0);
}

// Clears the text as well as the three numbers, so that no earlier key can show through in a later
// one.
TEST_F(Settings, ResetZeroesTheSharedValues) {
  iVar = 5;
  dwVar = 6;
  fVar = 7.0f;
  std::strcpy(cTmp, "old");
  ResetReaderVars();
  EXPECT_EQ(iVar, 0);
  EXPECT_EQ(dwVar, 0u);
  EXPECT_EQ(fVar, 0.0f);
  EXPECT_STREQ(cTmp, "");
}

TEST_F(Settings, LongValueIsCutTo49Characters) {
  const std::string digits = "1234567890123456789012345678901234567890123456789";  // 49
  // Peds has 50 characters, 48 zeros and "17". Uncut it would be octal 17, which is 15; cut to 49
  // it ends in "1" and gives 1.
  WriteIni("[MISC]\nName=" + digits + "XYZ\n[DYNAMIC LIMITS]\nPeds=" + std::string(48, '0') + "17\n");
  // Without a format the reader only copies the text to cTmp and converts nothing.
  EXPECT_TRUE(SettingsReader("MISC", "Name", nullptr));
  EXPECT_EQ(std::string(cTmp), digits);
  // Octal zeros: the 49 characters end in "1"; the "7" is cut away.
  EXPECT_TRUE(SettingsReader("DYNAMIC LIMITS", "Peds", "%i"));
  EXPECT_EQ(iVar, 1);
}

struct MissingCase {
  const char* what;
  const char* file;  // null: no file at all
};

// A skipped key returns false, leaves iVar alone and empties cTmp, so text from an earlier key
// does not linger. A value of blanks counts as empty, and the search ends with the first section
// of the name, so a key found only in a second one is missed.
TEST_F(Settings, MissingOrEmptyKeysAreSkipped) {
  const MissingCase cases[] = {
    {"no file", nullptr},
    {"empty file", ""},
    {"other section", "[STATIC LIMITS]\nPeds=200\n"},
    {"other key", "[DYNAMIC LIMITS]\nPedz=200\n"},
    {"empty value", "[DYNAMIC LIMITS]\nPeds=\n"},
    {"blank value", "[DYNAMIC LIMITS]\nPeds=   \n"},
    {"commented out", "[DYNAMIC LIMITS]\n;Peds=200\n"},
    {"before any section", "Peds=200\n[DYNAMIC LIMITS]\n"},
    {"section not closed", "[DYNAMIC LIMITS\nPeds=200\n"},
    {"only in a second section of the name", "[DYNAMIC LIMITS]\nVehicles=1\n[DYNAMIC LIMITS]\nPeds=200\n"},
    {"no equals sign", "[DYNAMIC LIMITS]\nPeds\n"},
  };
  for (const MissingCase& c : cases) {
    // Removes the file of the previous case, so that a null entry really runs without one.
    std::remove(IniPath().c_str());
    if (c.file) WriteIni(c.file);
    iVar = 99;
    EXPECT_FALSE(SettingsReader("DYNAMIC LIMITS", "Peds", "%i")) << c.what;
    EXPECT_EQ(iVar, 99) << c.what;
    EXPECT_STREQ(cTmp, "") << c.what;
  }
}

struct FoundCase {
  const char* what;
  const char* file;
  const char* text;
};

// Names match in any case, and blanks around names and values are dropped. The first of two equal
// keys wins and the line is split at its first equals sign, so "2=3" is a whole value. Quotes are
// removed only as a pair, and a semicolon inside a value is ordinary text, whereas one at the
// start of the line hides the key.
TEST_F(Settings, ProfileReaderRules) {
  const FoundCase cases[] = {
    {"plain", "[DYNAMIC LIMITS]\nPeds=200\n", "200"},
    {"any case", "[dynamic limits]\npEDS=200\n", "200"},
    {"spaces", "  [DYNAMIC LIMITS]  \r\n  Peds  =  200  \r\n", "200"},
    {"no line end", "[DYNAMIC LIMITS]\nPeds=200", "200"},
    {"first of two", "[DYNAMIC LIMITS]\nPeds=200\nPeds=300\n", "200"},
    {"later section", "[STATIC LIMITS]\nPeds=1\n[DYNAMIC LIMITS]\nPeds=200\n", "200"},
    {"quoted", "[DYNAMIC LIMITS]\nPeds=\"2 0 0\"\n", "2 0 0"},
    {"byte order mark", "\xEF\xBB\xBF[DYNAMIC LIMITS]\nPeds=200\n", "200"},
    {"equals in value", "[DYNAMIC LIMITS]\nPeds=2=3\n", "2=3"},
    {"spaces inside the brackets", "[ DYNAMIC LIMITS ]\nPeds=200\n", "200"},
    {"text after the brackets", "[DYNAMIC LIMITS] limits\nPeds=200\n", "200"},
    {"semicolon in the value", "[DYNAMIC LIMITS]\nPeds=200 ;more\n", "200 ;more"},
    {"one quote only", "[DYNAMIC LIMITS]\nPeds=\"200\n", "\"200"},
  };
  for (const FoundCase& c : cases) {
    WriteIni(c.file);
    // No format is given, so the exact text is compared, including values such as "2 0 0" that a
    // conversion would shorten.
    EXPECT_TRUE(SettingsReader("DYNAMIC LIMITS", "Peds", nullptr)) << c.what;
    EXPECT_STREQ(cTmp, c.text) << c.what;
  }
}

}  // namespace
}  // namespace patchtest
