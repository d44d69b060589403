#include "lifecycle.h"

#include <d3d9.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "../crash/crash.h"
#include "../d3d9wrap/d3d9wrap.h"
#include "../limits/limits.h"
#include "../patch/patch.h"
#include "../patch/report.h"
#include "check/settings_check.h"
#include "platform/platform.h"
#include "../tweaks/tweaks.h"

HMODULE SystemD3D9Module = nullptr;
HWND GameWindow = nullptr;

namespace {

constexpr char kTextInit[] = "PROXYDLL: InitInstance called.\r\n";
constexpr char kTextExit[] = "PROXYDLL: ExitInstance called.\r\n";
constexpr char kTextNoLibrary[] = "PROXYDLL: Original d3d9.dll not loaded ERROR ****\r\n";
constexpr char kTextNoCreate[] =
    "PROXYDLL: Pointer to original D3DCreate9 function not received ERROR ****\r\n";

constexpr char kSystemLibraryName[] = "\\d3d9.dll";

// Settings files larger than this are not checked.
constexpr size_t kLargestSettingsFile = 1u << 20;

using CreateFunction = IDirect3D9*(WINAPI*)(UINT);

// The start-up steps, in the order they run, with the names the log gives them. Each section's
// keys are read and written one after another inside its step.
struct StartupStep {
  void (*run)();
  const char* name;
};
const StartupStep kStartupSteps[] = {
    {ApplyDynamicLimits, "[DYNAMIC LIMITS]"},
    {ApplyStaticLimits, "[STATIC LIMITS]"},
    {ApplyMultipliers, "[MULTIPLIERS]"},
    {ApplyColours, "[COLOURS]"},
    {ApplyModels, "[MODELS]"},
    {ApplyGraphics, "[GRAPHICS]"},
    {ApplyPerformance, "[PERFORMANCE]"},
    {ApplyAI, "[AI]"},
    {ApplyHud, "[HUD]"},
    {ApplyMisc, "[MISC]"},
    {WriteFixedPatch, "Written at every start, whatever the settings"},
    {LoadModuleList, "saloader.ini"},
};

}  // namespace

void InitInstance(HMODULE proxyModule) {
  OutputDebugStringA(kTextInit);
  SystemD3D9Module = nullptr;
  InstallCrashFilter();
  GameWindow = FindWindowA(nullptr, kGameWindowCaption);
  DetectGameVersion();
  BuildLimitsFile(proxyModule);
  ResetReaderVars();
  BeginLog();
  for (const StartupStep& step : kStartupSteps) {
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
  if (SystemD3D9Module != nullptr) {
    FreeLibrary(SystemD3D9Module);
    SystemD3D9Module = nullptr;
  }
}

void LoadSystemD3D9() {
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
      reinterpret_cast<void*>(GetProcAddress(SystemD3D9Module, "Direct3DCreate9")));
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
