// Added to the second build of the proxy only: access for the tests, a count of the calls of the
// two routines the device wrapper runs (through the linker's --wrap), and a record of deletions.
#include "proxy_testing.h"

#include <cstdlib>
#include <new>

#include "d3d9wrap/d3d9wrap.h"
#include "state/game_state.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID);

namespace {

volatile LONG installHooksCalls = 0;
volatile LONG extraPlacementsCalls = 0;

constexpr int kDeletedKept = 64;
const void* deleted[kDeletedKept];
int deletedCount = 0;

void Remember(const void* p) {
  if (p != nullptr) deleted[deletedCount++ % kDeletedKept] = p;
}

bool WasDeleted(const void* object) {
  int kept = deletedCount < kDeletedKept ? deletedCount : kDeletedKept;
  for (int i = 0; i < kept; ++i)
    if (deleted[i] == object) return true;
  return false;
}

void Forget() { deletedCount = 0; }

const ProxyTestAccess access = {&WindowedFlag,        &GameWindow, DllMain,
                                &installHooksCalls,   &extraPlacementsCalls,
                                WasDeleted,           Forget};

}  // namespace

extern "C" void __real__Z12InstallHooksv();
extern "C" void __wrap__Z12InstallHooksv() {
  ++installHooksCalls;
  __real__Z12InstallHooksv();
}

extern "C" void __real__Z19LoadExtraPlacementsv();
extern "C" void __wrap__Z19LoadExtraPlacementsv() {
  ++extraPlacementsCalls;
  __real__Z19LoadExtraPlacementsv();
}

void operator delete(void* p) noexcept {
  Remember(p);
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  Remember(p);
  std::free(p);
}

extern "C" const ProxyTestAccess* GetProxyTestAccess() { return &access; }
