// The inline-hook layer against the game image mapped at its real addresses: its instruction
// decoder, the jumps it follows, and the trampolines of planted functions, executed.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "game_image.h"
#include "hooks/detour.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Adder = int (*)(int, int);

constexpr uint8_t kFill = 0xCC;

class DetourLayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testground::PrepareGameImage());
    testground::FillGame(kFill);
  }
  void SetUp() override { TwinReset(); }
};

// Plants code at a game address and returns it as a function.
Adder Plant(uint32_t address, const Bytes& code) {
  testground::Write(address, code);
  PlatformFlushCode(address, static_cast<uint32_t>(code.size()));
  return reinterpret_cast<Adder>(testground::At(address));
}

void* AsPointer(uint32_t address) { return testground::At(address); }

// The detours of the tests: each calls the original through its own pointer and adds its mark.
Adder trueAdder = nullptr;
int AddThousand(int a, int b) { return trueAdder(a, b) + 1000; }

long AttachOne(void** pointer, void* detour) {
  EXPECT_EQ(DetourTransactionBegin(), kDetourOk);
  EXPECT_EQ(DetourUpdateThread(PlatformCurrentThread()), kDetourOk);
  const long attached = DetourAttach(pointer, detour);
  EXPECT_EQ(DetourTransactionCommit(), kDetourOk);
  return attached;
}

// ---- the decoder ----

struct LengthCase {
  Bytes code;
  uint32_t length;  // 0: cannot be moved
};

TEST(DetourDecoder, KnowsTheLengthsOfMovableInstructionsAndRefusesTheRest) {
  const LengthCase cases[] = {
      {{0x8B, 0xFF}, 2},                                  // mov edi, edi
      {{0x55}, 1},                                        // push ebp
      {{0x8B, 0xEC}, 2},                                  // mov ebp, esp
      {{0x89, 0xE5}, 2},                                  // mov ebp, esp
      {{0x83, 0xEC, 0x10}, 3},                            // sub esp, 10h
      {{0x81, 0xEC, 0x00, 0x01, 0x00, 0x00}, 6},          // sub esp, 100h
      {{0x8D, 0x64, 0x24, 0xF0}, 4},                      // lea esp, [esp-10h]
      {{0x8D, 0x45, 0xF8}, 3},                            // lea eax, [ebp-8]
      {{0x8B, 0x44, 0x24, 0x10}, 4},                      // mov eax, [esp+10h]
      {{0x8B, 0x84, 0x24, 0x00, 0x01, 0x00, 0x00}, 7},    // mov eax, [esp+100h]
      {{0x8B, 0x0D, 0x78, 0x56, 0x34, 0x12}, 6},          // mov ecx, [12345678h]
      {{0x8B, 0x04, 0x25, 0x78, 0x56, 0x34, 0x12}, 7},    // mov eax, [12345678h] through a SIB
      {{0x8B, 0x80, 0x00, 0x10, 0x00, 0x00}, 6},          // mov eax, [eax+1000h]
      {{0x6A, 0xFF}, 2},                                  // push -1
      {{0x68, 0x44, 0x33, 0x22, 0x11}, 5},                // push 11223344h
      {{0x64, 0xA1, 0x00, 0x00, 0x00, 0x00}, 6},          // mov eax, fs:[0]
      {{0x64, 0x89, 0x25, 0x00, 0x00, 0x00, 0x00}, 7},    // mov fs:[0], esp
      {{0xB8, 0x01, 0x00, 0x00, 0x00}, 5},                // mov eax, 1
      {{0x66, 0xB8, 0x01, 0x00}, 4},                      // mov ax, 1
      {{0x66, 0x81, 0xF9, 0x34, 0x12}, 5},                // cmp cx, 1234h
      {{0x33, 0xC0}, 2},                                  // xor eax, eax
      {{0x3D, 0x00, 0x10, 0x00, 0x00}, 5},                // cmp eax, 1000h
      {{0xC7, 0x45, 0xFC, 0x00, 0x00, 0x00, 0x00}, 7},    // mov dword [ebp-4], 0
      {{0xC6, 0x00, 0x01}, 3},                            // mov byte [eax], 1
      {{0xF7, 0xC1, 0x01, 0x00, 0x00, 0x00}, 6},          // test ecx, 1
      {{0xF7, 0xD8}, 2},                                  // neg eax
      {{0x0F, 0xB6, 0x45, 0x08}, 4},                      // movzx eax, byte [ebp+8]
      {{0xFF, 0x75, 0x08}, 3},                            // push dword [ebp+8]
      {{0x90}, 1},                                        // nop
      // Relative branches and calls, returns, transfers through memory, and the unknown.
      {{0xE8, 0x00, 0x00, 0x00, 0x00}, 0},
      {{0xE9, 0x00, 0x00, 0x00, 0x00}, 0},
      {{0xEB, 0x00}, 0},
      {{0x74, 0x02}, 0},
      {{0x0F, 0x84, 0x00, 0x00, 0x00, 0x00}, 0},
      {{0xE2, 0xFE}, 0},                                  // loop
      {{0xE3, 0x00}, 0},                                  // jecxz
      {{0xC3}, 0},
      {{0xC2, 0x08, 0x00}, 0},
      {{0xCC}, 0},
      {{0xFF, 0x15, 0x00, 0x10, 0x40, 0x00}, 0},          // call [401000h]
      {{0xFF, 0x25, 0x00, 0x10, 0x40, 0x00}, 0},          // jmp [401000h]
      {{0xFF, 0xE0}, 0},                                  // jmp eax
      {{0x67, 0x8B, 0x00}, 0},                            // 16-bit addressing
      {{0xF4}, 0},                                        // hlt
      {{0x0F, 0x05}, 0},
  };
  for (const LengthCase& c : cases) {
    Bytes padded = c.code;
    padded.resize(16, 0x90);
    EXPECT_EQ(detour_parts::MovableInstructionLength(padded.data()), c.length)
        << "case " << (&c - cases);
  }
}

// ---- planted functions, detoured and called ----

struct PlantedCase {
  const char* name;
  Bytes code;      // int f(int a, int b), cdecl
  uint32_t moved;  // bytes of its prologue that go to the trampoline
  int extra;       // what it adds to a + b
};

const PlantedCase kPlanted[] = {
    {"hot-patch prologue",
     {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x03, 0x45, 0x0C, 0x5D, 0xC3}, 5, 0},
    {"frame and sub",
     {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0x8B, 0x45, 0x08, 0x03, 0x45, 0x0C, 0x8B, 0xE5, 0x5D,
      0xC3},
     6, 0},
    {"frame and lea",
     {0x55, 0x89, 0xE5, 0x8D, 0x64, 0x24, 0xF0, 0x8B, 0x45, 0x08, 0x03, 0x45, 0x0C, 0x89, 0xEC,
      0x5D, 0xC3},
     7, 0},
    {"saved registers",
     {0x53, 0x56, 0x57, 0x8B, 0x44, 0x24, 0x10, 0x03, 0x44, 0x24, 0x14, 0x5F, 0x5E, 0x5B, 0xC3}, 7,
     0},
    {"pushed values",
     {0x6A, 0xFF, 0x68, 0x44, 0x33, 0x22, 0x11, 0x83, 0xC4, 0x08, 0x8B, 0x44, 0x24, 0x04, 0x03,
      0x44, 0x24, 0x08, 0xC3},
     7, 0},
    {"immediate first",
     {0xB8, 0x07, 0x00, 0x00, 0x00, 0x03, 0x44, 0x24, 0x04, 0x03, 0x44, 0x24, 0x08, 0xC3}, 5, 7},
};

TEST_F(DetourLayer, PlantedProloguesRunFromTheirTrampolinesAndTheEntryReachesTheDetour) {
  uint32_t address = 0x500000;
  for (const PlantedCase& c : kPlanted) {
    SCOPED_TRACE(c.name);
    Adder original = Plant(address, c.code);
    ASSERT_EQ(original(20, 3), 23 + c.extra) << "the planted code itself";
    EXPECT_EQ(detour_parts::MovablePrologueLength(address), c.moved);

    trueAdder = original;
    ASSERT_EQ(AttachOne(reinterpret_cast<void**>(&trueAdder),
                        reinterpret_cast<void*>(&AddThousand)),
              kDetourOk);
    ASSERT_NE(trueAdder, original) << "the pointer now names the trampoline";

    // The entry: a jump to the detour, the rest of the moved bytes no-operations, then the body.
    const uint32_t detourAddress =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&AddThousand));
    Bytes entry = testground::Read(address, c.code.size());
    EXPECT_EQ(entry[0], 0xE9);
    EXPECT_EQ(testground::Word(address + 1), detourAddress - (address + 5));
    EXPECT_EQ(Bytes(entry.begin() + 5, entry.begin() + c.moved), Bytes(c.moved - 5, 0x90));
    EXPECT_EQ(Bytes(entry.begin() + c.moved, entry.end()),
              Bytes(c.code.begin() + c.moved, c.code.end()));

    // The trampoline: the moved bytes and a jump back to the first byte after them.
    const uint32_t trampoline = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(trueAdder));
    EXPECT_EQ(testground::Read(trampoline, c.moved), Bytes(c.code.begin(), c.code.begin() + c.moved));
    EXPECT_EQ(*testground::At(trampoline + c.moved), 0xE9);
    EXPECT_EQ(testground::Word(trampoline + c.moved + 1),
              (address + c.moved) - (trampoline + c.moved + 5));

    EXPECT_EQ(original(20, 3), 1023 + c.extra) << "through the entry: detour once";
    EXPECT_EQ(trueAdder(-5, 2), -3 + c.extra) << "the trampoline alone";
    address += 0x100;
  }
}

TEST_F(DetourLayer, AttachingTheSameDetourAgainAddsNoSecondLayer) {
  const uint32_t address = 0x501000;
  Adder original = Plant(address, kPlanted[0].code);
  trueAdder = original;
  ASSERT_EQ(AttachOne(reinterpret_cast<void**>(&trueAdder), reinterpret_cast<void*>(&AddThousand)),
            kDetourOk);
  const Adder trampoline = trueAdder;
  const Bytes entry = testground::Read(address, 16);
  const Bytes moved = testground::Read(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(trampoline)), 10);
  for (int again = 0; again < 3; ++again) {
    EXPECT_EQ(AttachOne(reinterpret_cast<void**>(&trueAdder),
                        reinterpret_cast<void*>(&AddThousand)),
              kDetourOk);
  }
  EXPECT_EQ(trueAdder, trampoline);
  EXPECT_EQ(testground::Read(address, 16), entry);
  EXPECT_EQ(testground::Read(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(trampoline)), 10), moved);
  EXPECT_EQ(original(1, 2), 1003) << "the detour runs once per call";
}

// Stubs in front of a function (a jump, a short jump, a jump through a pointer) are followed:
// the function's own entry is patched and the stubs stay as they were.
TEST_F(DetourLayer, JumpsAtTheEntryAreFollowedToTheFunction) {
  struct StubCase {
    const char* name;
    uint32_t stub;
    uint32_t function;
  };
  const StubCase cases[] = {{"E9", 0x502000, 0x502800}, {"FF 25", 0x503000, 0x503800},
                            {"EB then E9", 0x504000, 0x504800}};
  for (const StubCase& c : cases) {
    SCOPED_TRACE(c.name);
    Plant(c.function, kPlanted[1].code);
    if (c.stub == 0x502000) {
      testground::Write(c.stub, {0xE9});
      testground::Write(c.stub + 1, {0xFB, 0x07, 0x00, 0x00});  // 0x502800 - 0x502005
    } else if (c.stub == 0x503000) {
      testground::Write(c.stub, {0xFF, 0x25, 0x00, 0x3F, 0x50, 0x00});  // jmp [503F00h]
      testground::Write(0x503F00, {0x00, 0x38, 0x50, 0x00});
    } else {
      testground::Write(c.stub, {0xEB, 0x0E});  // to 0x504010
      testground::Write(c.stub + 0x10, {0xE9, 0xEB, 0x07, 0x00, 0x00});  // 0x504800 - 0x504015
    }
    const Bytes stub = testground::Read(c.stub, 16);
    EXPECT_EQ(detour_parts::FollowEntryJumps(c.stub), c.function);

    trueAdder = reinterpret_cast<Adder>(AsPointer(c.stub));
    ASSERT_EQ(AttachOne(reinterpret_cast<void**>(&trueAdder),
                        reinterpret_cast<void*>(&AddThousand)),
              kDetourOk);
    EXPECT_EQ(testground::Read(c.stub, 16), stub);
    EXPECT_EQ(*testground::At(c.function), 0xE9);
    EXPECT_EQ(reinterpret_cast<Adder>(AsPointer(c.stub))(4, 5), 1009);
    EXPECT_EQ(trueAdder(4, 5), 9);
  }
}

// A refused attach leaves the function and the pointer as they were; the call still works.
TEST_F(DetourLayer, EntriesThatCannotBeMovedAreRefusedAndLeftAsTheyWere) {
  struct RefusedCase {
    const char* name;
    Bytes code;
  };
  const RefusedCase cases[] = {
      {"return inside the first five bytes", {0x8B, 0x44, 0x24, 0x04, 0xC3}},
      {"relative call", {0x55, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x58, 0x5D, 0x8B, 0x44, 0x24, 0x04, 0xC3}},
      {"conditional jump", {0x55, 0x74, 0x00, 0x8B, 0x44, 0x24, 0x08, 0x5D, 0xC3}},
      {"short jump after the frame", {0x55, 0x8B, 0xEC, 0xEB, 0x00, 0x8B, 0x45, 0x08, 0x5D, 0xC3}},
      {"near conditional jump",
       {0x55, 0x0F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x8B, 0x44, 0x24, 0x08, 0x5D, 0xC3}},
      {"return with a count", {0x8B, 0x44, 0x24, 0x04, 0xC2, 0x00, 0x00}},
  };
  uint32_t address = 0x505000;
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    Adder original = Plant(address, c.code);
    const int before = original(30, 12);
    trueAdder = original;
    EXPECT_EQ(AttachOne(reinterpret_cast<void**>(&trueAdder),
                        reinterpret_cast<void*>(&AddThousand)),
              kDetourNotMovable);
    EXPECT_EQ(trueAdder, original);
    EXPECT_EQ(testground::Read(address, c.code.size()), c.code);
    EXPECT_EQ(original(30, 12), before);
    address += 0x100;
  }
}

// An entry in pages that can never be made writable (a file mapped shared for reading only).
TEST_F(DetourLayer, EntryThatCannotBeMadeWritableIsRefused) {
  char path[] = "/tmp/detour-page-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  Bytes page(4096, kFill);
  std::copy(kPlanted[0].code.begin(), kPlanted[0].code.end(), page.begin());
  ASSERT_EQ(write(fd, page.data(), page.size()), 4096);
  close(fd);
  const int readOnly = open(path, O_RDONLY);
  unlink(path);
  ASSERT_GE(readOnly, 0);
  void* mapped = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, readOnly, 0);
  close(readOnly);
  ASSERT_NE(mapped, MAP_FAILED);
  trueAdder = reinterpret_cast<Adder>(mapped);
  EXPECT_EQ(AttachOne(reinterpret_cast<void**>(&trueAdder), reinterpret_cast<void*>(&AddThousand)),
            kDetourNotWritable);
  EXPECT_EQ(reinterpret_cast<void*>(trueAdder), mapped);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(mapped), static_cast<uint8_t*>(mapped) + 4096), page);
  munmap(mapped, 4096);
}

TEST_F(DetourLayer, CallsOutsideATransactionAndNullArgumentsAreRefused) {
  const uint32_t address = 0x506000;
  Adder original = Plant(address, kPlanted[0].code);
  trueAdder = original;
  EXPECT_EQ(DetourAttach(reinterpret_cast<void**>(&trueAdder), reinterpret_cast<void*>(&AddThousand)),
            kDetourNoTransaction);
  EXPECT_EQ(DetourUpdateThread(PlatformCurrentThread()), kDetourNoTransaction);
  EXPECT_EQ(DetourTransactionCommit(), kDetourNoTransaction);

  ASSERT_EQ(DetourTransactionBegin(), kDetourOk);
  EXPECT_EQ(DetourTransactionBegin(), kDetourNoTransaction) << "one transaction at a time";
  EXPECT_EQ(DetourAttach(nullptr, reinterpret_cast<void*>(&AddThousand)), kDetourBadArgument);
  EXPECT_EQ(DetourAttach(reinterpret_cast<void**>(&trueAdder), nullptr), kDetourBadArgument);
  Adder none = nullptr;
  EXPECT_EQ(DetourAttach(reinterpret_cast<void**>(&none), reinterpret_cast<void*>(&AddThousand)),
            kDetourBadArgument);
  EXPECT_EQ(DetourTransactionCommit(), kDetourOk);
  EXPECT_EQ(trueAdder, original);
  EXPECT_EQ(testground::Read(address, kPlanted[0].code.size()), kPlanted[0].code);
}

// Two functions in one transaction: both are written at the commit, not before.
TEST_F(DetourLayer, TheCommitWritesEveryAcceptedAttach) {
  Adder first = Plant(0x507000, kPlanted[0].code);
  Adder second = Plant(0x507100, kPlanted[2].code);
  static Adder trueSecond = nullptr;
  trueAdder = first;
  trueSecond = second;
  Adder refused = Plant(0x507200, {0x33, 0xC0, 0xC3});  // xor eax, eax; ret
  Adder trueRefused = refused;
  struct Mark {
    static int Add(int a, int b) { return trueSecond(a, b) + 2000; }
  };
  ASSERT_EQ(DetourTransactionBegin(), kDetourOk);
  EXPECT_EQ(DetourAttach(reinterpret_cast<void**>(&trueAdder), reinterpret_cast<void*>(&AddThousand)),
            kDetourOk);
  EXPECT_EQ(DetourAttach(reinterpret_cast<void**>(&trueRefused),
                         reinterpret_cast<void*>(&AddThousand)),
            kDetourNotMovable);
  EXPECT_EQ(DetourAttach(reinterpret_cast<void**>(&trueSecond), reinterpret_cast<void*>(&Mark::Add)),
            kDetourOk);
  EXPECT_EQ(testground::Read(0x507000, kPlanted[0].code.size()), kPlanted[0].code);
  EXPECT_EQ(trueAdder, first) << "nothing changes before the commit";
  EXPECT_EQ(DetourTransactionCommit(), kDetourOk);
  EXPECT_EQ(first(1, 1), 1002);
  EXPECT_EQ(second(1, 1), 2002);
  EXPECT_EQ(refused(1, 1), 0);
  EXPECT_EQ(trueRefused, refused);
}

}  // namespace
