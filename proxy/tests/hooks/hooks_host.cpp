// Game-shaped Wine host for the file and module detours and the crash reporter, on the real
// d3d9.dll with the recording double as the system's copy. The proxy is loaded once and stays
// loaded: once detoured, the system functions jump into it for the rest of the process.
//
// Without arguments: the redirection tests (gtest), in one process, in the order they appear.
// --crash=scm|ide|bound: a crash planted at a game address; the report file, the message box
//   and the exit code are checked when the proxy ends the process (one process per crash).
// --crash=module: a crash inside a module of the host's own, with the game's pools planted: the
//   module and offset, the modules and the full pools in brevanth.log, and the minidump.
// --crash=report-fault|overflow|dump-hangs|loader-lock|two-threads: the crashes a report must
//   survive (a fault inside it, the stack run out, a minidump that never returns, the loader's
//   lock held, two threads at once), with the pools planted as for module (not two-threads).
//   Followed by --one-thread: no thread can be started at the crash.
// --pools: the game's pools planted at their globals, their use changed over several frames; the
//   peaks brevanth.log gets when the proxy is freed.
// --bench: 10,000 CreateFileA calls without the detour and through it.
#include <windows.h>
#include <dbghelp.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "../d3d9/d3d9_double.h"
#include "../d3d9/double_install.h"
#include "game_image.h"
#include "one_zero_code.h"

namespace {

using namespace d3d9double;
using testground::HostFolder;
using testground::ReadWholeFile;

constexpr uint32_t kBuildByteAddress = 0x156DDE9;
const HWND kEmptyCaptionWindow = reinterpret_cast<HWND>(0x00E0E0E0);

// ---- the host's surroundings ----

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

uint8_t* Entry(const char* module, const char* function) {
  return reinterpret_cast<uint8_t*>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(module), function)));
}

// Where the jumps at a function's entry lead: the code a detour layer patches.
uint8_t* Follow(uint8_t* p) {
  for (int i = 0; i < 8; ++i) {
    if (p[0] == 0xE9) {
      int32_t d;
      std::memcpy(&d, p + 1, 4);
      p = p + 5 + d;
    } else if (p[0] == 0xEB) {
      p = p + 2 + static_cast<int8_t>(p[1]);
    } else if (p[0] == 0xFF && p[1] == 0x25) {
      uint8_t** slot;
      std::memcpy(&slot, p + 2, 4);
      p = *slot;
    } else {
      break;
    }
  }
  return p;
}

void WriteCode(uint8_t* at, const std::vector<uint8_t>& code) {
  DWORD old;
  VirtualProtect(at, code.size(), PAGE_EXECUTE_READWRITE, &old);
  std::memcpy(at, code.data(), code.size());
  VirtualProtect(at, code.size(), old, &old);
  FlushInstructionCache(GetCurrentProcess(), at, code.size());
}

std::vector<uint8_t> Jump(const uint8_t* from, const void* to) {
  const int32_t d = static_cast<int32_t>(static_cast<const uint8_t*>(to) - (from + 5));
  std::vector<uint8_t> code = {0xE9, 0, 0, 0, 0};
  std::memcpy(&code[1], &d, 4);
  return code;
}

// Sends every call of a system function to a recorder.
bool Redirect(const char* module, const char* function, const void* recorder) {
  uint8_t* entry = Entry(module, function);
  if (entry == nullptr) return false;
  WriteCode(entry, Jump(entry, recorder));
  return true;
}

// ---- the proxy and its device ----

HMODULE proxy = nullptr;
IDirect3D9* d3d9 = nullptr;
IDirect3DDevice9* device = nullptr;
D3DPRESENT_PARAMETERS params{};

bool LoadProxyWithDevice() {
  proxy = LoadLibraryA((HostFolder() + "\\d3d9.dll").c_str());
  if (proxy == nullptr) return false;
  using CreateFunction = IDirect3D9*(WINAPI*)(UINT);
  auto create = reinterpret_cast<CreateFunction>(
      reinterpret_cast<void*>(GetProcAddress(proxy, "Direct3DCreate9")));
  d3d9 = create ? create(D3D_SDK_VERSION) : nullptr;
  if (d3d9 == nullptr) return false;
  params.BackBufferWidth = 800;
  params.BackBufferHeight = 600;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  return d3d9->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &params, &device) >= 0 &&
         device != nullptr;
}

HRESULT Reset(HRESULT failure) {
  Double()->resetFailure = failure;
  return device->Reset(&params);
}

// ---- the redirection tests ----

const std::string kLongValue = [] {
  std::string name = "data\\cut-target.txt";
  std::string value;  // ".\" repeated: 236 characters, and 19 of the name make 255
  while (value.size() + name.size() < 255) value += ".\\";
  return value + name + std::string(45, 'X');
}();

std::string Folder() { return HostFolder() + "\\redirect"; }
std::string LimitsFilePath() { return HostFolder() + "\\brevanth.ini"; }

void PrepareFiles() {
  CreateDirectoryA(Folder().c_str(), nullptr);
  CreateDirectoryA((Folder() + "\\data").c_str(), nullptr);
  SetCurrentDirectoryA(Folder().c_str());
  const char* files[][2] = {{"original", "original"},       {"substitute", "substitute"},
                            {"second", "second"},           {"slash", "slash-original"},
                            {"plain", "plain"},             {"cut-target", "cut"},
                            {"gone-request", "gone-request"}};
  for (auto& f : files) WriteWholeFile(Folder() + "\\data\\" + f[0] + ".txt", f[1]);
  WriteWholeFile(LimitsFilePath(),
                 "[FILES]\r\n"
                 "DATA\\ORIGINAL.TXT=data\\substitute.txt\r\n"
                 "data\\substitute.txt=data\\second.txt\r\n"
                 "data/slash.txt=data\\substitute.txt\r\n"
                 "data\\long.txt=" + kLongValue + "\r\n"
                 "data\\gone-request.txt=data\\no-such-file.txt\r\n"
                 "[MODULES]\r\n"
                 "NO-SUCH-MODULE.DLL=version.dll\r\n");
}

// What CreateFileA opened, read back; or "error N" when it failed.
std::string Open(const char* name) {
  HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "error " + std::to_string(GetLastError());
  char buffer[64];
  DWORD got = 0;
  ReadFile(file, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(file);
  return std::string(buffer, got);
}

struct Outcome {
  uintptr_t result;
  DWORD error;
  bool operator==(const Outcome& o) const { return result == o.result && error == o.error; }
};

Outcome OpenNull() {
  SetLastError(1234);
  HANDLE h = CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  return {reinterpret_cast<uintptr_t>(h), GetLastError()};
}
Outcome LoadNull() {
  SetLastError(1234);
  HMODULE m = LoadLibraryA(nullptr);
  return {reinterpret_cast<uintptr_t>(m), GetLastError()};
}
// The last-error value after a successful open, with a marker set before the call.
DWORD ErrorAfterSuccess() {
  SetLastError(4321);
  HANDLE h = CreateFileA("data\\plain.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         0, nullptr);
  DWORD error = GetLastError();
  CloseHandle(h);
  return error;
}

uint8_t* createEntry = nullptr;  // the code of CreateFileA and LoadLibraryA that gets patched
uint8_t* loadEntry = nullptr;
std::vector<uint8_t> createBefore, loadBefore;
std::vector<uint8_t> createPaddingBefore, loadPaddingBefore;  // the five bytes before each
Outcome nullOpenBefore, nullLoadBefore;
DWORD errorAfterSuccessBefore = 0;

std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

// Whether an entry leads into the proxy, and in the form its bytes before allow: a hot-patchable
// entry (mov edi, edi after five bytes of padding, at an even address) changes in its first two
// bytes only, to a short jump back to the padding; any other begins with a long jump.
bool DetouredIntoProxy(uint8_t* entry, const std::vector<uint8_t>& before,
                       const std::vector<uint8_t>& paddingBefore) {
  const auto* header = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      reinterpret_cast<const uint8_t*>(proxy) + reinterpret_cast<const IMAGE_DOS_HEADER*>(proxy)->e_lfanew);
  const uint8_t* base = reinterpret_cast<const uint8_t*>(proxy);
  const uint8_t* to = Follow(entry);
  if (to < base || to >= base + header->OptionalHeader.SizeOfImage) return false;
  const bool padding = paddingBefore == std::vector<uint8_t>(5, 0x90) ||
                       paddingBefore == std::vector<uint8_t>(5, 0xCC);
  if (before[0] == 0x8B && before[1] == 0xFF && padding && reinterpret_cast<uintptr_t>(entry) % 2 == 0) {
    return entry[0] == 0xEB && entry[1] == 0xF9 && entry[-5] == 0xE9 &&
           Bytes(entry + 2, 14) == std::vector<uint8_t>(before.begin() + 2, before.end());
  }
  return entry[0] == 0xE9;
}

TEST(Redirection, NothingIsDetouredBeforeASuccessfulReset) {
  EXPECT_EQ(Open("data\\original.txt"), "original");
  EXPECT_EQ(Reset(D3DERR_DEVICELOST), D3DERR_DEVICELOST);
  EXPECT_EQ(Bytes(createEntry, 16), createBefore);
  EXPECT_EQ(Bytes(loadEntry, 16), loadBefore);
  EXPECT_EQ(Open("data\\original.txt"), "original");
  EXPECT_EQ(LoadLibraryA("no-such-module.dll"), nullptr);
}

// A stub in front of LoadLibraryA whose first bytes hold a relative branch: the proxy cannot
// move them and leaves that function alone, while CreateFileA is detoured.
std::vector<uint8_t> stubbedEntry;
uint8_t* stub = nullptr;

TEST(Redirection, AnEntryThatCannotBeMovedIsRefusedAndStillWorks) {
  ASSERT_EQ(loadBefore[0], 0x8B) << "expected the hot-patch prologue";
  stub = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, 64, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
  ASSERT_NE(stub, nullptr);
  // push ebp; je +0; pop ebp; then the five bytes it replaces and a jump back behind them.
  std::vector<uint8_t> code = {0x55, 0x74, 0x00, 0x5D};
  code.insert(code.end(), loadBefore.begin(), loadBefore.begin() + 5);
  std::vector<uint8_t> back = Jump(stub + code.size(), loadEntry + 5);
  code.insert(code.end(), back.begin(), back.end());
  WriteCode(stub, code);
  WriteCode(loadEntry, Jump(loadEntry, stub));
  stubbedEntry = Bytes(loadEntry, 16);
  const std::vector<uint8_t> stubBytes = Bytes(stub, code.size());
  HMODULE version = LoadLibraryA("version.dll");
  ASSERT_NE(version, nullptr);

  EXPECT_GE(Reset(0), 0);
  EXPECT_TRUE(DetouredIntoProxy(createEntry, createBefore, createPaddingBefore))
      << "CreateFileA is detoured";
  EXPECT_NE(Bytes(createEntry, 16), createBefore);
  EXPECT_EQ(Bytes(loadEntry, 16), stubbedEntry);
  EXPECT_EQ(Bytes(stub, code.size()), stubBytes);
  EXPECT_EQ(LoadLibraryA("version.dll"), version) << "the refused function still works";
  FreeLibrary(version);
  EXPECT_EQ(LoadLibraryA("no-such-module.dll"), nullptr) << "and is not redirected";
  EXPECT_EQ(Open("data\\original.txt"), "substitute");

  WriteCode(loadEntry, loadBefore);  // the stub goes again
}

TEST(Redirection, LaterResetsDetourWhatWasLeftAndAddNoSecondLayer) {
  const std::vector<uint8_t> createDetoured = Bytes(createEntry, 16);
  EXPECT_GE(Reset(0), 0);
  EXPECT_EQ(Bytes(createEntry, 16), createDetoured);
  EXPECT_TRUE(DetouredIntoProxy(loadEntry, loadBefore, loadPaddingBefore))
      << "LoadLibraryA is detoured now";
  EXPECT_NE(Bytes(loadEntry, 16), stubbedEntry);
  const std::vector<uint8_t> loadDetoured = Bytes(loadEntry, 16);
  EXPECT_GE(Reset(0), 0);
  EXPECT_EQ(Bytes(createEntry, 16), createDetoured);
  EXPECT_EQ(Bytes(loadEntry, 16), loadDetoured);
  // One pass through the detour: data\original.txt names data\substitute.txt, which the table
  // would send on to data\second.txt were the name looked up twice.
  EXPECT_EQ(Open("data\\original.txt"), "substitute");
}

TEST(Redirection, FilesAreOpenedUnderTheirSubstitutes) {
  struct Case {
    const char* request;
    std::string opened;
  };
  const Case cases[] = {
      {"data\\original.txt", "substitute"},
      {"Data\\Original.Txt", "substitute"},  // keys without regard to case
      {"data\\slash.txt", "slash-original"},  // the key has a forward slash
      {"data/slash.txt", "substitute"},
      {"data\\long.txt", "cut"},              // the value's first 255 characters
      {"data\\plain.txt", "plain"},           // no entry
      {"data\\gone-request.txt", "error " + std::to_string(ERROR_FILE_NOT_FOUND)},
      {"data\\no-such-file.txt", "error " + std::to_string(ERROR_FILE_NOT_FOUND)},
  };
  for (const Case& c : cases) EXPECT_EQ(Open(c.request), c.opened) << c.request;
  EXPECT_EQ(OpenNull(), nullOpenBefore) << "a null name passes through";
  EXPECT_EQ(ErrorAfterSuccess(), errorAfterSuccessBefore) << "the last-error value as without";
}

TEST(Redirection, AnEditOfTheTableCountsFromTheNextCall) {
  const std::string ini = LimitsFilePath();
  ASSERT_TRUE(WritePrivateProfileStringA("FILES", "data\\plain.txt", "data\\second.txt", ini.c_str()));
  EXPECT_EQ(Open("data\\plain.txt"), "second");
  ASSERT_TRUE(WritePrivateProfileStringA("FILES", "data\\plain.txt", nullptr, ini.c_str()));
  EXPECT_EQ(Open("data\\plain.txt"), "plain");
}

TEST(Redirection, ModulesAreLoadedUnderTheirSubstitutes) {
  HMODULE version = LoadLibraryA("version.dll");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(LoadLibraryA("no-such-module.dll"), version);
  EXPECT_EQ(LoadLibraryA("No-Such-Module.Dll"), version);
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("no-other-module.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadNull(), nullLoadBefore);
  for (int i = 0; i < 4; ++i) FreeLibrary(version);
}

int RunRedirection(int argc, char** argv) {
  PrepareFiles();
  createEntry = Follow(Entry("kernel32.dll", "CreateFileA"));
  loadEntry = Follow(Entry("kernel32.dll", "LoadLibraryA"));
  createBefore = Bytes(createEntry, 16);
  loadBefore = Bytes(loadEntry, 16);
  createPaddingBefore = Bytes(createEntry - 5, 5);
  loadPaddingBefore = Bytes(loadEntry - 5, 5);
  nullOpenBefore = OpenNull();
  nullLoadBefore = LoadNull();
  errorAfterSuccessBefore = ErrorAfterSuccess();
  if (!LoadProxyWithDevice()) {
    std::fprintf(stderr, "cannot load the proxy and make a device\n");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// ---- the game's pools ----

// A pool as the game keeps it: a 20-byte record and one byte per slot, free when its top bit is set.
struct PlantedPool {
  uint32_t global;      // the game's variable that points at the record
  uint32_t site;        // the push of its count
  int32_t pushed;       // the count the game was started with
  int32_t recorded;     // the record's slot count
  uint8_t* byteMap;
};
PlantedPool plantedPools[] = {
    {0xB74490, 0x550FF1, 40, 40, nullptr},   // Peds
    {0xB744C0, 0x551282, 40, 40, nullptr},   // Ped intelligence
    {0xB74494, 0x551029, 20, 20, nullptr},   // Vehicles (push imm8)
    {0xB74498, 0x55105E, 100, 100, nullptr}, // Buildings
    {0xB7449C, 0x551096, 30, 31, nullptr},   // Objects: its record does not check out
};
enum PoolIndex { kPeds, kPedIntelligence, kVehicles, kBuildings, kObjects };
constexpr uint32_t kStreamingInUse = 0x8E4CB4;
constexpr uint32_t kStreamingLimit = 0x8A5A80;

void WriteWord(uint32_t address, uint32_t value) {
  std::memcpy(testground::At(address), &value, 4);
}

// Each pool's record and byte map in a page of its own, so that one can be made unreadable.
void PlantPools() {
  for (PlantedPool& p : plantedPools) {
    auto* next = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (p.pushed < 128 && p.site == 0x551029) {
      testground::Write(p.site, {0x6A, uint8_t(p.pushed)});
    } else {
      testground::Write(p.site, {0x68});
      WriteWord(p.site + 1, uint32_t(p.pushed));
    }
    const uint32_t record[5] = {0, uint32_t(reinterpret_cast<uintptr_t>(next + 32)), uint32_t(p.recorded),
                                uint32_t(-1), 1};
    std::memcpy(next, record, sizeof record);
    p.byteMap = next + 32;
    WriteWord(p.global, uint32_t(reinterpret_cast<uintptr_t>(next)));
  }
  WriteWord(kStreamingLimit, 8u << 20);
}

// The first used slots in use, the rest free.
void SetUse(PoolIndex pool, int32_t used) {
  const PlantedPool& p = plantedPools[pool];
  for (int32_t i = 0; i < p.recorded; ++i) p.byteMap[i] = i < used ? 0x01 : 0x81;
}

// The lines of a section of brevanth.log that follows a heading, up to the first empty line, with
// the times of the peaks left out ("at T").
std::vector<std::string> SectionAfter(const std::string& log, const std::string& heading) {
  std::vector<std::string> lines;
  size_t at = log.find(heading);
  if (at == std::string::npos) return lines;
  at += heading.size();
  const std::regex time(" at [0-9]+:[0-9][0-9]:[0-9][0-9]");
  while (at < log.size()) {
    const size_t end = log.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    lines.push_back(std::regex_replace(log.substr(at, end - at), time, " at T"));
    at = end + 2;
  }
  return lines;
}

std::string Hex8(uintptr_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", unsigned(value));
  return text;
}

// The peaks as the log gives them after the frames of RunPools. The host plants 1.0's push opcodes
// with no count after them: the pools it does not plant were started with 0 slots. A crash whose
// sample finds the Vehicles record gone gives its peak as one of before.
std::vector<std::string> ExpectedPeaks(bool vehiclesUnreadAtCrash) {
  return {
      "Pool use in this game (the most slots in use at once of those the game was started with, "
      "and when, after the first frame):",
      "  PtrNode Singles: not found (the game was started with 0 slots)",
      "  PtrNode Doubles: not found (the game was started with 0 slots)",
      "  EntryInfoNodes: not found (the game was started with 0 slots)",
      "  Peds: 40 of 40 (100%) at T - full: raise Peds",
      vehiclesUnreadAtCrash ? "  Vehicles: could not be read at the crash (peak 18 of 20 at T) - nearly full"
                            : "  Vehicles: 18 of 20 (90%) at T - nearly full",
      "  Buildings: 50 of 100 (50%) at T",
      "  Objects: not found (the record at " +
          Hex8(reinterpret_cast<uintptr_t>(plantedPools[kObjects].byteMap) - 32) +
          " has 31 slots, not the 30 the game was started with)",
      "  Dummys: not found (the game was started with 0 slots)",
      "  ColModels: not found (the game was started with 0 slots)",
      "  Tasks: not found (the game was started with 0 slots)",
      "  Events: not found (the game was started with 0 slots)",
      "  Point Routes: not found (the game was started with 0 slots)",
      "  Patrol Routes: not found (no push of its count is known on this build)",
      "  Node Routes: not found (no push of its count is known on this build)",
      "  Task Allocators: not found (the game was started with 0 slots)",
      "  Ped intelligence: 38 of 40 (95%) at T - nearly full",
      "  Ped Attractors: not found (the game was started with 0 slots)",
      "  Streaming memory: 6.0 MB of 8.0 MB (75%) at T",
      "Full at least once: Peds. A pool that reaches its count is, more often than not, what "
      "crashed the game or made people, cars or things vanish: raise the key its line names in "
      "[DYNAMIC LIMITS] of brevanth.ini (twice the peak is a good start).",
  };
}

// Frames with the pools' use changing between them, each far enough from the last to be sampled.
void PresentFrames() {
  const struct {
    int32_t peds, intelligence, vehicles, buildings;
    uint32_t streaming;
  } frames[] = {
      {10, 10, 5, 30, 2u << 20},
      {40, 12, 18, 50, 6u << 20},
      {5, 38, 2, 50, 1u << 20},
  };
  for (const auto& f : frames) {
    SetUse(kPeds, f.peds);
    SetUse(kPedIntelligence, f.intelligence);
    SetUse(kVehicles, f.vehicles);
    SetUse(kBuildings, f.buildings);
    SetUse(kObjects, 31);
    WriteWord(kStreamingInUse, f.streaming);
    device->Present(nullptr, nullptr, nullptr, nullptr);
    Sleep(300);
  }
}

int Check(const std::vector<std::string>& failures, const char* what) {
  for (const std::string& f : failures) std::printf("FAIL: %s\n", f.c_str());
  if (failures.empty()) std::printf("PASS: %s\n", what);
  std::fflush(stdout);
  return failures.empty() ? 0 : 1;
}

void ExpectLines(const std::vector<std::string>& got, const std::vector<std::string>& expected,
                 std::vector<std::string>& failures) {
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string line = i < got.size() ? got[i] : "(missing)";
    if (line != expected[i]) failures.push_back("line " + std::to_string(i) + ": \"" + line + "\", expected \"" + expected[i] + "\"");
  }
  if (got.size() != expected.size()) failures.push_back("section of " + std::to_string(got.size()) + " lines");
}

int RunPools() {
  PrepareFiles();
  PlantPools();
  if (!LoadProxyWithDevice()) {
    std::printf("FAIL: cannot load the proxy and make a device\n");
    return 1;
  }
  const std::string logPath = HostFolder() + "\\brevanth.log";
  PresentFrames();
  std::vector<std::string> failures;
  if (ReadWholeFile(logPath).find("Pool use") != std::string::npos)
    failures.push_back("the peaks were written before the end");
  device->Release();
  d3d9->Release();
  FreeLibrary(proxy);
  ExpectLines(SectionAfter(ReadWholeFile(logPath), "\r\nThe game ended.\r\n"), ExpectedPeaks(false), failures);
  return Check(failures, "the pools' peaks written at the end");
}

// ---- crashes ----

// What a crash case adds to a planted fault.
enum class Extra {
  None,
  Module,       // the fault lies in a module of the host's own
  ReportFault,  // the report itself faults while listing the modules; a pool's record is gone
  Overflow,     // the stack runs out
  DumpHangs,    // the minidump never returns
  LoaderLock,   // the crashed thread holds the loader's lock: no thread can start
  TwoThreads,   // a second thread crashes at the same moment
};

struct CrashCase {
  const char* name;
  uint32_t site;
  std::vector<uint8_t> fault;  // planted at the site
  uint8_t buildByte;
  const char* version;
  bool hooked;                 // a successful Reset and two long names first
  uint32_t code;
  const char* codeName;
  const char* diagnosis;
  bool messageBox;
  uint32_t ecx;
  Extra extra;
  uint32_t faultOffset;        // from the site to the faulting instruction
};

const std::vector<uint8_t> kReadZero = {0xA1, 0x00, 0x00, 0x00, 0x00};  // mov eax, [0]
const char kScm[] = "SCM Object Limit Breached\r\nRecomendation: Increase Objects value in brevanth.ini";
const char kIde[] = "Invalid IDE Reference\r\nRecomendation: Input the IDE References used in your Binary IPL";

const CrashCase kCrashes[] = {
    {"scm", 0x544BC8, kReadZero, 0x8B, "US 1.0", true, 0xC0000005, "EXCEPTION_ACCESS_VIOLATION", kScm,
     true, 0x33333333, Extra::None, 0},
    {"ide", 0x405CA4, {0x0F, 0x0B}, 0x00, "EU 1.0", false, 0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION",
     kIde, true, 0x33333333, Extra::None, 0},
    {"bound", 0x1576B68, {0xF7, 0xF1}, 0x42, "Unknown Version", false, 0xC0000094,
     "EXCEPTION_INT_DIVIDE_BY_ZERO", "Unknown", false, 0, Extra::None, 0},
    // In the host's own module (CrashHere reads through ECX): its site is known once it is loaded.
    {"module", 0, {}, 0x8B, "US 1.0", false, 0xC0000005, "EXCEPTION_ACCESS_VIOLATION", "Unknown",
     false, 0, Extra::Module, 0},
    {"report-fault", 0x544BC8, kReadZero, 0x8B, "US 1.0", false, 0xC0000005,
     "EXCEPTION_ACCESS_VIOLATION", kScm, true, 0x33333333, Extra::ReportFault, 0},
    // sub esp, 0xFFC; mov [esp], eax; call back to the sub: a page a call until none is left, the
    // mov touching each page first.
    {"overflow", 0x600100, {0x81, 0xEC, 0xFC, 0x0F, 0x00, 0x00, 0x89, 0x04, 0x24, 0xE8, 0xF2, 0xFF, 0xFF, 0xFF},
     0x8B, "US 1.0", false, 0xC00000FD, "UNKNOWN", "Unknown", true, 0x33333333, Extra::Overflow, 6},
    {"dump-hangs", 0x552A07, kReadZero, 0x8B, "US 1.0", false, 0xC0000005, "EXCEPTION_ACCESS_VIOLATION",
     "IPL Limit Breached", true, 0x33333333, Extra::DumpHangs, 0},
    {"loader-lock", 0x534134, kReadZero, 0x8B, "US 1.0", false, 0xC0000005, "EXCEPTION_ACCESS_VIOLATION",
     "ID Limit Breached", true, 0x33333333, Extra::LoaderLock, 0},
    // The second thread faults at the ide case's site, with its bytes.
    {"two-threads", 0x544BC8, kReadZero, 0x8B, "US 1.0", false, 0xC0000005, "EXCEPTION_ACCESS_VIOLATION",
     kScm, true, 0x33333333, Extra::TwoThreads, 0},
};
const CrashCase& kSecondThreadCrash = kCrashes[1];

const CrashCase* crash = nullptr;
uint32_t faultSite = 0;
HMODULE crashModule = nullptr;
std::string reportAtMessageBox = "(no message box)";
// --one-thread: no thread can be started once the crash happened (CreateThread fails), so the
// crashed thread does the report itself. Where 32-bit programs run under an emulator, whose Wine
// cannot run two threads of a process at once, every crash case runs so.
bool oneThread = false;
// Whether this system's dbghelp writes a minidump of this very process at all: not where 32-bit
// programs run under an emulator, whose Wine cannot read the process's memory as another would.
bool dumpsWork = false;
DWORD crashedThread = 0, boxThread = 0;
DWORD crashTick = 0;

bool SystemWritesMinidumps() {
  using WriteFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                      PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);
  HMODULE dbghelp = LoadLibraryA("dbghelp.dll");
  auto write = dbghelp ? reinterpret_cast<WriteFunction>(reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump"))) : nullptr;
  const std::string path = Folder() + "\\probe.dmp";
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  const bool written = write != nullptr && file != INVALID_HANDLE_VALUE &&
                       write(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, nullptr, nullptr, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  DeleteFileA(path.c_str());
  return written;
}

// The registers each crashing thread's launch code set; its stack pointer as it jumped.
struct Launch {
  const CrashCase* crash;
  uint32_t site;
  uint32_t savedEsp;
  std::string file, library;  // the last names the report is to show
};
Launch mainLaunch, secondLaunch;

struct UserCall {
  std::string function;
  uintptr_t window;
  std::string text;
  std::string caption;
  uintptr_t number;
};
std::vector<UserCall> userCalls;

int WINAPI RecordShowCursor(BOOL show) {
  userCalls.push_back({"ShowCursor", 0, "", "", uintptr_t(show)});
  return 0;
}
HWND WINAPI RecordFindWindowA(LPCSTR cls, LPCSTR caption) {
  userCalls.push_back({"FindWindowA", reinterpret_cast<uintptr_t>(cls), caption ? caption : "(null)",
                       "", 0});
  return caption != nullptr && caption[0] == '\0' ? kEmptyCaptionWindow : nullptr;
}
BOOL WINAPI RecordSetForegroundWindow(HWND window) {
  userCalls.push_back({"SetForegroundWindow", reinterpret_cast<uintptr_t>(window), "", "", 0});
  return TRUE;
}
int WINAPI RecordMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  userCalls.push_back({"MessageBoxA", reinterpret_cast<uintptr_t>(owner), text, caption, type});
  reportAtMessageBox = ReadWholeFile(Folder() + "\\errordump.txt");
  boxThread = GetCurrentThreadId();
  return IDOK;
}
HANDLE WINAPI FailCreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}
BOOL WINAPI HangForever(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                        PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION) {
  for (;;) Sleep(INFINITE);
}

// The report-fault case: the list of modules faults at a planted read of address 0 the first time
// it is asked for (by the report); its own code is back for any later caller (dbghelp).
constexpr uint32_t kReportFaultSite = 0x600200;
uint8_t* enumEntry = nullptr;
std::vector<uint8_t> enumBefore;
BOOL WINAPI FaultOnce(HANDLE, HMODULE*, DWORD, LPDWORD) {
  WriteCode(enumEntry, enumBefore);
  reinterpret_cast<void (*)()>(testground::At(kReportFaultSite))();
  return FALSE;
}

// The exception as each thread saw it first. The report must show that code; the planted fault
// gives the case's code where the system reports faults from the processor's own trap number (an
// emulator that does not pass it on may turn an access violation into another code).
struct Seen {
  DWORD code = 0;
  uintptr_t address = 0;
  uint32_t esp = 0;
};
Seen seenMain, seenSecond;
LONG CALLBACK RecordException(EXCEPTION_POINTERS* info) {
  Seen& seen = GetCurrentThreadId() == crashedThread ? seenMain : seenSecond;
  if (seen.code == 0) {
    seen.code = info->ExceptionRecord->ExceptionCode;
    seen.address = reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress);
    seen.esp = info->ContextRecord->Esp;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

const char* CodeName(DWORD code) {
  const std::pair<DWORD, const char*> names[] = {
      {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},   {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
      {0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT"}, {0xC0000093, "EXCEPTION_FLT_UNDERFLOW"},
      {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"}, {0xC0000095, "EXCEPTION_INT_OVERFLOW"}};
  for (auto [c, name] : names)
    if (c == code) return name;
  return "UNKNOWN";
}

// errordump.txt as a file written in text mode holds the report of a launch.
std::string ExpectedReportFile(const Launch& l, const Seen& seen) {
  char code[128];
  std::snprintf(code, sizeof code, "0x%x (%s)\r\n", unsigned(seen.code), CodeName(seen.code));
  // The stack pointer at the fault: as the launch left it, or where the stack ran out.
  const uint32_t esp = l.crash->extra == Extra::Overflow ? seen.esp : l.savedEsp;
  char report[2048];
  std::snprintf(report, sizeof report,
                "GTA:SA Crashed, Debug Info Follows:\r\n\r\nGTA Info:\r\n\r\nVersion: %s\r\n"
                "Last File Loaded: %s\r\nLast Library Loaded: %s\r\nError: %s\r\n\r\n"
                "Assembly Info:\r\n\r\nException At Address: 0x%08X\r\nException Code: %s\r\n"
                "Registers:\r\nEAX: 0x%08X\tEBX: 0x%08X\r\nECX: 0x%08X\tEDX: 0x%08X\r\n"
                "ESI: 0x%08X\tEDI: 0x%08X\r\nEBP: 0x%08X\tESP: 0x%08X\r\n",
                l.crash->version, l.file.c_str(), l.library.c_str(), l.crash->diagnosis,
                l.site + l.crash->faultOffset, code, 0x11111111u, 0x22222222u, l.crash->ecx, 0u,
                0x55555555u, 0x66666666u, 0x77777777u, esp);
  std::string textMode;
  for (char c : std::string(report)) {
    if (c == '\n') textMode += '\r';
    textMode += c;
  }
  return textMode;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

constexpr char kDumpWritten[] = "errordump.dmp written, for the author of the module that crashed.";
constexpr char kDumpNotWritten[] = "errordump.dmp could not be written.";
constexpr char kDumpNoThread[] = "errordump.dmp could not be written: the report had no thread of its own.";
constexpr char kDumpTooLong[] = "errordump.dmp could not be written: it took too long.";

// The minidump: its header, a stream directory inside the file, and the exception stream of the
// crashed thread at the fault.
void CheckMinidump(std::vector<std::string>& failures) {
  const std::string dump = ReadWholeFile(Folder() + "\\errordump.dmp");
  MINIDUMP_HEADER header{};
  if (dump.size() < sizeof header) {
    failures.push_back("errordump.dmp has " + std::to_string(dump.size()) + " bytes");
    return;
  }
  std::memcpy(&header, dump.data(), sizeof header);
  if (header.Signature != 0x504D444Du) failures.push_back("errordump.dmp does not begin with MDMP");
  if ((header.Version & 0xFFFF) != MINIDUMP_VERSION) failures.push_back("errordump.dmp: unexpected version");
  const uint64_t directoryEnd = uint64_t(header.StreamDirectoryRva) + uint64_t(header.NumberOfStreams) * sizeof(MINIDUMP_DIRECTORY);
  if (header.NumberOfStreams == 0 || directoryEnd > dump.size()) {
    failures.push_back("errordump.dmp: no stream directory inside the file");
    return;
  }
  bool exceptionSeen = false;
  for (uint32_t i = 0; i < header.NumberOfStreams; ++i) {
    MINIDUMP_DIRECTORY entry;
    std::memcpy(&entry, dump.data() + header.StreamDirectoryRva + i * sizeof entry, sizeof entry);
    if (uint64_t(entry.Location.Rva) + entry.Location.DataSize > dump.size()) {
      failures.push_back("errordump.dmp: stream " + std::to_string(i) + " lies outside the file");
      continue;
    }
    if (entry.StreamType != ExceptionStream || entry.Location.DataSize < sizeof(MINIDUMP_EXCEPTION_STREAM)) continue;
    MINIDUMP_EXCEPTION_STREAM stream;
    std::memcpy(&stream, dump.data() + entry.Location.Rva, sizeof stream);
    exceptionSeen = stream.ThreadId == crashedThread &&
                    stream.ExceptionRecord.ExceptionAddress == faultSite;
  }
  if (!exceptionSeen) failures.push_back("errordump.dmp: no exception stream of the crashed thread at the fault");
}

// brevanth.log's crash section, for the cases with the game's pools planted, and the minidump.
void CheckLog(const std::string& dumpLine, std::vector<std::string>& failures) {
  const std::string log = ReadWholeFile(HostFolder() + "\\brevanth.log");
  if (Count(log, "\r\nThe game crashed.\r\n") != 1) failures.push_back("brevanth.log has not one crash section:\n" + log);
  if (crash->extra == Extra::TwoThreads) {
    if (Count(log, "errordump.dmp ") != 1) failures.push_back("brevanth.log has not one line of the minidump");
    return;
  }
  const uintptr_t base = crash->extra == Extra::Module ? reinterpret_cast<uintptr_t>(crashModule) : 0x400000;
  char where[160];
  std::snprintf(where, sizeof where, "Crashed in: %s+0x%X (address 0x%08X)\r\n",
                crash->extra == Extra::Module ? "crash_module.dll" : "proxy_hooks_host.exe",
                unsigned(faultSite - base), unsigned(faultSite));
  std::vector<std::string> parts = {"\r\nThe game crashed.\r\n" + std::string(where) +
                                    "Modules loaded at the crash (base address, file):\r\n"};
  if (crash->extra == Extra::ReportFault) {
    parts.push_back("Modules loaded at the crash (base address, file):\r\nThe modules loaded could not be "
                    "listed (the report faulted at " + Hex8(kReportFaultSite) + ").\r\nPools full at the crash: ");
  } else {
    parts.push_back("\r\n  " + Hex8(0x400000) + " proxy_hooks_host.exe\r\n");
    if (crash->extra == Extra::Module) parts.push_back("\r\n  " + Hex8(base) + " crash_module.dll\r\n");
  }
  parts.push_back("\r\nPools full at the crash: Peds (40 of 40, raise Peds)\r\n");
  for (const std::string& part : parts)
    if (log.find(part) == std::string::npos) failures.push_back("brevanth.log lacks \"" + part + "\":\n" + log);
  // The peaks at the crash (Peds is full at this moment, the rest as the frames left them; the
  // Vehicles record unreadable now in the report-fault case), then the minidump's line.
  std::vector<std::string> peaks = ExpectedPeaks(crash->extra == Extra::ReportFault);
  peaks.push_back(dumpLine);
  ExpectLines(SectionAfter(log, "\r\nPools full at the crash: Peds (40 of 40, raise Peds)\r\n"), peaks, failures);

  if (dumpLine == kDumpWritten) {
    CheckMinidump(failures);
  } else if (crash->extra != Extra::DumpHangs &&  // the hung dump's file goes when the process ends
             GetFileAttributesA((Folder() + "\\errordump.dmp").c_str()) != INVALID_FILE_ATTRIBUTES) {
    failures.push_back("errordump.dmp was left without a minidump in it");
  }
}

void WINAPI CheckCrashOnExit(HANDLE process, UINT exitCode) {
  const DWORD elapsed = GetTickCount() - crashTick;
  const DWORD exitThread = GetCurrentThreadId();
  std::vector<std::string> failures;
  // Which crash was reported: the only one, or the first of two.
  const std::string written = ReadWholeFile(Folder() + "\\errordump.txt");
  const std::string mainReport = ExpectedReportFile(mainLaunch, seenMain);
  const Launch* reported = &mainLaunch;
  if (crash->extra == Extra::TwoThreads && written != mainReport) reported = &secondLaunch;
  const std::string textMode = reported == &mainLaunch ? mainReport : ExpectedReportFile(secondLaunch, seenSecond);
  if (written != textMode) failures.push_back("errordump.txt differs:\n" + written + "\nexpected:\n" + textMode);
  // The dump and the box come after errordump.txt and the log's section, unless the dump hangs.
  const bool noThread = oneThread || crash->extra == Extra::LoaderLock;
  const bool box = crash->messageBox && (crash->extra != Extra::DumpHangs || noThread);
  std::vector<std::string> expectedCalls;
  if (box) {
    expectedCalls = {"ShowCursor", "FindWindowA", "SetForegroundWindow", "ShowCursor",
                     "MessageBoxA", "FindWindowA", "SetForegroundWindow"};
  }
  std::vector<std::string> calls;
  for (const UserCall& c : userCalls) calls.push_back(c.function);
  if (calls != expectedCalls) failures.push_back("window calls differ (" + std::to_string(calls.size()) + ")");
  if (box && reportAtMessageBox != textMode)
    failures.push_back("errordump.txt was not written before the message box");
  if (process != GetCurrentProcess()) failures.push_back("another process than this one was ended");
  if (crash->extra != Extra::None) {
    const std::string dumpLine = noThread ? kDumpNoThread
                                 : crash->extra == Extra::DumpHangs ? kDumpTooLong
                                 : dumpsWork ? kDumpWritten : kDumpNotWritten;
    CheckLog(dumpLine, failures);
    if (dumpLine == kDumpNotWritten) {
      std::printf("note: this system's dbghelp writes no minidump of a running process (as under an "
                  "emulator); checked that the log says so and that no errordump.dmp is left\n");
    }
  }
  // Who did the work: a thread of the report's own, unless none could start; the crashed thread
  // ends the process itself when the dump hangs.
  if (!noThread && crash->extra != Extra::DumpHangs) {
    if (exitThread == crashedThread || (box && boxThread != exitThread))
      failures.push_back("the report did not run on a thread of its own");
  } else {
    if (exitThread != crashedThread || (box && boxThread != crashedThread))
      failures.push_back("the report did not run on the crashed thread");
  }
  if (crash->extra == Extra::DumpHangs && !noThread && elapsed < 15000)
    failures.push_back("the hung dump was given up after " + std::to_string(elapsed) + " ms");
  if (crash->extra == Extra::LoaderLock && !oneThread && elapsed > 4000)
    failures.push_back("the report waited " + std::to_string(elapsed) + " ms for a thread that could not start");
  for (const UserCall& c : userCalls) {
    bool ok = true;
    if (c.function == "ShowCursor") ok = c.number == TRUE;
    if (c.function == "FindWindowA") ok = c.window == 0 && c.text.empty();
    if (c.function == "SetForegroundWindow")
      ok = c.window == reinterpret_cast<uintptr_t>(kEmptyCaptionWindow);
    if (c.function == "MessageBoxA")  // a box without owner
      ok = c.window == 0 && c.caption == "Ridgemark" && c.number == MB_OK;
    if (!ok) failures.push_back("unexpected arguments of " + c.function);
  }
  if (box && !userCalls.empty()) {
    std::string shown;
    for (const UserCall& c : userCalls)
      if (c.function == "MessageBoxA") shown = c.text;
    std::string shownTextMode;
    for (char c : shown) {
      if (c == '\n') shownTextMode += '\r';
      shownTextMode += c;
    }
    if (shownTextMode != textMode) failures.push_back("the message box does not show the report");
  }
  if (exitCode != 0) failures.push_back("exit code " + std::to_string(exitCode));
  const Seen& seen = reported == &mainLaunch ? seenMain : seenSecond;
  const uint32_t site = reported->site + reported->crash->faultOffset;
  if (seen.address != site) failures.push_back("the fault was not at the planted site");
  if (seen.code != reported->crash->code) {
    std::printf("note: the system reported exception code 0x%lx for the planted fault, not 0x%x "
                "(%s); the report was checked against what the system reported\n",
                static_cast<unsigned long>(seen.code), reported->crash->code, reported->crash->codeName);
  }
  const std::string passed = "crash " + std::string(crash->name) + " reported as expected";
  const int code = Check(failures, passed.c_str());
  // Ends the process past the redirected TerminateProcess, as the system's own does.
  using NtTerminate = LONG(WINAPI*)(HANDLE, LONG);
  auto terminate = reinterpret_cast<NtTerminate>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtTerminateProcess")));
  terminate(GetCurrentProcess(), code);
}

// Code at a game address that sets known registers, keeps the stack pointer and jumps to the site.
void PlantLaunch(uint32_t at, const Launch& l) {
  std::vector<uint8_t> code = {0x89, 0x25};
  const uint32_t saved = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&l.savedEsp));
  for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(saved >> (8 * i)));
  const std::pair<uint8_t, uint32_t> moves[] = {{0xB8, 0x11111111}, {0xBB, 0x22222222},
                                                {0xB9, l.crash->ecx}, {0xBA, 0},
                                                {0xBE, 0x55555555}, {0xBF, 0x66666666},
                                                {0xBD, 0x77777777}};
  for (auto [op, value] : moves) {
    code.push_back(op);
    for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  const std::vector<uint8_t> jump = Jump(testground::At(at) + code.size(), testground::At(l.site));
  code.insert(code.end(), jump.begin(), jump.end());
  testground::Write(at, code);
  if (!l.crash->fault.empty()) testground::Write(l.site, l.crash->fault);
}

volatile LONG go = 0;
DWORD WINAPI SecondThread(void*) {
  while (go == 0) {
  }
  reinterpret_cast<void (*)()>(testground::At(0x600080))();
  return 0;
}

int RunCrash(const char* name) {
  for (const CrashCase& c : kCrashes)
    if (std::strcmp(c.name, name) == 0) crash = &c;
  if (crash == nullptr) return 2;
  const bool poolsPlanted = crash->extra != Extra::None && crash->extra != Extra::TwoThreads;
  PrepareFiles();
  DeleteFileA((Folder() + "\\errordump.txt").c_str());
  DeleteFileA((Folder() + "\\errordump.dmp").c_str());
  DeleteFileA((HostFolder() + "\\brevanth.log").c_str());
  mainLaunch = {crash, crash->site, 0, "", ""};
  if (crash->extra != Extra::None) dumpsWork = SystemWritesMinidumps();
  if (poolsPlanted) PlantPools();
  if (crash->extra == Extra::Module) {
    crashModule = LoadLibraryA((HostFolder() + "\\crash_module.dll").c_str());
    const void* crashHere = crashModule ? reinterpret_cast<const void*>(GetProcAddress(crashModule, "CrashHere")) : nullptr;
    if (crashHere == nullptr) {
      std::printf("FAIL: cannot load crash_module.dll\n");
      return 1;
    }
    mainLaunch.site = uint32_t(reinterpret_cast<uintptr_t>(crashHere));
  }
  faultSite = mainLaunch.site + crash->faultOffset;
  *testground::At(kBuildByteAddress) = crash->buildByte;
  if (!LoadProxyWithDevice()) {
    std::printf("FAIL: cannot load the proxy and make a device\n");
    return 1;
  }
  if (crash->hooked) {
    if (Reset(0) < 0) return 1;
    // Names longer than the proxy keeps: the file name is cut to 259 characters, the module
    // name to 99.
    const std::string file = "data\\" + std::string(300, 'f');
    const std::string library = std::string(120, 'm') + ".dll";
    CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    LoadLibraryA(library.c_str());
    mainLaunch.file = file.substr(0, 259);
    mainLaunch.library = library.substr(0, 99);
  }
  if (poolsPlanted) {
    PresentFrames();
    SetUse(kPeds, 40);  // full at the moment of the crash
  }
  PlantLaunch(0x600000, mainLaunch);
  HANDLE second = nullptr;
  if (crash->extra == Extra::TwoThreads) {
    secondLaunch = {&kSecondThreadCrash, kSecondThreadCrash.site, 0, mainLaunch.file, mainLaunch.library};
    PlantLaunch(0x600080, secondLaunch);
    second = CreateThread(nullptr, 0, SecondThread, nullptr, 0, nullptr);
    if (second == nullptr) {
      std::printf("FAIL: cannot start the second thread\n");
      return 1;
    }
  }
  if (!Redirect("user32.dll", "ShowCursor", reinterpret_cast<void*>(&RecordShowCursor)) ||
      !Redirect("user32.dll", "FindWindowA", reinterpret_cast<void*>(&RecordFindWindowA)) ||
      !Redirect("user32.dll", "SetForegroundWindow", reinterpret_cast<void*>(&RecordSetForegroundWindow)) ||
      !Redirect("user32.dll", "MessageBoxA", reinterpret_cast<void*>(&RecordMessageBoxA)) ||
      !Redirect("kernel32.dll", "TerminateProcess", reinterpret_cast<void*>(&CheckCrashOnExit)) ||
      (oneThread && !Redirect("kernel32.dll", "CreateThread", reinterpret_cast<void*>(&FailCreateThread))) ||
      (crash->extra == Extra::DumpHangs &&
       !Redirect("dbghelp.dll", "MiniDumpWriteDump", reinterpret_cast<void*>(&HangForever)))) {
    std::printf("FAIL: cannot redirect the system calls\n");
    return 1;
  }
  if (crash->extra == Extra::ReportFault) {
    testground::Write(kReportFaultSite, kReadZero);
    enumEntry = Entry("kernel32.dll", "K32EnumProcessModules");
    if (enumEntry == nullptr) return 1;
    enumBefore = Bytes(enumEntry, 5);
    WriteCode(enumEntry, Jump(enumEntry, reinterpret_cast<void*>(&FaultOnce)));
    // The game has given back the Vehicles pool: the sample at the crash must not read it.
    DWORD old;
    VirtualProtect(plantedPools[kVehicles].byteMap - 32, 4096, PAGE_NOACCESS, &old);
  }
  FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
  crashedThread = GetCurrentThreadId();
  AddVectoredExceptionHandler(1, RecordException);
  if (crash->extra == Extra::LoaderLock) {
    using LockFunction = LONG(WINAPI*)(ULONG, ULONG*, ULONG_PTR*);
    auto lock = reinterpret_cast<LockFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "LdrLockLoaderLock")));
    ULONG_PTR cookie = 0;
    if (lock == nullptr || lock(0, nullptr, &cookie) != 0) {
      std::printf("FAIL: cannot take the loader's lock\n");
      return 1;
    }
  }
  crashTick = GetTickCount();
  InterlockedExchange(&go, 1);
  reinterpret_cast<void (*)()>(testground::At(0x600000))();
  std::printf("FAIL: the planted fault returned\n");
  return 1;
}

// ---- benchmark ----

double TimeOpens(int count) {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  for (int i = 0; i < count; ++i) {
    HANDLE h = CreateFileA("data\\plain.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    CloseHandle(h);
  }
  QueryPerformanceCounter(&end);
  return double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

int RunBench() {
  PrepareFiles();
  if (!LoadProxyWithDevice()) return 1;
  constexpr int kCalls = 10000;
  const double without = TimeOpens(kCalls);
  if (Reset(0) < 0) return 1;
  const double through = TimeOpens(kCalls);
  if (without <= 0 || through <= 0) return 1;
  std::printf("CreateFileA x %d: %.3f s without the detour, %.3f s through it (%.1f us a call, "
              "%.1f us more); ratio %.2f\n",
              kCalls, without, through, through / kCalls * 1e6, (through - without) / kCalls * 1e6,
              through / without);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!testground::PrepareGameImage()) return 1;
  *testground::At(kBuildByteAddress) = 0x8B;
  patchtest::PlantOneZeroCode();
  if (!InstallDouble()) {
    std::fprintf(stderr, "cannot install the double as %s\n", SystemDoublePath().c_str());
    return 1;
  }
  if (argc > 1 && std::strncmp(argv[1], "--crash=", 8) == 0) {
    oneThread = argc > 2 && std::strcmp(argv[2], "--one-thread") == 0;
    return RunCrash(argv[1] + 8);
  }
  if (argc > 1 && std::strcmp(argv[1], "--bench") == 0) return RunBench();
  if (argc > 1 && std::strcmp(argv[1], "--pools") == 0) return RunPools();
  return RunRedirection(argc, argv);
}
