#include <cstring>
#include <new>
#include <string>

#include "code/code_writer.h"
#include "code/patch_memory.h"
#include "platform/platform.h"
#include "settings.h"
#include "tolvane.h"

static_assert(sizeof(void*) == 4, "the plug-in lives in the 32-bit game process");

namespace tolvane {

SlotArea Slots;
const char ImgListKeyword[8] = "IMGLIST";

namespace {

std::uint8_t* Game(std::uint32_t address) {
  return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
}
std::uint32_t AddressOf(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// The game's pages that the plug-in writes stay writable and executable: their old protection is
// not put back.
constexpr PageRights kAfterWrite = PageRights::Writable;

// ---- Build check ------------------------------------------------------------------------------

constexpr std::uint32_t kBuildByteAddress = 0x400088;
constexpr std::uint8_t kSupportedBuildByte = 0xCA;
constexpr char kCaption[] = "Tolvane 3.0";
constexpr char kUnsupportedBuild[] =
    "Sorry, but this version of gta_sa.exe is not supported\r"
    "Supported EXE:\r"
    "\r"
    "1. GTA San Andreas v1.0 [US]\r"
    "     14 383 616 bytes\r";

// ---- Settings ---------------------------------------------------------------------------------

constexpr char kSettingsFile[] = "IMG_Manager.ini";
constexpr std::size_t kSettingsMaxBytes = 1 << 20;

struct NopStretch {
  std::uint32_t address;
  std::uint8_t count;
};
// What keeps the game from loading its hard-coded archives.
constexpr NopStretch kHardcodedArchiveLoads[] = {
    {0x5BF991, 5},
    {0x5B9142, 22},
};

bool HardcodedArchivesDisabled() {
  try {
    std::string text;
    if (!PlatformReadFile(PlatformPathInCurrentDirectory(kSettingsFile), kSettingsMaxBytes, text)) {
      return false;
    }
    const std::int32_t value = ReadIniInteger(text, "MAIN", "DisableLoadingOfHardcodedImgArchives", 0);
    return (static_cast<std::uint32_t>(value) & 0xFF) != 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// ---- Table addresses in the game's instructions ------------------------------------------------

enum class Base { B, S };  // B: ArchiveTable, S: SlotTable (SlotRecords at S+1600)

struct OperandRow {
  Base base;
  std::uint32_t offset;
  std::uint32_t addresses[11];  // unused places are zero
};

constexpr OperandRow kTableOperands[] = {
    // value written  game addresses
    {Base::B, 0,      {0x1567B94, 0x1567BBA, 0x4083E9, 0x40840B, 0x40843B, 0x408479, 0x5B82F1, 0x5B82FD}},
    {Base::B, 40,     {0x1567BE3, 0x408461, 0x4084A8}},
    {Base::B, 44,     {0x1567BD6, 0x4083C1, 0x40845B, 0x4084A2, 0x40757F, 0x408FDC, 0x409D5A, 0x40CC54,
                       0x40CCC7, 0x1560E68, 0x15663E7}},
    {Base::B, 16800,  {0x1567BA2, 0x4083FA, 0x40841A, 0x5B8303}},
    {Base::B, 16844,  {0x4083DE}},
    {Base::S, 0,      {0x15700D1, 0x4066D6, 0x4066ED, 0x406737, 0x406797, 0x1564B74, 0x4068AB, 0x4068C2,
                       0x4068D0, 0x156C2E8, 0x406B7C}},
    {Base::S, 1600,   {0x4066C7, 0x40676C, 0x1564B8C, 0x4068DD, 0x406B81}},
    {Base::S, 27200,  {0x406B98}},
};

void WriteTableOperands(std::uint32_t b, std::uint32_t s) {
  for (const OperandRow& row : kTableOperands) {
    const std::uint32_t value = (row.base == Base::B ? b : s) + row.offset;
    for (std::uint32_t address : row.addresses)
      if (address != 0) PatchValue(address, value, kAfterWrite);
  }
}

// ---- Code written into the game ---------------------------------------------------------------

// Stores EAX into the game variable at 0x8E3FFC, sets EAX to 1 and goes on at 0x406C52.
CodeWriter<12> ArchiveCountStore() {
  CodeWriter<12> w(0x406C28);
  w.Bytes({0xA3}).Value32(0x8E3FFC);  // mov [0x8E3FFC], eax
  w.Bytes({0xB8}).Value32(1);         // mov eax, 1
  w.Bytes({0xEB}).Rel8(0x406C52);     // jmp 0x406C52
  return w;
}

// Finds the first free slot at or after index ESI; continues at 0x1564B31 with EAX = 0 and ESI on
// that slot, or with ESI = 400 when none is free.
CodeWriter<29> FreeSlotSearch(std::uint32_t s) {
  constexpr std::uint32_t kStart = 0x1564A94, kDone = 0x1564B31;
  CodeWriter<29> w(kStart);
  w.Bytes({0x8B, 0x04, 0xB5}).Value32(s);     // +0  mov eax, [S + esi*4]
  w.Bytes({0x85, 0xC0});                      // +7  test eax, eax
  w.Bytes({0x0F, 0x84}).Rel32(kDone);         // +9  jz done
  w.Bytes({0x46});                            // +15 inc esi
  w.Bytes({0x81, 0xFE}).Value32(400);         // +16 cmp esi, 400
  w.Bytes({0x7C}).Rel8(kStart);               // +22 jl start
  w.Bytes({0xE9}).Rel32(kDone);               // +24 jmp done
  return w;
}

// Entered from the game at 0x5B90B3 with ESI on the data line and the zero flag telling whether
// the game's own keyword matched.
CodeWriter<kImgListHookBytes> ImgListHook(std::uint32_t hook) {
  CodeWriter<kImgListHookBytes> w(hook);
  w.Bytes({0x8D, 0x46, 0x0B});                        // +0  lea eax, [esi+11]
  w.Bytes({0x0F, 0x84}).Rel32(0x5B90B8);              // +3  jz 0x5B90B8
  w.Bytes({0x6A, 0x07});                              // +9  push 7
  w.Bytes({0x56});                                    // +11 push esi
  w.Bytes({0x68}).Value32(AddressOf(ImgListKeyword)); // +12 push "IMGLIST"
  w.Bytes({0xE8}).Rel32(HostRoutines[kCompare]);      // +17 call compare
  w.Bytes({0x83, 0xC4, 0x0C});                        // +22 add esp, 12
  w.Bytes({0x85, 0xC0});                              // +25 test eax, eax
  w.Bytes({0x0F, 0x85}).Rel32(0x5B912B);              // +27 jnz 0x5B912B
  w.Bytes({0x8D, 0x46, 0x08});                        // +33 lea eax, [esi+8]
  w.Bytes({0x50});                                    // +36 push eax
  w.Bytes({0xE8}).Rel32(AddressOf(reinterpret_cast<const void*>(&ImgListLoader)));  // +37 call
  w.Bytes({0x83, 0xC4, 0x04});                        // +42 add esp, 4
  w.Bytes({0xE9}).Rel32(0x5B92E1);                    // +45 jmp 0x5B92E1
  return w;
}

CodeWriter<5> JumpTo(std::uint32_t from, std::uint32_t target) {
  CodeWriter<5> w(from);
  w.Bytes({0xE9}).Rel32(target);
  return w;
}

}  // namespace

void NopFill(std::uint32_t address, std::uint8_t count) { PatchNops(address, count, kAfterWrite); }

void RunStartup() {
  if (*Game(kBuildByteAddress) != kSupportedBuildByte) {
    PlatformMessageBox(kUnsupportedBuild, kCaption);
    PlatformExitProcess(0);
  }

  const bool disableHardcoded = HardcodedArchivesDisabled();

  // Both blocks are obtained before the first write, so that a failed allocation leaves the game
  // exactly as it was rather than half patched.
  void* archiveTable = PlatformAllocate(kArchiveTableBytes, kPageReadWrite);
  void* hookBlock = PlatformAllocate(kImgListHookBytes, kPageExecuteReadWrite);
  if (!archiveTable || !hookBlock) {
    PlatformRelease(archiveTable, kArchiveTableBytes);
    PlatformRelease(hookBlock, kImgListHookBytes);
    return;
  }
  const std::uint32_t b = AddressOf(archiveTable);
  const std::uint32_t s = AddressOf(&Slots);
  const std::uint32_t hook = AddressOf(hookBlock);

  const CodeWriter<12> countStore = ArchiveCountStore();
  const CodeWriter<29> search = FreeSlotSearch(s);
  const CodeWriter<kImgListHookBytes> hookCode = ImgListHook(hook);
  const CodeWriter<5> hookJump = JumpTo(0x5B90B3, hook);
  if (!countStore.Complete() || !search.Complete() || !hookCode.Complete() || !hookJump.Complete()) {
    PlatformRelease(archiveTable, kArchiveTableBytes);
    PlatformRelease(hookBlock, kImgListHookBytes);
    return;
  }

  if (disableHardcoded)
    for (const NopStretch& stretch : kHardcodedArchiveLoads) NopFill(stretch.address, stretch.count);
  PatchCode(countStore, kAfterWrite);
  WriteTableOperands(b, s);
  PatchCode(search, kAfterWrite);
  std::memcpy(hookBlock, hookCode.Data(), hookCode.Size());
  PatchCode(hookJump, kAfterWrite);
}

}  // namespace tolvane
