#include "hooks.h"

#include "../patch/patch.h"
#include "detour.h"
#include "hook_sections.h"
#include "platform/platform.h"

CreateFileAFunction TrueCreateFileA = CreateFileA;
LoadLibraryAFunction TrueLoadLibraryA = LoadLibraryA;
char LastFileLoaded[kLastFileLoadedSize];
char LastLibraryLoaded[kLastLibraryLoadedSize];

namespace {

// A replacement name is read into 256 bytes: at most 255 characters of it are used.
constexpr unsigned kSubstituteSize = 256;

void RecordName(char* buffer, unsigned size, const char* name) {
  unsigned i = 0;
  for (; i + 1 < size && name[i] != '\0'; ++i) buffer[i] = name[i];
  buffer[i] = '\0';
}

// Records the name and looks it up in the section, read afresh from brevanth.ini. Returns the name
// to pass on. The thread is marked meanwhile, so that a file the profile reader opens itself goes
// straight to the system.
const char* Redirect(const char* name, char* record, unsigned recordSize, const char* section,
                     char (&substitute)[kSubstituteSize]) {
  PlatformSetThreadFlag(true);
  RecordName(record, recordSize, name);
  substitute[0] = '\0';
  if (LimitsFile[0] != '\0') {
    PlatformReadProfileString(section, name, substitute, kSubstituteSize, LimitsFile);
  }
  PlatformSetThreadFlag(false);
  return substitute[0] != '\0' ? substitute : name;
}

}  // namespace

HANDLE WINAPI CreateFileDetour(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                               LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                               DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                               HANDLE hTemplateFile) {
  // The caller's last-error value reaches the system call as it would without the detour.
  const DWORD lastError = GetLastError();
  const char* name = lpFileName;
  char substitute[kSubstituteSize];
  if (lpFileName != nullptr && !PlatformThreadFlag()) {
    name = Redirect(lpFileName, LastFileLoaded, kLastFileLoadedSize, kFilesSection, substitute);
  }
  SetLastError(lastError);
  return TrueCreateFileA(name, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                         dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}

HMODULE WINAPI LoadLibraryDetour(LPCSTR lpLibFileName) {
  const DWORD lastError = GetLastError();
  const char* name = lpLibFileName;
  char substitute[kSubstituteSize];
  if (lpLibFileName != nullptr && !PlatformThreadFlag()) {
    name = Redirect(lpLibFileName, LastLibraryLoaded, kLastLibraryLoadedSize, kModulesSection,
                    substitute);
  }
  SetLastError(lastError);
  return TrueLoadLibraryA(name);
}

void InstallHooks() {
  PlatformThreadFlag();  // the per-thread flag exists before the first detour asks for it
  DetourTransactionBegin();
  DetourUpdateThread(PlatformCurrentThread());
  DetourAttach(reinterpret_cast<void**>(&TrueCreateFileA), reinterpret_cast<void*>(CreateFileDetour));
  DetourAttach(reinterpret_cast<void**>(&TrueLoadLibraryA),
               reinterpret_cast<void*>(LoadLibraryDetour));
  DetourTransactionCommit();
}
