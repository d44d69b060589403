#include "lifecycle.h"

#include <d3d9.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "../crash/crash.h"
#include "../d3d9wrap/chain_load.h"
#include "../d3d9wrap/d3d9wrap.h"
#include "../limits/dynamic_limits.h"
#include "../limits/limits.h"
#include "../mods/mods_sync.h"
#include "../patch/patch.h"
#include "../patch/report.h"
#include "../pools/pools.h"
#include "check/settings_check.h"
#include "platform/platform.h"
#include "../state/game_state.h"
#include "../tweaks/tweaks.h"

HMODULE SystemD3D9Module = nullptr;
HMODULE ProxyModule = nullptr;

namespace {

constexpr char kTextInit[] = "PROXYDLL: InitInstance called.\r\n";
constexpr char kTextExit[] = "PROXYDLL: ExitInstance called.\r\n";
constexpr char kTextNoLibrary[] = "PROXYDLL: Original d3d9.dll not loaded ERROR ****\r\n";
constexpr char kTextNoCreate[] =
    "PROXYDLL: Pointer to original D3DCreate9 function not received ERROR ****\r\n";

constexpr char kSystemLibraryName[] = "\\d3d9.dll";

// Settings files larger than this are not checked.
constexpr size_t kLargestSettingsFile = 1u << 20;

constexpr char kCreateName[] = "Direct3DCreate9";

using CreateFunction = IDirect3D9*(WINAPI*)(UINT);

// What happened to the Library setting: the file in quotes, then what follows.
void ReportLibrary(const char* path, const char* what) {
  char text[kLibraryPathSize + 150];
  std::snprintf(text, sizeof(text), ": \"%s\" %s", path, what);
  Report(kLibraryKey, text);
}

bool ReadFileAt(void* file, uint32_t offset, void* buffer, uint32_t size) {
  OVERLAPPED at = {};
  at.Offset = offset;
  DWORD got = 0;
  return ReadFile(static_cast<HANDLE>(file), buffer, size, &got, &at) && got == size;
}

// Whether the file at path is a build of this proxy by its export table (read from the file
// itself, before anything of it runs). A file that cannot be opened is not.
bool FileIsProxy(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool proxy = IsProxyImage(ReadFileAt, file);
  CloseHandle(file);
  return proxy;
}

// The d3d9.dll that the key "Library" of [DIRECT3D] names, loaded and holding Direct3DCreate9;
// null when the key is empty or the file cannot serve, which is said on the debug output. The
// proxy never loads itself this way, neither the very file nor a copy or another build of it:
// its Direct3DCreate9 would call itself without end.
HMODULE LoadChainedD3D9() {
  char text[kLibraryPathSize] = {};
  if (LimitsFile[0] == '\0') return nullptr;
  PlatformReadProfileString(kDirect3DSection, kLibraryKey, text, sizeof(text), LimitsFile);
  if (text[0] == '\0') return nullptr;

  // The game folder is brevanth.ini's: LimitsFile up to its last backslash.
  char folder[kLimitsFileSize];
  std::memcpy(folder, LimitsFile, sizeof(folder));
  char* cut = std::strrchr(folder, '\\');
  if (cut != nullptr) cut[1] = '\0';
  char joined[kLibraryPathSize];
  char path[kLibraryPathSize];
  char self[kLibraryPathSize];
  DWORD length = 0;
  if (ChainLibraryPath(folder, text, joined))
    length = GetFullPathNameA(joined, sizeof(path), path, nullptr);
  if (length == 0 || length >= sizeof(path)) {
    ReportLibrary(text, "is too long a path, the system's d3d9.dll is used");
    return nullptr;
  }
  length = GetModuleFileNameA(ProxyModule, self, sizeof(self));
  if (length > 0 && length < sizeof(self) && SameFilePath(path, self)) {
    ReportLibrary(path, "is this proxy itself and is not loaded, the system's d3d9.dll is used");
    return nullptr;
  }
  if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
    ReportLibrary(path, "could not be loaded (no such file), the system's d3d9.dll is used");
    return nullptr;
  }
  if (FileIsProxy(path)) {
    ReportLibrary(path, "is a copy of this proxy (by its export table) and is not loaded, the "
                        "system's d3d9.dll is used");
    return nullptr;
  }
  HMODULE module = LoadLibraryA(path);  // the full path: no search
  if (module == nullptr) {
    ReportLibrary(path, "could not be loaded, the system's d3d9.dll is used");
    return nullptr;
  }
  // The same file under another name (a link, a short name): the system hands back this proxy.
  if (module == ProxyModule) {
    FreeLibrary(module);
    ReportLibrary(path, "is this proxy itself and is not loaded, the system's d3d9.dll is used");
    return nullptr;
  }
  if (GetProcAddress(module, kCreateName) == nullptr) {
    FreeLibrary(module);
    ReportLibrary(path, "has no Direct3DCreate9, the system's d3d9.dll is used");
    return nullptr;
  }
  ReportLibrary(path, "is used in place of the system's d3d9.dll");
  return module;
}

// The start-up steps, in the order they run, with the names the log gives them. Each section's
// keys are read and written one after another inside its step.
// changesGame: the step writes into the game, or acts on it (its window, windowed mode), and is
// left out when the executable is not 1.0.
struct StartupStep {
  void (*run)();
  const char* name;
  bool changesGame;
};
const StartupStep kStartupSteps[] = {
    // The archives first, before the game can read them: the mods folder's mods go in or come
    // out. It writes files, not the game's memory, so any release of the game gets it.
    {SyncModsFolder, "[MODS]", false},
    {ApplyDynamicLimits, "[DYNAMIC LIMITS]", true},
    {ApplyStaticLimits, "[STATIC LIMITS]", true},
    {ApplyMultipliers, "[MULTIPLIERS]", true},
    {ApplyColours, "[COLOURS]", true},
    {ApplyModels, "[MODELS]", true},
    {ApplyGraphics, "[GRAPHICS]", true},
    {ApplyPerformance, "[PERFORMANCE]", true},
    {ApplyAI, "[AI]", true},
    {ApplyHud, "[HUD]", true},
    {ApplyMisc, "[MISC]", true},
    {WriteFixedPatch, "Written at every start, whatever the settings", true},
    {LoadModuleList, "saloader.ini", false},
};

constexpr char kNotOneZeroCaption[] = "Ridgemark";

// The build byte tells US 1.0 from EU 1.0 only. Other releases (1.01, 2.0, 3.0) lay their code out
// differently, and whatever the proxy wrote at 1.0's addresses would break them: before anything
// is written, 1.0's push opcodes must be where the pool sizes are written. When one is not, the
// game is left alone, and the player is told so.
bool ExecutableIsOneZero() {
  PushSite differing{};
  if (GameHasOneZeroCode(&differing)) return true;
  const uint8_t found =
      *reinterpret_cast<const volatile uint8_t*>(static_cast<uintptr_t>(differing.address));
  char what[200];
  std::snprintf(what, sizeof(what),
                " is not version 1.0: at 0x%X (the push of \"%s\") it has the byte 0x%02X, not 0x%02X; "
                "nothing is written into the game",
                static_cast<unsigned>(differing.address), differing.key, found, differing.opcode);
  Report("gta_sa.exe", what);
  char message[400];
  std::snprintf(message, sizeof(message),
                "This game executable (gta_sa.exe) is not version 1.0 of GTA San Andreas, the only "
                "version ridgemark-proxy supports: its code differs at 0x%X.\r\n\r\n"
                "The proxy has changed nothing in the game; the game runs as it would without it.",
                static_cast<unsigned>(differing.address));
  PlatformMessageBox(message, kNotOneZeroCaption);
  return false;
}

}  // namespace

void InitInstance(HMODULE proxyModule) {
  OutputDebugStringA(kTextInit);
  SystemD3D9Module = nullptr;
  ProxyModule = proxyModule;
  InstallCrashFilter();
  GameWindow = FindWindowA(nullptr, kGameWindowCaption);
  DetectGameVersion();
  BuildLimitsFile(proxyModule);
  ResetReaderVars();
  BeginLog();
  ForeignExecutable = !ExecutableIsOneZero();
  for (const StartupStep& step : kStartupSteps) {
    if (ForeignExecutable && step.changesGame) continue;
    step.run();
    ReportStepDone(step.name);
  }
  // The warnings about the settings file, from the same tables the steps used.
  std::string settings;
  std::vector<std::string> warnings;
  if (LimitsFile[0] != '\0' && PlatformReadFile(LimitsFile, kLargestSettingsFile, settings))
    warnings = SettingsWarnings(settings);
  FinishLog(warnings);
}

void ExitInstance() {
  OutputDebugStringA(kTextExit);
  // How full the pools got, once the game has drawn a frame.
  // Nothing is allocated here: the other threads may have been ended while one held the heap.
  if (PoolWatchStarted() && !LogPath().empty()) {
    static char section[kPoolSectionSize + 32];
    static const char kEnded[] = "\r\nThe game ended.\r\n";
    std::memcpy(section, kEnded, sizeof kEnded - 1);
    const uint32_t length = sizeof kEnded - 1 + FormatPoolSection(section + sizeof kEnded - 1, kPoolSectionSize);
    PlatformWriteFile(LogPath().c_str(), section, length, true);
  }
  if (SystemD3D9Module != nullptr) {
    FreeLibrary(SystemD3D9Module);
    SystemD3D9Module = nullptr;
  }
}

void LoadSystemD3D9() {
  PrepareCrashDump();
  if (SystemD3D9Module == nullptr) SystemD3D9Module = LoadChainedD3D9();
  if (SystemD3D9Module != nullptr) return;
  // Always the full path, so the proxy never finds itself through the ordinary search.
  char path[MAX_PATH];
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  // A system folder too long for the name to follow counts as a library that cannot be loaded.
  bool fits = length > 0 && length + sizeof(kSystemLibraryName) <= sizeof(path);
  if (fits) std::memcpy(path + length, kSystemLibraryName, sizeof(kSystemLibraryName));
  if (SystemD3D9Module == nullptr && fits) SystemD3D9Module = LoadLibraryA(path);
  if (SystemD3D9Module == nullptr) {
    OutputDebugStringA(kTextNoLibrary);
    ExitProcess(0);
  }
}

extern "C" IDirect3D9* WINAPI Direct3DCreate9(UINT SDKVersion) {
  if (SystemD3D9Module == nullptr) LoadSystemD3D9();
  auto create = reinterpret_cast<CreateFunction>(
      reinterpret_cast<void*>(GetProcAddress(SystemD3D9Module, kCreateName)));
  if (create == nullptr) {
    OutputDebugStringA(kTextNoCreate);
    ExitProcess(0);
  }
  IDirect3D9* real = create(SDKVersion);
  if (real == nullptr) return nullptr;
  // Should even a small block be out of reach, the game gets the system's object unwrapped.
  if (auto* wrapper = new (std::nothrow) myIDirect3D9(real)) return wrapper;
  return real;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      InitInstance(module);
      break;
    case DLL_PROCESS_DETACH:
      ExitInstance();
      break;
    default:  // thread attach and detach: nothing
      break;
  }
  return TRUE;
}
