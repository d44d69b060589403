// Game-shaped Wine host for the proxy's life cycle and its Direct3D wrappers. The recording double
// of d3d9.dll is installed as the system's copy; the proxy (the real d3d9.dll, and d3d9_testing.dll
// built from the same sources with an access export) is loaded and freed once per test, all in one
// process. The system's window calls are redirected to recorders, since a test machine has no
// display to make windows on, and debug texts are collected as the debugger sees them.
//
// For [DIRECT3D] Library the host fills a folder chain\ beside itself with a second copy of the
// double (as d3d9.dll), a library without Direct3DCreate9 and a copy of the proxy.
//
// With --missing-system-library the double refuses to load, and with
// --system-library-without-create the proxy's look-up of the double's Direct3DCreate9 finds
// nothing; each run checks that the proxy ends the process with exit code 0 after its debug text.
#define INITGUID
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "d3d9_double.h"
#include "double_install.h"
#include "game_image.h"
#include "one_zero_code.h"
#include "proxy_testing.h"

namespace {

using namespace d3d9double;
using testground::HostFolder;

constexpr char kTextInit[] = "PROXYDLL: InitInstance called.\r\n";
constexpr char kTextExit[] = "PROXYDLL: ExitInstance called.\r\n";
constexpr char kTextNoLibrary[] = "PROXYDLL: Original d3d9.dll not loaded ERROR ****\r\n";
constexpr char kTextNoCreate[] =
    "PROXYDLL: Pointer to original D3DCreate9 function not received ERROR ****\r\n";
constexpr char kGameCaption[] = "GTA: San Andreas";
constexpr uint32_t kBuildByteAddress = 0x156DDE9;

const HWND kGameWindow = reinterpret_cast<HWND>(0x00C0FFE0);    // what FindWindowA finds
const HWND kDeviceWindow = reinterpret_cast<HWND>(0x00DE71C0);  // the parameters' device window
const HWND kFocusWindow = reinterpret_cast<HWND>(0x00F0C050);

// ---- what the system saw ----

std::vector<std::string> debugTexts;

LONG CALLBACK CollectDebugText(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2)
    debugTexts.emplace_back(reinterpret_cast<const char*>(record->ExceptionInformation[1]));
  return EXCEPTION_CONTINUE_SEARCH;
}

struct WindowCall {
  std::string function;
  HWND window;
  std::vector<intptr_t> args;
  std::string text = {};  // the caption searched for or given
};
std::vector<WindowCall> windowCalls;

HWND WINAPI RecordFindWindowA(LPCSTR className, LPCSTR caption) {
  windowCalls.push_back({"FindWindowA", nullptr,
                         {reinterpret_cast<intptr_t>(className), caption ? 1 : 0},
                         caption ? caption : ""});
  bool game = className == nullptr && caption != nullptr && std::strcmp(caption, kGameCaption) == 0;
  return game ? kGameWindow : nullptr;
}

int WINAPI RecordMessageBoxA(HWND window, LPCSTR text, LPCSTR caption, UINT) {
  windowCalls.push_back({"MessageBoxA", window, {}, std::string(caption ? caption : "") + ": " + (text ? text : "")});
  return IDOK;
}

LONG WINAPI RecordSetWindowLongA(HWND window, int index, LONG value) {
  windowCalls.push_back({"SetWindowLongA", window, {index, value}});
  return 0;
}

BOOL WINAPI RecordSetWindowPos(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags) {
  windowCalls.push_back(
      {"SetWindowPos", window, {reinterpret_cast<intptr_t>(after), x, y, cx, cy, intptr_t(flags)}});
  return TRUE;
}

BOOL WINAPI RecordSetWindowTextA(HWND window, LPCSTR text) {
  windowCalls.push_back({"SetWindowTextA", window, {text ? 1 : 0}, text ? text : ""});
  return TRUE;
}


// The code of CreateFileA and LoadLibraryA as the process began. A successful Reset detours both
// into the proxy, which stays so for the life of a game process; this host frees the proxy after
// every test, and so puts the code back first.
struct SystemEntry {
  uint8_t* code;       // five bytes before the entry (a hot-patched entry jumps back there)
  uint8_t bytes[21];   // and the entry's first 16
};
SystemEntry systemEntries[2];

// Where the jumps at a function's entry lead.
uint8_t* FollowJumps(uint8_t* p) {
  for (int i = 0; i < 8; ++i) {
    if (p[0] == 0xE9) {
      int32_t d;
      std::memcpy(&d, p + 1, 4);
      p += 5 + d;
    } else if (p[0] == 0xEB) {
      p += 2 + static_cast<int8_t>(p[1]);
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

void KeepSystemEntries() {
  const char* names[] = {"CreateFileA", "LoadLibraryA"};
  for (int i = 0; i < 2; ++i) {
    systemEntries[i].code = FollowJumps(reinterpret_cast<uint8_t*>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), names[i])))) - 5;
    std::memcpy(systemEntries[i].bytes, systemEntries[i].code, sizeof systemEntries[i].bytes);
  }
}

void RestoreSystemEntries() {
  for (SystemEntry& e : systemEntries) {
    if (e.code == nullptr || std::memcmp(e.code, e.bytes, sizeof e.bytes) == 0) continue;
    DWORD old;
    VirtualProtect(e.code, sizeof e.bytes, PAGE_EXECUTE_READWRITE, &old);
    std::memcpy(e.code, e.bytes, sizeof e.bytes);
    VirtualProtect(e.code, sizeof e.bytes, old, &old);
    FlushInstructionCache(GetCurrentProcess(), e.code, sizeof e.bytes);
  }
}

// ---- files ----

D3DPRESENT_PARAMETERS GameParams() {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 800;
  pp.BackBufferHeight = 600;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.MultiSampleType = D3DMULTISAMPLE_NONE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = kDeviceWindow;
  pp.Windowed = FALSE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  pp.FullScreen_RefreshRateInHz = 60;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  return pp;
}

bool Same(const D3DPRESENT_PARAMETERS& a, const D3DPRESENT_PARAMETERS& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// ---- calling any method through the vtable with arguments made from its own signature ----

constexpr uint32_t kScratchSlot = 64;  // room for the largest structure a method reads
alignas(16) uint8_t scratch[kScratchSlot * kMaxArgs];

// Argument k of a method: pointers and references point into the scratch area (each its own
// slot), numbers are distinct per method and position, floats are ordinary values.
template <class T>
T MakeArg(uint32_t slot, uint32_t k) {
  using V = std::remove_cv_t<std::remove_reference_t<T>>;
  if constexpr (std::is_reference_v<T>) {
    return *reinterpret_cast<V*>(scratch + kScratchSlot * k);
  } else if constexpr (std::is_pointer_v<V>) {
    return reinterpret_cast<V>(scratch + kScratchSlot * k);
  } else if constexpr (std::is_floating_point_v<V>) {
    return static_cast<V>(100.5f + slot * 16 + k);
  } else {
    return static_cast<V>(0x1000 + slot * 16 + k);
  }
}

struct Outcome {
  std::vector<uint32_t> args;  // as passed by the test
  bool hasResult = false;
  uint32_t result = 0;         // as returned to the test
};

template <class Pmf>
struct Invoker;

template <class R, class C, class... A>
struct Invoker<R (__stdcall C::*)(A...)> {
  using Pmf = R (__stdcall C::*)(A...);
  static constexpr size_t kArity = sizeof...(A);
  template <size_t... I>
  static Outcome Run(Pmf pmf, void* object, std::index_sequence<I...>) {
    uint32_t slot = SlotOf(pmf);
    Outcome outcome;
    outcome.args = {Bits<A>(MakeArg<A>(slot, I))...};
    C* target = static_cast<C*>(object);
    if constexpr (std::is_void_v<R>) {
      (target->*pmf)(MakeArg<A>(slot, I)...);
    } else {
      R result = (target->*pmf)(MakeArg<A>(slot, I)...);
      outcome.hasResult = true;
      outcome.result = Bits<R>(result);
    }
    return outcome;
  }
};

template <class Pmf>
Outcome Invoke(Pmf pmf, void* object) {
  std::memset(scratch, 0, sizeof(scratch));
  return Invoker<Pmf>::Run(pmf, object, std::make_index_sequence<Invoker<Pmf>::kArity>{});
}

struct Row {
  const char* name;
  uint32_t slot;
  Outcome (*run)(void* object);
};

#define D3D9_ROW(name) \
  Row{#name, SlotOf(&IDirect3D9::name), [](void* o) { return Invoke(&IDirect3D9::name, o); }},
#define DEVICE_ROW(name)                           \
  Row{#name, SlotOf(&IDirect3DDevice9::name),      \
      [](void* o) { return Invoke(&IDirect3DDevice9::name, o); }},

const std::vector<Row> kD3D9Rows = {D3D9_METHOD_NAMES(D3D9_ROW)};
const std::vector<Row> kDeviceRows = {D3D9_DEVICE_METHOD_NAMES(DEVICE_ROW)};

// ---- the proxy, loaded afresh for every test ----

struct ProxyBuild {
  const char* file;
  bool testing;  // has the access export
};
void PrintTo(const ProxyBuild& build, std::ostream* out) { *out << build.file; }
const ProxyBuild kRealBuild = {"d3d9.dll", false};
const ProxyBuild kTestingBuild = {"d3d9_testing.dll", true};

using CreateFunction = IDirect3D9*(WINAPI*)(UINT);

class ProxyFixture : public ::testing::Test {
 protected:
  void Load(const ProxyBuild& build) {
    debugTexts.clear();
    windowCalls.clear();
    ASSERT_EQ(GetModuleHandleA(SystemDoublePath().c_str()), nullptr) << "a test before left it loaded";
    std::string path = HostFolder() + "\\" + build.file;
    module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr) << path << " error " << GetLastError();
    create = reinterpret_cast<CreateFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "Direct3DCreate9")));
    ASSERT_NE(create, nullptr);
    if (build.testing) {
      auto get = reinterpret_cast<ProxyTestAccessFunction>(
          reinterpret_cast<void*>(GetProcAddress(module, kProxyTestAccessExport)));
      ASSERT_NE(get, nullptr);
      access = get();
      access->forget();
    }
  }

  void TearDown() override {
    Unload();
    // Every test releases what it made, so freeing the proxy also frees the system library: it
    // was loaded once, however many objects were made.
    EXPECT_EQ(GetModuleHandleA(SystemDoublePath().c_str()), nullptr);
  }

  void Unload() {
    RestoreSystemEntries();
    if (module != nullptr) FreeLibrary(module);
    module = nullptr;
  }

  IDirect3D9* Create() {
    IDirect3D9* d3d9 = create(D3D_SDK_VERSION);
    EXPECT_NE(d3d9, nullptr);
    return d3d9;
  }

  IDirect3DDevice9* CreateDevice(IDirect3D9* d3d9, D3DPRESENT_PARAMETERS* pp) {
    IDirect3DDevice9* device = nullptr;
    HRESULT hr = d3d9->CreateDevice(0, D3DDEVTYPE_HAL, kFocusWindow,
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING, pp, &device);
    EXPECT_GE(hr, 0);
    EXPECT_NE(device, nullptr);
    return device;
  }

  const CallRecord& LastCall() { return Double()->calls[Double()->callCount - 1]; }

  HMODULE module = nullptr;
  CreateFunction create = nullptr;
  const ProxyTestAccess* access = nullptr;
};

class EveryBuild : public ProxyFixture, public ::testing::WithParamInterface<ProxyBuild> {
 protected:
  void SetUp() override { Load(GetParam()); }
};

class TestingBuild : public ProxyFixture {
 protected:
  void SetUp() override { Load(kTestingBuild); }
};

// Checks that one row's call reached the system object's same method with the same arguments,
// once, and that its result came back unchanged.
void ExpectForwarded(const Row& row, uint32_t iface, const void* system, void* wrapper) {
  SCOPED_TRACE(row.name);
  State* state = Double();
  uint32_t before = state->callCount;
  Outcome outcome = row.run(wrapper);
  ASSERT_EQ(state->callCount, before + 1) << "calls reaching the system object";
  const CallRecord& call = state->calls[before];
  EXPECT_EQ(call.iface, iface);
  EXPECT_EQ(call.slot, row.slot) << "forwarded to another method";
  EXPECT_EQ(call.self, system);
  std::vector<uint32_t> received(call.args, call.args + call.argCount);
  EXPECT_EQ(received, outcome.args);
  if (outcome.hasResult) {
    EXPECT_EQ(outcome.result, call.result);
  }
}

TEST(MethodTables, NameEveryMethodOfBothInterfacesOnce) {
  for (auto [rows, slots] : {std::pair{&kD3D9Rows, kD3D9Slots}, std::pair{&kDeviceRows, kDeviceSlots}}) {
    std::vector<int> seen(slots, 0);
    for (const Row& row : *rows) {
      ASSERT_LT(row.slot, slots) << row.name;
      ++seen[row.slot];
    }
    EXPECT_EQ(seen, std::vector<int>(slots, 1));
  }
}

TEST_P(EveryBuild, StartsUpAndDetachesWithItsDebugTexts) {
  EXPECT_EQ(debugTexts, std::vector<std::string>{kTextInit});
  // The game window is looked up once, by caption alone.
  ASSERT_EQ(windowCalls.size(), 1u);
  EXPECT_EQ(windowCalls[0].function, "FindWindowA");
  EXPECT_EQ(windowCalls[0].args, (std::vector<intptr_t>{0, 1}));
  if (access != nullptr) {
    EXPECT_EQ(*access->gameWindow, kGameWindow);
  }
  // The system library waits for the first Direct3DCreate9.
  EXPECT_EQ(Double(), nullptr);
  Unload();
  EXPECT_EQ(debugTexts, (std::vector<std::string>{kTextInit, kTextExit}));
}

TEST_P(EveryBuild, SecondCreateMakesSecondWrapperWithoutLoadingTheLibraryAgain) {
  IDirect3D9* first = Create();
  State* state = Double();
  ASSERT_NE(state, nullptr);
  IDirect3D9* firstSystem = state->lastD3D9;
  IDirect3D9* second = Create();
  EXPECT_NE(first, second);
  EXPECT_NE(first, firstSystem);
  EXPECT_NE(second, state->lastD3D9);
  EXPECT_EQ(state->creates, 2);
  EXPECT_EQ(state->lastSdkVersion, UINT(D3D_SDK_VERSION));
  EXPECT_EQ(state->attaches, 1);
  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(second->Release(), 0u);
  EXPECT_EQ(state->liveObjects, 0);
  // TearDown sees the library gone with the proxy: one load, one free.
}

TEST_P(EveryBuild, NoSystemObjectGivesNull) {
  EXPECT_EQ(create(D3D_SDK_VERSION + 1), nullptr);
  EXPECT_EQ(Double()->lastSdkVersion, UINT(D3D_SDK_VERSION + 1));
  EXPECT_EQ(Double()->liveObjects, 0);
}

TEST_P(EveryBuild, ForwardsEveryMethodOfBothInterfaces) {
  IDirect3D9* d3d9 = Create();
  IDirect3D9* systemD3D9 = Double()->lastD3D9;
  for (const Row& row : kD3D9Rows) {
    ExpectForwarded(row, kD3D9, systemD3D9, d3d9);
    if (row.slot == SlotOf(&IDirect3D9::CreateDevice)) {
      // The device delivered in the out slot was replaced by a wrapper, to be released again.
      auto* made = *reinterpret_cast<IDirect3DDevice9**>(scratch + kScratchSlot * 5);
      ASSERT_NE(made, nullptr);
      EXPECT_NE(made, Double()->lastDevice);
      EXPECT_EQ(made->Release(), 0u);
    }
  }

  D3DPRESENT_PARAMETERS pp = GameParams();
  IDirect3DDevice9* device = CreateDevice(d3d9, &pp);
  IDirect3DDevice9* systemDevice = Double()->lastDevice;
  for (const Row& row : kDeviceRows) {
    ExpectForwarded(row, kDevice, systemDevice, device);
    if (row.slot == SlotOf(&IDirect3DDevice9::GetDirect3D)) {
      auto* got = *reinterpret_cast<IDirect3D9**>(scratch);
      EXPECT_EQ(got, systemD3D9) << "GetDirect3D hands out the system object";
      EXPECT_NE(got, d3d9);
      got->Release();
    }
  }
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(d3d9->Release(), 0u);
  EXPECT_EQ(Double()->liveObjects, 0);
}

TEST_P(EveryBuild, AddRefAndReleaseCountOnTheSystemObject) {
  IDirect3D9* d3d9 = Create();
  IDirect3D9* systemD3D9 = Double()->lastD3D9;
  D3DPRESENT_PARAMETERS pp = GameParams();
  IDirect3DDevice9* device = CreateDevice(d3d9, &pp);
  IDirect3DDevice9* systemDevice = Double()->lastDevice;

  EXPECT_EQ(device->AddRef(), 2u);
  EXPECT_EQ(device->Release(), 1u);
  if (access) {
    EXPECT_FALSE(access->wasDeleted(device));
  }
  EXPECT_EQ(device->Release(), 0u);  // the device also held a reference on the system object
  if (access) {
    EXPECT_TRUE(access->wasDeleted(device));
  }
  EXPECT_FALSE(access && access->wasDeleted(systemDevice));

  EXPECT_EQ(d3d9->AddRef(), 2u);
  EXPECT_EQ(d3d9->Release(), 1u);
  if (access) {
    EXPECT_FALSE(access->wasDeleted(d3d9));
  }
  EXPECT_EQ(d3d9->Release(), 0u);
  if (access) {
    EXPECT_TRUE(access->wasDeleted(d3d9));
  }
  EXPECT_FALSE(access && access->wasDeleted(systemD3D9));
  EXPECT_EQ(Double()->liveObjects, 0);
}

TEST_P(EveryBuild, QueryInterfaceHandsOutTheWrapperOrNull) {
  IDirect3D9* d3d9 = Create();
  D3DPRESENT_PARAMETERS pp = GameParams();
  IDirect3DDevice9* device = CreateDevice(d3d9, &pp);
  const GUID kUnknownInterface = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
  struct Case {
    IUnknown* wrapper;
    const IID* iid;
    HRESULT expected;
    ULONG countAfterRelease;  // the device holds a reference on its IDirect3D9
  };
  const Case cases[] = {
      {d3d9, &IID_IUnknown, S_OK, 2},
      {d3d9, &IID_IDirect3D9, S_OK, 2},
      {d3d9, &IID_IDirect3DDevice9, E_NOINTERFACE, 2},
      {d3d9, &kUnknownInterface, E_NOINTERFACE, 2},
      {device, &IID_IUnknown, S_OK, 1},
      {device, &IID_IDirect3DDevice9, S_OK, 1},
      {device, &IID_IDirect3D9, E_NOINTERFACE, 1},
      {device, &kUnknownInterface, E_NOINTERFACE, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    void* out = reinterpret_cast<void*>(0xDEADBEEF);  // the system leaves it alone on failure
    EXPECT_EQ(c.wrapper->QueryInterface(*c.iid, &out), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(out, c.wrapper);
      EXPECT_EQ(LastCall().result, uint32_t(S_OK));
      // The reference was counted on the system object.
      EXPECT_EQ(c.wrapper->Release(), c.countAfterRelease);
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(d3d9->Release(), 0u);
}

TEST_P(EveryBuild, FailedCreateDeviceGivesTheResultAndNull) {
  IDirect3D9* d3d9 = Create();
  Double()->createDeviceFailure = D3DERR_NOTAVAILABLE;
  D3DPRESENT_PARAMETERS pp = GameParams();
  IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(0x1234);
  EXPECT_EQ(d3d9->CreateDevice(0, D3DDEVTYPE_HAL, kFocusWindow, 0, &pp, &device),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(device, nullptr);
  EXPECT_TRUE(Same(pp, GameParams()));
  EXPECT_EQ(d3d9->Release(), 0u);
}

TEST_P(EveryBuild, WithoutWindowedModeNothingChangesAndNoWindowIsTouched) {
  if (access) {
    ASSERT_EQ(*access->windowedFlag, 0);
  }
  windowCalls.clear();
  IDirect3D9* d3d9 = Create();
  D3DPRESENT_PARAMETERS pp = GameParams();
  IDirect3DDevice9* device = CreateDevice(d3d9, &pp);
  EXPECT_TRUE(Same(pp, GameParams()));
  EXPECT_TRUE(Same(LastCall().params, GameParams()));
  HRESULT reset = device->Reset(&pp);
  EXPECT_EQ(reset, HRESULT(LastCall().result));
  EXPECT_TRUE(Same(LastCall().params, GameParams()));
  EXPECT_TRUE(Same(pp, GameParams()));
  EXPECT_TRUE(windowCalls.empty());
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(d3d9->Release(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Proxy, EveryBuild, ::testing::Values(kRealBuild, kTestingBuild),
                         [](const ::testing::TestParamInfo<ProxyBuild>& info) {
                           return std::string(info.param.testing ? "Testing" : "Real");
                         });

TEST_F(TestingBuild, DllMainReturnsTrueForEveryReason) {
  debugTexts.clear();
  HINSTANCE self = module;
  EXPECT_TRUE(access->dllMain(self, DLL_THREAD_ATTACH, nullptr));
  EXPECT_TRUE(access->dllMain(self, DLL_THREAD_DETACH, nullptr));
  EXPECT_TRUE(debugTexts.empty());
  EXPECT_TRUE(access->dllMain(self, DLL_PROCESS_DETACH, nullptr));
  EXPECT_TRUE(access->dllMain(self, DLL_PROCESS_ATTACH, nullptr));
  EXPECT_EQ(debugTexts, (std::vector<std::string>{kTextExit, kTextInit}));
}

TEST_F(TestingBuild, ResetInstallsHooksAfterEverySuccessOnlyAndPresentRunsPlacements) {
  IDirect3D9* d3d9 = Create();
  D3DPRESENT_PARAMETERS pp = GameParams();
  IDirect3DDevice9* device = CreateDevice(d3d9, &pp);
  EXPECT_EQ(*access->installHooksCalls, 0);
  Double()->resetFailure = D3DERR_DEVICELOST;
  EXPECT_EQ(device->Reset(&pp), D3DERR_DEVICELOST);
  EXPECT_EQ(*access->installHooksCalls, 0);
  Double()->resetFailure = 0;
  EXPECT_GE(device->Reset(&pp), 0);
  EXPECT_EQ(*access->installHooksCalls, 1);
  EXPECT_GE(device->Reset(&pp), 0);
  EXPECT_EQ(*access->installHooksCalls, 2);

  EXPECT_EQ(*access->extraPlacementsCalls, 0);
  uint32_t before = Double()->callCount;
  HRESULT presented = device->Present(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(presented, HRESULT(LastCall().result));
  EXPECT_EQ(*access->extraPlacementsCalls, 1);
  EXPECT_EQ(Double()->callCount, before + 1);
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(d3d9->Release(), 0u);
}

TEST_F(TestingBuild, CreateDeviceInWindowedModeMarksTheParametersAfterTheCall) {
  *access->windowedFlag = 1;
  IDirect3D9* d3d9 = Create();
  D3DPRESENT_PARAMETERS pp = GameParams();
  IDirect3DDevice9* device = CreateDevice(d3d9, &pp);
  EXPECT_TRUE(Same(LastCall().params, GameParams())) << "created as the game asked";
  D3DPRESENT_PARAMETERS expected = GameParams();
  expected.Windowed = TRUE;
  expected.FullScreen_RefreshRateInHz = 0;
  EXPECT_TRUE(Same(pp, expected));
  EXPECT_EQ(*access->windowedFlag, 1);
  EXPECT_EQ(windowCalls.size(), 1u) << "only the look-up at start-up";
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(d3d9->Release(), 0u);
}

// The first Reset that finds the flag set switches to windowed mode, failed or not; the next one
// changes nothing. Hooks follow only the successful Resets.
TEST_F(TestingBuild, FirstResetSwitchesToWindowedModeOnce) {
  for (HRESULT firstResult : {HRESULT(0), D3DERR_DEVICELOST}) {
    SCOPED_TRACE(testing::Message() << "first Reset result " << std::hex << firstResult);
    IDirect3D9* d3d9 = Create();
    D3DPRESENT_PARAMETERS pp = GameParams();
    IDirect3DDevice9* device = CreateDevice(d3d9, &pp);
    *access->windowedFlag = 1;
    pp = GameParams();
    windowCalls.clear();
    LONG hooks = *access->installHooksCalls;

    Double()->resetFailure = firstResult;
    HRESULT hr = device->Reset(&pp);
    if (firstResult != 0) {
      EXPECT_EQ(hr, firstResult);
    }
    EXPECT_EQ(*access->installHooksCalls, hooks + (firstResult == 0 ? 1 : 0));
    EXPECT_TRUE(Same(LastCall().params, GameParams())) << "the system saw the game's values";
    D3DPRESENT_PARAMETERS expected = GameParams();
    expected.Windowed = TRUE;
    expected.Flags = 0;
    expected.FullScreen_RefreshRateInHz = 0;
    expected.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
    expected.BackBufferFormat = D3DFMT_UNKNOWN;
    EXPECT_TRUE(Same(pp, expected));
    ASSERT_EQ(windowCalls.size(), 2u);
    EXPECT_EQ(windowCalls[0].function, "SetWindowLongA");
    EXPECT_EQ(windowCalls[0].window, kDeviceWindow);
    EXPECT_EQ(windowCalls[0].args, (std::vector<intptr_t>{GWL_STYLE, 0xCF0000}));
    EXPECT_EQ(windowCalls[1].function, "SetWindowPos");
    EXPECT_EQ(windowCalls[1].window, kGameWindow);
    EXPECT_EQ(windowCalls[1].args,
              (std::vector<intptr_t>{-2, 100, 100, 800, 600, SWP_FRAMECHANGED | SWP_SHOWWINDOW}));
    EXPECT_EQ(*access->windowedFlag, 0);

    Double()->resetFailure = 0;
    pp = GameParams();
    windowCalls.clear();
    EXPECT_GE(device->Reset(&pp), 0);
    EXPECT_TRUE(Same(pp, GameParams()));
    EXPECT_TRUE(windowCalls.empty());
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(d3d9->Release(), 0u);
  }
}

// ---- settings of brevanth.ini that reach the window and the wrappers ----

// The real build, loaded with a brevanth.ini beside it.
class WithSettings : public ProxyFixture {
 protected:
  void Start(const char* ini, const ProxyBuild& build = kRealBuild) {
    FILE* out = std::fopen(IniPath().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs(ini, out);
    std::fclose(out);
    Load(build);
  }
  void TearDown() override {
    ProxyFixture::TearDown();
    DeleteFileA(IniPath().c_str());
  }
  static std::string IniPath() { return HostFolder() + "\\brevanth.ini"; }
};

// "Window Name" looks the window up again by its caption alone and gives it the text as written.
TEST_F(WithSettings, WindowNameRenamesTheWindowCaptionedGtaSanAndreas) {
  Start("[MISC]\r\nWindow Name=San Andreas (modded)\r\n");
  ASSERT_EQ(windowCalls.size(), 3u);
  EXPECT_EQ(windowCalls[0].function, "FindWindowA");  // GameWindow, at the start
  EXPECT_EQ(windowCalls[1].function, "FindWindowA");
  EXPECT_EQ(windowCalls[1].args, (std::vector<intptr_t>{0, 1}));
  EXPECT_EQ(windowCalls[1].text, kGameCaption);
  EXPECT_EQ(windowCalls[2].function, "SetWindowTextA");
  EXPECT_EQ(windowCalls[2].window, kGameWindow);
  EXPECT_EQ(windowCalls[2].text, "San Andreas (modded)");
}

// "Windowed=1" sets WindowedFlag: CreateDevice marks the parameters, and the first Reset switches
// the game window to windowed mode. Any other number leaves the game full screen.
TEST_F(WithSettings, WindowedSettingReachesCreateDeviceAndTheFirstReset) {
  for (const char* value : {"1", "2"}) {
    SCOPED_TRACE(value);
    const bool windowed = std::strcmp(value, "1") == 0;
    Start((std::string("[MISC]\r\nWindowed=") + value + "\r\n").c_str());
    windowCalls.clear();
    IDirect3D9* d3d9 = Create();
    D3DPRESENT_PARAMETERS pp = GameParams();
    IDirect3DDevice9* device = CreateDevice(d3d9, &pp);
    EXPECT_EQ(pp.Windowed, windowed ? TRUE : FALSE);
    pp = GameParams();
    EXPECT_GE(device->Reset(&pp), 0);
    EXPECT_TRUE(Same(LastCall().params, GameParams()));
    EXPECT_EQ(pp.Windowed, windowed ? TRUE : FALSE);
    ASSERT_EQ(windowCalls.size(), windowed ? 2u : 0u);
    if (windowed) {
      EXPECT_EQ(windowCalls[0].function, "SetWindowLongA");
      EXPECT_EQ(windowCalls[0].window, kDeviceWindow);
      EXPECT_EQ(windowCalls[1].function, "SetWindowPos");
      EXPECT_EQ(windowCalls[1].window, kGameWindow);
    }
    // The next Reset leaves the parameters alone.
    windowCalls.clear();
    pp = GameParams();
    EXPECT_GE(device->Reset(&pp), 0);
    EXPECT_TRUE(Same(pp, GameParams()));
    EXPECT_TRUE(windowCalls.empty());
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(d3d9->Release(), 0u);
    Unload();
    EXPECT_EQ(GetModuleHandleA(SystemDoublePath().c_str()), nullptr);
  }
}

// An executable that is not 1.0 (one push opcode of 1.0's code differs): the settings change
// neither the game nor its window, but Direct3D is still passed on and a Reset still puts the
// hooks in.
TEST_F(WithSettings, AnExecutableThatIsNotOneZeroKeepsOnlyTheWrappersAndHooks) {
  const uint32_t site = patchtest::OneZeroPushSites().back().address;
  const uint8_t opcode = *testground::At(site);
  *testground::At(site) = 0x90;
  Start("[MISC]\r\nWindowed=1\r\nWindow Name=Renamed\r\n");
  *testground::At(site) = opcode;
  ASSERT_EQ(windowCalls.size(), 2u);
  EXPECT_EQ(windowCalls[0].function, "FindWindowA");  // GameWindow, at the start
  EXPECT_EQ(windowCalls[1].function, "MessageBoxA");
  EXPECT_EQ(windowCalls[1].text.rfind("Ridgemark: ", 0), 0u) << windowCalls[1].text;
  windowCalls.clear();
  IDirect3D9* d3d9 = Create();
  D3DPRESENT_PARAMETERS pp = GameParams();
  IDirect3DDevice9* device = CreateDevice(d3d9, &pp);
  EXPECT_TRUE(Same(pp, GameParams())) << "not windowed";
  EXPECT_GE(device->Reset(&pp), 0);
  EXPECT_TRUE(Same(LastCall().params, GameParams()));
  EXPECT_TRUE(windowCalls.empty());
  bool hooked = false;
  for (const SystemEntry& e : systemEntries)
    hooked = hooked || std::memcmp(e.code, e.bytes, sizeof e.bytes) != 0;
  EXPECT_TRUE(hooked) << "the hooks went in at the Reset";
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(d3d9->Release(), 0u);
}

// ---- [DIRECT3D] Library: another d3d9.dll in front of the system's ----

// The files Library names, in a folder of the game folder: a second recording double under the
// name d3d9.dll, a library without Direct3DCreate9, and a copy of the proxy under another name.
std::string ChainFolder() { return HostFolder() + "\\chain"; }
std::string ChainedDoublePath() { return ChainFolder() + "\\d3d9.dll"; }

bool PrepareChainFolder() {
  CreateDirectoryA(ChainFolder().c_str(), nullptr);
  const std::pair<const char*, std::string> copies[] = {
      {"d3d9_double.dll", ChainedDoublePath()},
      {"other_library.dll", ChainFolder() + "\\other.dll"},
      {"d3d9.dll", ChainFolder() + "\\proxy-copy.dll"},
  };
  for (const auto& [from, to] : copies) {
    if (!CopyFileA((HostFolder() + "\\" + from).c_str(), to.c_str(), FALSE)) {
      std::fprintf(stderr, "cannot copy %s to %s (error %lu)\n", from, to.c_str(), GetLastError());
      return false;
    }
  }
  return true;
}

// The chained double's state while it is loaded; null otherwise.
State* ChainedDouble() {
  HMODULE module = GetModuleHandleA(ChainedDoublePath().c_str());
  if (module == nullptr) return nullptr;
  auto get = reinterpret_cast<StateFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, kStateExport)));
  return get ? get() : nullptr;
}

// The proxy's account of the key: "PROXYDLL: Library: "<full path>" <what>".
std::string LibraryText(const std::string& path, const char* what) {
  return "PROXYDLL: Library: \"" + path + "\" " + what + "\r\n";
}

constexpr char kUsed[] = "is used in place of the system's d3d9.dll";
constexpr char kNoFile[] = "could not be loaded (no such file), the system's d3d9.dll is used";
constexpr char kNoCreate[] = "has no Direct3DCreate9, the system's d3d9.dll is used";
constexpr char kItself[] =
    "is this proxy itself and is not loaded, the system's d3d9.dll is used";
constexpr char kCopy[] = "is a copy of this proxy (by its export table) and is not loaded, the "
                         "system's d3d9.dll is used";

class ChainLoading : public WithSettings {
 protected:
  void TearDown() override {
    WithSettings::TearDown();
    EXPECT_EQ(GetModuleHandleA(ChainedDoublePath().c_str()), nullptr);
  }

  // Creates Direct3D and a device through the proxy, calls one forwarded method of each, and
  // checks that every call reached the library in expected and nothing reached the other.
  void ExpectCallsReach(bool chained) {
    IDirect3D9* d3d9 = Create();
    ASSERT_NE(d3d9, nullptr);
    State* reached = chained ? ChainedDouble() : Double();
    State* passed = chained ? Double() : ChainedDouble();
    ASSERT_NE(reached, nullptr);
    EXPECT_EQ(passed, nullptr) << "the other library was loaded too";
    EXPECT_EQ(reached->creates, 1);
    EXPECT_EQ(reached->lastSdkVersion, UINT(D3D_SDK_VERSION));
    EXPECT_NE(d3d9, reached->lastD3D9) << "the game gets the wrapper";

    UINT adapters = d3d9->GetAdapterCount();
    const CallRecord& count = reached->calls[reached->callCount - 1];
    EXPECT_EQ(count.slot, SlotOf(&IDirect3D9::GetAdapterCount));
    EXPECT_EQ(count.self, reached->lastD3D9);
    EXPECT_EQ(adapters, count.result);

    D3DPRESENT_PARAMETERS pp = GameParams();
    IDirect3DDevice9* device = CreateDevice(d3d9, &pp);
    ASSERT_NE(device, nullptr);
    EXPECT_NE(device, reached->lastDevice);
    HRESULT scene = device->BeginScene();
    const CallRecord& begin = reached->calls[reached->callCount - 1];
    EXPECT_EQ(begin.slot, SlotOf(&IDirect3DDevice9::BeginScene));
    EXPECT_EQ(begin.self, reached->lastDevice);
    EXPECT_EQ(uint32_t(scene), begin.result);
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(d3d9->Release(), 0u);
    EXPECT_EQ(reached->liveObjects, 0);
  }

  // The debug texts that name the key Library.
  static std::vector<std::string> LibraryTexts() {
    std::vector<std::string> texts;
    for (const std::string& t : debugTexts)
      if (t.rfind("PROXYDLL: Library", 0) == 0) texts.push_back(t);
    return texts;
  }
};

TEST_F(ChainLoading, CallsReachTheLibraryNamedInsteadOfTheSystems) {
  Start("[DIRECT3D]\r\nLibrary=chain\\d3d9.dll\r\n");
  EXPECT_EQ(ChainedDouble(), nullptr) << "loaded only at the first Direct3DCreate9";
  ExpectCallsReach(true);
  EXPECT_EQ(LibraryTexts(), std::vector<std::string>{LibraryText(ChainedDoublePath(), kUsed)});
  EXPECT_EQ(ChainedDouble()->attaches, 1);
  Unload();  // and TearDown sees the chained double gone with the proxy
}

// A library that cannot serve, or that is the proxy under any name, gives way to the system's;
// the proxy says which and why, once, and leaves nothing of it loaded.
TEST_F(ChainLoading, FallsBackToTheSystemLibraryAndSaysWhy) {
  const std::string host = HostFolder();
  const std::string chain = ChainFolder();
  struct Case {
    std::string library;  // as written in brevanth.ini
    std::string path;     // the full path the proxy names
    const char* what;
  };
  const Case cases[] = {
      {"chain\\missing.dll", chain + "\\missing.dll", kNoFile},
      {"chain\\other.dll", chain + "\\other.dll", kNoCreate},
      {"d3d9.dll", host + "\\d3d9.dll", kItself},
      {"D3D9.DLL", host + "\\D3D9.DLL", kItself},
      {".\\chain\\..\\d3d9.dll", host + "\\d3d9.dll", kItself},
      {"chain/../d3d9.dll", host + "\\d3d9.dll", kItself},
      {host + "\\d3d9.dll", host + "\\d3d9.dll", kItself},
      {"chain\\proxy-copy.dll", chain + "\\proxy-copy.dll", kCopy},
      {"CHAIN\\Proxy-Copy.DLL", host + "\\CHAIN\\Proxy-Copy.DLL", kCopy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    Start(("[DIRECT3D]\r\nLibrary=" + c.library + "\r\n").c_str());
    ExpectCallsReach(false);
    EXPECT_EQ(LibraryTexts(), std::vector<std::string>{LibraryText(c.path, c.what)});
    // Nothing of a refused file ran: the proxy started once.
    EXPECT_EQ(std::count(debugTexts.begin(), debugTexts.end(), std::string(kTextInit)), 1);
    EXPECT_EQ(GetModuleHandleA((chain + "\\other.dll").c_str()), nullptr);
    EXPECT_EQ(GetModuleHandleA((chain + "\\proxy-copy.dll").c_str()), nullptr);
    Unload();
    EXPECT_EQ(GetModuleHandleA(SystemDoublePath().c_str()), nullptr);
  }
}

// Without the key, or with empty text, nothing is said and the system's library serves.
TEST_F(ChainLoading, WithoutTheKeyTheSystemLibraryServesSilently) {
  for (const char* ini : {"[DIRECT3D]\r\nLibrary=\r\n", "[DIRECT3D]\r\n", ""}) {
    SCOPED_TRACE(ini);
    Start(ini);
    ExpectCallsReach(false);
    EXPECT_TRUE(LibraryTexts().empty());
    Unload();
  }
}

// The same file under a name no path comparison can see through (a second link to it): the
// system hands back the proxy's own module, which the proxy then lets go again.
TEST_F(ChainLoading, RefusesItsOwnModuleReachedThroughALink) {
  const std::string link = ChainFolder() + "\\testing-link.dll";
  DeleteFileA(link.c_str());
  ASSERT_TRUE(CreateHardLinkA(link.c_str(), (HostFolder() + "\\d3d9_testing.dll").c_str(), nullptr))
      << "error " << GetLastError();
  Start("[DIRECT3D]\r\nLibrary=chain\\testing-link.dll\r\n", kTestingBuild);
  ExpectCallsReach(false);
  EXPECT_EQ(LibraryTexts(), std::vector<std::string>{LibraryText(link, kItself)});
  Unload();
  EXPECT_EQ(GetModuleHandleA(link.c_str()), nullptr);
  EXPECT_EQ(GetModuleHandleA((HostFolder() + "\\d3d9_testing.dll").c_str()), nullptr)
      << "the link left the proxy loaded";
  DeleteFileA(link.c_str());
}

// ---- the runs that end the process: no system library, or one without Direct3DCreate9 ----

const char* expectedExitText = kTextNoLibrary;

// A debug text on one line, its line end shown as \r\n.
std::string Shown(const std::string& text) {
  std::string shown = "\"";
  for (char c : text) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else {
      shown += c;
    }
  }
  return shown + "\"";
}

void WINAPI RecordExitProcess(UINT code) {
  bool textFirst = !debugTexts.empty() && debugTexts.back() == expectedExitText;
  bool ok = code == 0 && textFirst;
  std::string last = debugTexts.empty() ? "(none)" : Shown(debugTexts.back());
  std::printf("%s: ExitProcess(%u) after the debug text %s, expected %s\n", ok ? "PASS" : "FAIL",
              code, last.c_str(), Shown(expectedExitText).c_str());
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), ok ? 0 : 1);
}

using LookUpFunction = FARPROC(WINAPI*)(HMODULE, LPCSTR);
LookUpFunction systemLookUp = nullptr;

// Stands in for GetProcAddress in the proxy's import table: the system library's Direct3DCreate9
// is not found, every other name is.
FARPROC WINAPI LookUpWithoutCreate(HMODULE module, LPCSTR name) {
  bool byName = (reinterpret_cast<uintptr_t>(name) >> 16) != 0;
  if (byName && std::strcmp(name, "Direct3DCreate9") == 0) return nullptr;
  return systemLookUp(module, name);
}

// Points every entry of a module's import address table that holds function at replacement.
bool ReplaceImport(HMODULE module, void* function, void* replacement) {
  auto* base = reinterpret_cast<uint8_t*>(module);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return false;
  bool replaced = false;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       d->Name != 0; ++d) {
    for (auto* t = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk); t->u1.Function != 0;
         ++t) {
      if (t->u1.Function != reinterpret_cast<uintptr_t>(function)) continue;
      DWORD old;
      if (!VirtualProtect(&t->u1.Function, sizeof(t->u1.Function), PAGE_READWRITE, &old))
        return false;
      t->u1.Function = static_cast<DWORD>(reinterpret_cast<uintptr_t>(replacement));
      VirtualProtect(&t->u1.Function, sizeof(t->u1.Function), old, &old);
      replaced = true;
    }
  }
  return replaced;
}

int RunWithoutSystemCreate(bool libraryMissing) {
  if (libraryMissing) {
    SetEnvironmentVariableA(kRefuseVariable, "1");
  } else {
    expectedExitText = kTextNoCreate;
  }
  if (!testground::RedirectSystemFunction("kernel32.dll", "ExitProcess", reinterpret_cast<void*>(&RecordExitProcess))) {
    std::printf("FAIL: cannot redirect ExitProcess\n");
    return 1;
  }
  std::string path = HostFolder() + "\\d3d9.dll";
  HMODULE proxy = LoadLibraryA(path.c_str());
  if (proxy == nullptr) {
    std::printf("FAIL: cannot load %s\n", path.c_str());
    return 1;
  }
  if (!libraryMissing) {
    systemLookUp = reinterpret_cast<LookUpFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetProcAddress")));
    if (systemLookUp == nullptr ||
        !ReplaceImport(proxy, reinterpret_cast<void*>(systemLookUp),
                       reinterpret_cast<void*>(&LookUpWithoutCreate))) {
      std::printf("FAIL: cannot replace GetProcAddress in the proxy's imports\n");
      return 1;
    }
  }
  auto create = reinterpret_cast<CreateFunction>(
      reinterpret_cast<void*>(GetProcAddress(proxy, "Direct3DCreate9")));
  IDirect3D9* d3d9 = create ? create(D3D_SDK_VERSION) : nullptr;
  std::printf("FAIL: Direct3DCreate9 returned %p without the system's Direct3DCreate9\n",
              static_cast<void*>(d3d9));
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 1);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!testground::PrepareGameImage()) {
    std::fprintf(stderr, "cannot prepare the game image\n");
    return 1;
  }
  *testground::At(kBuildByteAddress) = 0x8B;  // the US 1.0 build
  patchtest::PlantOneZeroCode();
  if (!InstallDouble() || !PrepareChainFolder()) return 1;
  DeleteFileA((HostFolder() + "\\brevanth.ini").c_str());  // left by a run that died, if any
  AddVectoredExceptionHandler(1, CollectDebugText);
  KeepSystemEntries();
  if (!testground::RedirectSystemFunction("user32.dll", "FindWindowA", reinterpret_cast<void*>(&RecordFindWindowA)) ||
      !testground::RedirectSystemFunction("user32.dll", "SetWindowLongA", reinterpret_cast<void*>(&RecordSetWindowLongA)) ||
      !testground::RedirectSystemFunction("user32.dll", "SetWindowPos", reinterpret_cast<void*>(&RecordSetWindowPos)) ||
      !testground::RedirectSystemFunction("user32.dll", "SetWindowTextA", reinterpret_cast<void*>(&RecordSetWindowTextA)) ||
      !testground::RedirectSystemFunction("user32.dll", "MessageBoxA", reinterpret_cast<void*>(&RecordMessageBoxA))) {
    std::fprintf(stderr, "cannot redirect the window calls\n");
    return 1;
  }
  if (argc > 1 && std::strcmp(argv[1], "--missing-system-library") == 0)
    return RunWithoutSystemCreate(true);
  if (argc > 1 && std::strcmp(argv[1], "--system-library-without-create") == 0)
    return RunWithoutSystemCreate(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
