// The inline-hook layer against the game image mapped at its real addresses: its instruction
// decoder, the jumps it follows, and the trampolines of planted functions, executed.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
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

// Plants code at a game address and returns it as a function. The byte before it ends another
// function (a return), so the entry is never taken for a hot-patchable one.
Adder Plant(uint32_t address, const Bytes& code) {
  testground::Write(address - 1, {0xC3});
  testground::Write(address, code);
  PlatformFlushCode(address, static_cast<uint32_t>(code.size()));
  return reinterpret_cast<Adder>(testground::At(address));
}

void* AsPointer(uint32_t address) { return testground::At(address); }

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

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

long DetachOne(void** pointer, void* detour) {
  EXPECT_EQ(DetourTransactionBegin(), kDetourOk);
  const long detached = DetourDetach(pointer, detour);
  EXPECT_EQ(DetourTransactionCommit(), kDetourOk);
  return detached;
}

uint32_t AddressOf(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
uint32_t AddressOf(Adder f) { return AddressOf(reinterpret_cast<void*>(f)); }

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

// ---- other threads while entries change ----

// The hot-patch prologue, cdecl int f(int a, int b): mov edi, edi; push ebp; mov ebp, esp; ...
const Bytes kHotPatchCode = kPlanted[0].code;

// Plants a function with the given five bytes before it and returns it.
Adder PlantAfter(uint32_t address, const Bytes& before, const Bytes& code) {
  testground::Write(address - 5, before);
  testground::Write(address, code);
  PlatformFlushCode(address - 5, static_cast<uint32_t>(code.size()) + 5);
  return reinterpret_cast<Adder>(testground::At(address));
}

Bytes JumpBytes(uint32_t from, uint32_t to) {
  const uint32_t d = to - (from + 5);
  return {0xE9, uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), uint8_t(d >> 24)};
}

int AddTwoThousand(int a, int b) { return trueAdder(a, b) + 2000; }

// A hot-patchable entry is written without holding any thread: the long jump into the padding,
// then the two bytes of the entry; detaching puts the two bytes back and leaves the padding's
// jump for a thread that may be on its way there. Attaching again uses the padding once more.
TEST_F(DetourLayer, HotPatchableEntriesChangeByOneTwoByteStoreWithoutHoldingThreads) {
  struct PaddingCase {
    const char* name;
    Bytes padding;
  };
  const PaddingCase cases[] = {{"no-operations", Bytes(5, 0x90)}, {"breakpoints", Bytes(5, 0xCC)}};
  uint32_t address = 0x508010;
  for (const PaddingCase& c : cases) {
    SCOPED_TRACE(c.name);
    TwinReset();
    TwinSetOtherThreads({address + 2, address - 5});
    const Adder original = PlantAfter(address, c.padding, kHotPatchCode);
    const Bytes after = testground::Read(address + 2, 16);
    const Bytes padJump = JumpBytes(address - 5, AddressOf(reinterpret_cast<void*>(&AddThousand)));
    EXPECT_TRUE(detour_parts::HotPatchable(address, AddressOf(reinterpret_cast<void*>(&AddThousand))));
    trueAdder = original;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      ASSERT_EQ(AttachOne(reinterpret_cast<void**>(&trueAdder), reinterpret_cast<void*>(&AddThousand)),
                kDetourOk);
      EXPECT_EQ(testground::Read(address - 5, 5), padJump);
      EXPECT_EQ(testground::Read(address, 2), (Bytes{0xEB, 0xF9}));
      EXPECT_EQ(testground::Read(address + 2, 16), after) << "the rest of the function unchanged";
      EXPECT_EQ(AddressOf(trueAdder), address + 2) << "the function's own code, behind the jump";
      EXPECT_EQ(original(20, 3), 1023);
      EXPECT_EQ(trueAdder(20, 3), 23);

      ASSERT_EQ(DetachOne(reinterpret_cast<void**>(&trueAdder), reinterpret_cast<void*>(&AddThousand)),
                kDetourOk);
      EXPECT_EQ(AddressOf(trueAdder), address + 2) << "still the function's own code";
      EXPECT_EQ(trueAdder(20, 3), 23);
      EXPECT_EQ(testground::Read(address, 2), (Bytes{0x8B, 0xFF}));
      EXPECT_EQ(testground::Read(address - 5, 5), padJump) << "left for a thread on its way";
      EXPECT_EQ(original(20, 3), 23);
    }
    EXPECT_TRUE(TwinThreadCalls().empty()) << "no thread was held";
    EXPECT_EQ(TwinOtherThreads(), (std::vector<uint32_t>{address + 2, address - 5}));
    address += 0x100;
  }
}

// Entries that look hot-patchable but are not are written with the threads held.
TEST_F(DetourLayer, EntriesWithoutUsablePaddingOrAtOddAddressesAreWrittenWithTheThreadsHeld) {
  struct NotHotCase {
    const char* name;
    uint32_t address;
    Bytes before;
  };
  const uint32_t other = AddressOf(reinterpret_cast<void*>(&AddTwoThousand));
  const NotHotCase cases[] = {
      {"odd address", 0x509001, Bytes(5, 0x90)},
      {"mixed padding", 0x509100, {0x90, 0x90, 0xCC, 0x90, 0x90}},
      {"end of another function", 0x509200, {0x90, 0x90, 0x90, 0x90, 0xC3}},
      {"padding jumps to another detour", 0x509300, JumpBytes(0x509300 - 5, other)},
      {"padding on the page before", 0x50A002, Bytes(5, 0x90)},
  };
  for (const NotHotCase& c : cases) {
    SCOPED_TRACE(c.name);
    TwinReset();
    const Adder original = PlantAfter(c.address, c.before, kHotPatchCode);
    EXPECT_FALSE(detour_parts::HotPatchable(c.address, AddressOf(reinterpret_cast<void*>(&AddThousand))));
    trueAdder = original;
    ASSERT_EQ(AttachOne(reinterpret_cast<void**>(&trueAdder), reinterpret_cast<void*>(&AddThousand)),
              kDetourOk);
    EXPECT_EQ(testground::Read(c.address - 5, 5), c.before) << "the bytes before stay";
    EXPECT_EQ(*testground::At(c.address), 0xE9);
    EXPECT_EQ(TwinThreadCalls(), (std::vector<std::string>{"hold 0", "release 0"}));
    EXPECT_EQ(original(1, 2), 1003);
    EXPECT_EQ(DetachOne(reinterpret_cast<void**>(&trueAdder), reinterpret_cast<void*>(&AddThousand)),
              kDetourOk);
    EXPECT_EQ(testground::Read(c.address, kHotPatchCode.size()), kHotPatchCode);
    EXPECT_EQ(original(1, 2), 3);
  }
}

// Any other entry: every other thread is held while it changes. A thread inside the bytes being
// replaced goes on at the same instruction in the trampoline; at the detach, a thread inside the
// trampoline goes back to the function.
TEST_F(DetourLayer, ThreadsInsideReplacedBytesAreMovedWhileHeld) {
  const PlantedCase& c = kPlanted[1];  // push ebp; mov ebp, esp; sub esp, 10h: 6 bytes moved
  const uint32_t address = 0x50B000;
  const Adder original = Plant(address, c.code);
  const uint32_t elsewhere = 0x12345678;
  // At the entry, inside it (after push ebp, after mov ebp, esp), just behind it, elsewhere.
  TwinSetOtherThreads({address, address + 1, address + 3, address + 6, elsewhere});
  std::vector<Bytes> entryWhenHeld, entryWhenReleased;
  TwinOnThreadsHeld([&](bool held) {
    (held ? entryWhenHeld : entryWhenReleased).push_back(testground::Read(address, 6));
  });
  trueAdder = original;
  ASSERT_EQ(AttachOne(reinterpret_cast<void**>(&trueAdder), reinterpret_cast<void*>(&AddThousand)),
            kDetourOk);
  const uint32_t trampoline = AddressOf(trueAdder);
  EXPECT_EQ(TwinOtherThreads(), (std::vector<uint32_t>{trampoline, trampoline + 1, trampoline + 3,
                                                       address + 6, elsewhere}));
  EXPECT_EQ(TwinThreadCalls(),
            (std::vector<std::string>{"hold 5", "read 1", "move 1 to " + Hex(trampoline), "read 2",
                                      "move 2 to " + Hex(trampoline + 1), "read 3",
                                      "move 3 to " + Hex(trampoline + 3), "read 4", "read 5",
                                      "release 5"}));
  ASSERT_EQ(entryWhenHeld.size(), 1u);
  ASSERT_EQ(entryWhenReleased.size(), 1u);
  EXPECT_EQ(entryWhenHeld[0], Bytes(c.code.begin(), c.code.begin() + 6)) << "held before writing";
  EXPECT_EQ(entryWhenReleased[0][0], 0xE9) << "written before letting go";
  EXPECT_EQ(original(2, 3), 1005);

  // The detach: threads in the trampoline's moved bytes go back to the function.
  TwinSetOtherThreads({trampoline + 1, trampoline + 6, address});
  ASSERT_EQ(DetachOne(reinterpret_cast<void**>(&trueAdder), reinterpret_cast<void*>(&AddThousand)),
            kDetourOk);
  EXPECT_EQ(TwinOtherThreads(), (std::vector<uint32_t>{address + 1, trampoline + 6, address}));
  EXPECT_EQ(testground::Read(address, c.code.size()), c.code);
  EXPECT_EQ(entryWhenHeld.back()[0], 0xE9);
  EXPECT_EQ(entryWhenReleased.back(), Bytes(c.code.begin(), c.code.begin() + 6));
  EXPECT_EQ(AddressOf(trueAdder), trampoline) << "a detour still running reaches the function";
  EXPECT_EQ(trueAdder(2, 3), 5);
  EXPECT_EQ(original(2, 3), 5);

  // Attached again through the same pointer: the same entry, the same trampoline.
  TwinSetOtherThreads({});
  ASSERT_EQ(AttachOne(reinterpret_cast<void**>(&trueAdder), reinterpret_cast<void*>(&AddThousand)),
            kDetourOk);
  EXPECT_EQ(AddressOf(trueAdder), trampoline);
  EXPECT_EQ(*testground::At(address), 0xE9);
  EXPECT_EQ(testground::Read(trampoline, 6), Bytes(c.code.begin(), c.code.begin() + 6));
  EXPECT_EQ(original(2, 3), 1005);
  EXPECT_EQ(DetachOne(reinterpret_cast<void**>(&trueAdder), reinterpret_cast<void*>(&AddThousand)),
            kDetourOk);
}

// When the other threads cannot be held, nothing is written: the attach or the detach fails at
// the commit and the function and the pointer stay as they were.
TEST_F(DetourLayer, NothingIsWrittenWhenTheThreadsCannotBeHeld) {
  const uint32_t address = 0x50C000;
  const Adder original = Plant(address, kPlanted[1].code);
  TwinSetOtherThreads({address + 1});
  TwinFailHoldingThreads(true);
  trueAdder = original;
  ASSERT_EQ(DetourTransactionBegin(), kDetourOk);
  EXPECT_EQ(DetourAttach(reinterpret_cast<void**>(&trueAdder), reinterpret_cast<void*>(&AddThousand)),
            kDetourOk);
  EXPECT_EQ(DetourTransactionCommit(), kDetourThreadsBusy);
  EXPECT_EQ(trueAdder, original);
  EXPECT_EQ(testground::Read(address, kPlanted[1].code.size()), kPlanted[1].code);
  EXPECT_EQ(TwinOtherThreads(), std::vector<uint32_t>{address + 1});
  EXPECT_EQ(original(2, 3), 5);
  EXPECT_EQ(DetourTransactionBegin(), kDetourOk);
  EXPECT_EQ(DetourDetach(reinterpret_cast<void**>(&trueAdder), reinterpret_cast<void*>(&AddThousand)),
            kDetourBadArgument) << "nothing to detach";
  EXPECT_EQ(DetourTransactionCommit(), kDetourOk);

  TwinFailHoldingThreads(false);
  ASSERT_EQ(AttachOne(reinterpret_cast<void**>(&trueAdder), reinterpret_cast<void*>(&AddThousand)),
            kDetourOk);
  const Adder trampoline = trueAdder;
  const Bytes entry = testground::Read(address, 16);
  TwinFailHoldingThreads(true);
  ASSERT_EQ(DetourTransactionBegin(), kDetourOk);
  EXPECT_EQ(DetourDetach(reinterpret_cast<void**>(&trueAdder), reinterpret_cast<void*>(&AddThousand)),
            kDetourOk);
  EXPECT_EQ(DetourTransactionCommit(), kDetourThreadsBusy);
  EXPECT_EQ(trueAdder, trampoline);
  EXPECT_EQ(testground::Read(address, 16), entry);
  EXPECT_EQ(original(2, 3), 1005);
  TwinFailHoldingThreads(false);
  EXPECT_EQ(DetachOne(reinterpret_cast<void**>(&trueAdder), reinterpret_cast<void*>(&AddThousand)),
            kDetourOk);
  EXPECT_EQ(original(2, 3), 5);
}

// In and out many more times than there are trampolines: a function detached and attached again
// takes up its own trampoline, so the block never runs out, and every call gives the right sum.
TEST_F(DetourLayer, DetoursGoInAndOutManyTimes) {
  const Adder moved = Plant(0x50D000, kPlanted[2].code);
  const Adder hot = PlantAfter(0x50D110, Bytes(5, 0x90), kHotPatchCode);
  static Adder trueHot = nullptr;
  struct Mark {
    static int Add(int a, int b) { return trueHot(a, b) + 2000; }
  };
  trueAdder = moved;
  trueHot = hot;
  uint32_t firstTrampoline = 0;
  for (int round = 0; round < 500; ++round) {
    ASSERT_EQ(DetourTransactionBegin(), kDetourOk);
    ASSERT_EQ(DetourAttach(reinterpret_cast<void**>(&trueAdder), reinterpret_cast<void*>(&AddThousand)),
              kDetourOk);
    ASSERT_EQ(DetourAttach(reinterpret_cast<void**>(&trueHot), reinterpret_cast<void*>(&Mark::Add)),
              kDetourOk);
    ASSERT_EQ(DetourTransactionCommit(), kDetourOk);
    if (round == 0) firstTrampoline = AddressOf(trueAdder);
    ASSERT_EQ(AddressOf(trueAdder), firstTrampoline) << round;
    ASSERT_EQ(moved(round, 1), round + 1001);
    ASSERT_EQ(hot(round, 1), round + 2001);
    ASSERT_EQ(DetourTransactionBegin(), kDetourOk);
    ASSERT_EQ(DetourDetach(reinterpret_cast<void**>(&trueHot), reinterpret_cast<void*>(&Mark::Add)),
              kDetourOk);
    ASSERT_EQ(DetourDetach(reinterpret_cast<void**>(&trueAdder), reinterpret_cast<void*>(&AddThousand)),
              kDetourOk);
    ASSERT_EQ(DetourTransactionCommit(), kDetourOk);
    ASSERT_EQ(moved(round, 1), round + 1);
    ASSERT_EQ(hot(round, 1), round + 1);
  }
  EXPECT_EQ(testground::Read(0x50D000, kPlanted[2].code.size()), kPlanted[2].code);
  EXPECT_EQ(testground::Read(0x50D110, kHotPatchCode.size()), kHotPatchCode);
}

// Real threads run a hot-patchable function without a pause while its detour goes in and out:
// every call gives the plain sum or the detoured one, never anything else, and no thread is held.
// (The entries written with the threads held need the system's thread calls: the Wine test
// proxy.hooks.wine_threads runs them.)
std::atomic<int> runningDetourCalls{0};
Adder trueRunning = nullptr;
int RunningDetour(int a, int b) {
  runningDetourCalls.fetch_add(1, std::memory_order_relaxed);
  return trueRunning(a, b) + 1000;
}

TEST_F(DetourLayer, HotPatchedEntryChangesUnderRunningThreads) {
  const uint32_t address = 0x50E010;
  const Adder function = PlantAfter(address, Bytes(5, 0x90), kHotPatchCode);
  trueRunning = function;
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0}, wrong{0};
  auto run = [&] {
    for (int i = 0; !stop.load(std::memory_order_relaxed); i = (i + 1) & 0xFFFF) {
      const int sum = function(i, 7);
      if (sum != i + 7 && sum != i + 1007) wrong.fetch_add(1);
      calls.fetch_add(1, std::memory_order_relaxed);
    }
  };
  std::thread first(run), second(run);
  while (calls.load() == 0) std::this_thread::yield();
  constexpr int kRounds = 2000;
  for (int round = 0; round < kRounds; ++round) {
    const int before = calls.load();
    ASSERT_EQ(AttachOne(reinterpret_cast<void**>(&trueRunning), reinterpret_cast<void*>(&RunningDetour)),
              kDetourOk);
    while (calls.load() - before < 2) std::this_thread::yield();
    ASSERT_EQ(DetachOne(reinterpret_cast<void**>(&trueRunning), reinterpret_cast<void*>(&RunningDetour)),
              kDetourOk);
  }
  stop = true;
  first.join();
  second.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(runningDetourCalls.load(), 0) << "calls went through the detour";
  EXPECT_TRUE(TwinThreadCalls().empty()) << "no thread was held";
  EXPECT_EQ(testground::Read(address, kHotPatchCode.size()), kHotPatchCode);
  EXPECT_EQ(trueRunning(1, 2), 3);
}

}  // namespace
