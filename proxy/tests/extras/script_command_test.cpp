// RunScriptCommand against a stand-in for the game's interpreter planted at 0x469F00 of the game
// image: the bytes each command is encoded into, the record it is run with, and the globals it
// borrows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "extras/script_command.h"
#include "game_image.h"
#include "stand_in.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks RunScriptCommand from both ends: the bytes left in ScriptBuffer and what the planted
// interpreter noted when it ran them. A command is given as two opcode bytes, low byte first, then
// one letter for each argument. Variables do not travel by address: their values are lent to the
// game's first globals for the call, and the results are copied back before the globals are
// restored. SetUp plants anew for each test, and tests that loop over cases clear the record
// themselves.
class ScriptCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testground::PrepareGameImage());
    standin::Plant();
  }

  // The interpreter's record holds 32-bit addresses, so a wider pointer is cut to its low half
  // before comparing.
  static uint32_t AddressOf(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
  }

  // Expects exactly one command run, encoded as expected (the wait included), from ScriptBuffer
  // through ScriptThread.
  static void ExpectOneCommand(const Bytes& expected) {
    // Guards the index below. The record must be emptied before each command, or the count would
    // include earlier ones.
    ASSERT_EQ(standin::Recorded().commands.size(), 1u);
    const standin::Command& c = standin::Recorded().commands[0];
    EXPECT_EQ(c.bytes, expected);
    EXPECT_TRUE(c.waitFollows);
    EXPECT_EQ(c.thread, AddressOf(ScriptThread));
    EXPECT_EQ(c.ip, AddressOf(ScriptBuffer));
    EXPECT_TRUE(c.threadClean);
    EXPECT_EQ(Bytes(ScriptBuffer, ScriptBuffer + expected.size()), expected);
  }
};

// Appends command 0001 with the one-byte integer 0: opcode 01 00, kind 04, value 00.
Bytes WithWait(Bytes command) {
  command.insert(command.end(), {0x01, 0x00, 0x04, 0x00});
  return command;
}

struct EncodingCase {
  const char* name;
  // Held as a function so that the command runs only after the loop has cleared the record and
  // filled the buffer.
  std::function<uint8_t()> run;
  Bytes expected;  // without the wait
};

// At namespace scope, so the lambdas of the table can use their addresses without capturing
// anything.
int32_t variable = 0;
int32_t second = 0;

// An integer takes the shortest form that holds its value: kind 04 with one byte for -128 to 127,
// 05 with two bytes, 01 with four. So 300, or 0x012C, becomes 05 2C 01. Kind 06 is a float: 1.0 is
// 00 00 80 3F. Kind 02 is a global by byte offset, 0 for the first variable and 4 for the second.
TEST_F(ScriptCommand, EncodesEachArgumentKindByItsValue) {
  const EncodingCase cases[] = {
      {"two integers", [] { return RunScriptCommand(kObjectPair, 5, 300); },
       {0x27, 0x08, 0x04, 0x05, 0x05, 0x2C, 0x01}},
      {"model, triple and variable",
       [] { return RunScriptCommand(kCreateObject, 1234, 1.0, -2.5, 10.0, &variable); },
       {0x9B, 0x02, 0x05, 0xD2, 0x04, 0x06, 0x00, 0x00, 0x80, 0x3F, 0x06, 0x00, 0x00, 0x20,
        0xC0, 0x06, 0x00, 0x00, 0x20, 0x41, 0x02, 0x00, 0x00}},
      {"127 and 128", [] { return RunScriptCommand(kObjectPair, 127, 128); },
       {0x27, 0x08, 0x04, 0x7F, 0x05, 0x80, 0x00}},
      {"-128 and -129", [] { return RunScriptCommand(kObjectPair, -128, -129); },
       {0x27, 0x08, 0x04, 0x80, 0x05, 0x7F, 0xFF}},
      {"32767 and 32768", [] { return RunScriptCommand(kObjectPair, 32767, 32768); },
       {0x27, 0x08, 0x05, 0xFF, 0x7F, 0x01, 0x00, 0x80, 0x00, 0x00}},
      {"-32768 and -32769", [] { return RunScriptCommand(kObjectPair, -32768, -32769); },
       {0x27, 0x08, 0x05, 0x00, 0x80, 0x01, 0xFF, 0x7F, 0xFF, 0xFF}},
      {"0 and the extremes", [] { return RunScriptCommand(kObjectPair, 0, INT32_MIN); },
       {0x27, 0x08, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80}},
      {"handle and triple", [] { return RunScriptCommand(kObjectTriple, 70000, 0.0, 0.5, -1.0); },
       {0x53, 0x04, 0x01, 0x70, 0x11, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00,
        0x00, 0x3F, 0x06, 0x00, 0x00, 0x80, 0xBF}},
      {"two variables", [] { return RunScriptCommand("\x34\x12" "vv", &variable, &second); },
       {0x34, 0x12, 0x02, 0x00, 0x00, 0x02, 0x04, 0x00}},
  };
  standin::Recorded().argumentCounts[0x1234] = 2;
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the record is cleared; the argument count set above must last through the loop.
    standin::Recorded().commands.clear();
    // Filled with 0xEE so that bytes of the case before cannot pass for this one's.
    std::memset(ScriptBuffer, 0xEE, sizeof ScriptBuffer);
    EXPECT_EQ(c.run(), 0x5A);
    ExpectOneCommand(WithWait(c.expected));
    EXPECT_TRUE(standin::GlobalsIntact());
  }
}

TEST_F(ScriptCommand, ReturnsTheResultByteTheCommandLeft) {
  // 0xFF shows that the byte is handed back whole and not turned into 0 or 1.
  for (uint8_t result : {uint8_t{0}, uint8_t{1}, uint8_t{0xFF}}) {
    standin::Recorded().result = result;
    EXPECT_EQ(RunScriptCommand(kObjectPair, 1, 2), result);
    EXPECT_EQ(ScriptThread[kThreadResult], result);
  }
}

TEST_F(ScriptCommand, VariablesBorrowTheGlobalsAndGetWhatTheCommandLeft) {
  int32_t first = 77;
  int32_t last = -5;
  standin::Recorded().argumentCounts[0x1234] = 3;
  // The literal is split because a hex escape takes in every hex digit that follows: a letter such
  // as f right behind \x12 would become part of the number.
  RunScriptCommand("\x34\x12" "viv", &first, 9, &last);
  ASSERT_EQ(standin::Recorded().commands.size(), 1u);
  const standin::Command& c = standin::Recorded().commands[0];
  EXPECT_EQ(c.text, "1234 v0 9 v1");
  // Globals are lent in the order of the variables alone; the 9 between them is encoded in place
  // and uses none.
  EXPECT_EQ(c.lentIn, (std::vector<int32_t>{77, -5}));
  EXPECT_TRUE(c.otherGlobalsIntact);
  EXPECT_EQ(first, standin::kFirstHandle);
  EXPECT_EQ(last, standin::kFirstHandle + 1);
  EXPECT_TRUE(standin::GlobalsIntact());
}

TEST_F(ScriptCommand, CommandWithoutVariablesTouchesNoGlobalNorTheSaveArea) {
  // A marker value: any write to the save area, even of zeros, would change it.
  for (int32_t& saved : SavedGlobals) saved = 0x11111111;
  RunScriptCommand(kObjectTriple, 5, 1.0, 2.0, 3.0);
  ASSERT_EQ(standin::Recorded().commands.size(), 1u);
  EXPECT_TRUE(standin::Recorded().commands[0].otherGlobalsIntact);
  EXPECT_TRUE(standin::GlobalsIntact());
  for (int32_t saved : SavedGlobals) EXPECT_EQ(saved, 0x11111111);
}

// A command with `count` copies of one letter and one value.
template <size_t... I>
uint8_t RunRepeated(const std::string& spec, int value, std::index_sequence<I...>) {
  // The index only sets how often value is repeated; the cast to void drops it from each argument.
  return RunScriptCommand(spec.c_str(), ((void)I, value)...);
}
template <size_t... I>
uint8_t RunVariables(const std::string& spec, int32_t* v, std::index_sequence<I...>) {
  // Passes the addresses of consecutive elements, so v must have at least as many as there are
  // indices.
  return RunScriptCommand(spec.c_str(), ((void)I, v + I)...);
}

std::string Spec(char letter, size_t count) { return std::string("\x34\x12") + std::string(count, letter); }

// The buffer holds 256 bytes, the wait included; a command that would not fit is refused before
// anything is written, and so is one with more than 16 variables or an unknown letter.
TEST_F(ScriptCommand, RefusesWhatWouldNotFitBeforeWritingAnything) {
  // Seventeen elements, so that even the refused case passes valid addresses.
  int32_t vars[17] = {};
  struct Case {
    const char* name;
    std::function<uint8_t()> run;
    // The length of the whole command: opcode, arguments and wait.
    size_t length;  // 0: refused
  };
  // Opcode and wait take 6 bytes. With 125 small integers of 2 bytes that makes 256, with 126 it
  // is 258; 50 large ones of 5 bytes also make 256. That 51 small ones fit in 108 shows that real
  // sizes count, not the largest possible. Seventeen variables of 3 bytes would need only 57, so
  // it is their number that is refused.
  const Case cases[] = {
      {"125 small integers fill the buffer",
       [] { return RunRepeated(Spec('i', 125), 5, std::make_index_sequence<125>{}); }, 256},
      {"126 small integers", [] { return RunRepeated(Spec('i', 126), 5, std::make_index_sequence<126>{}); },
       0},
      {"50 large integers fill the buffer",
       [] { return RunRepeated(Spec('i', 50), 100000, std::make_index_sequence<50>{}); }, 256},
      {"51 large integers",
       [] { return RunRepeated(Spec('i', 51), 100000, std::make_index_sequence<51>{}); }, 0},
      {"51 small integers fit",
       [] { return RunRepeated(Spec('i', 51), 100, std::make_index_sequence<51>{}); }, 108},
      {"16 variables", [&] { return RunVariables(Spec('v', 16), vars, std::make_index_sequence<16>{}); },
       54},
      {"17 variables", [&] { return RunVariables(Spec('v', 17), vars, std::make_index_sequence<17>{}); },
       0},
      {"an unknown letter", [] { return RunScriptCommand("\x34\x12" "ix", 1, 2); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Plant();
    standin::Recorded().argumentCounts[0x1234] = -1;
    // Both areas get a pattern, so a refusal that came after a partial write would be noticed.
    std::memset(ScriptBuffer, 0xEE, sizeof ScriptBuffer);
    std::memset(SavedGlobals, 0xEE, sizeof SavedGlobals);
    const uint8_t result = c.run();
    EXPECT_TRUE(standin::GlobalsIntact());
    if (c.length == 0) {
      // A command that ran can also return 0, so the empty record below is what proves the
      // refusal.
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(standin::Recorded().commands.empty());
      EXPECT_EQ(Bytes(ScriptBuffer, ScriptBuffer + sizeof ScriptBuffer), Bytes(256, 0xEE));
      EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(SavedGlobals),
                      reinterpret_cast<uint8_t*>(SavedGlobals) + sizeof SavedGlobals),
                Bytes(sizeof SavedGlobals, 0xEE));
    } else {
      EXPECT_EQ(result, 0x5A);
      ASSERT_EQ(standin::Recorded().commands.size(), 1u);
      // The wait must be the last four bytes: for a length of 256 these are bytes 252 to 255.
      EXPECT_EQ(Bytes(ScriptBuffer + c.length - 4, ScriptBuffer + c.length),
                (Bytes{0x01, 0x00, 0x04, 0x00}));
      // A command that fills the buffer has no byte behind it, and reading one would go past the
      // array.
      if (c.length < sizeof ScriptBuffer) {
        EXPECT_EQ(ScriptBuffer[c.length], 0xEE) << "nothing behind the wait";
      }
    }
  }
}

}  // namespace
