/*
 * Executes game code on the host's processor and records how it ends and which routines it calls.
 * InstallRoutines redirects the game's routines to host functions that serve list files from
 * g_routines and log their calls there. An exit must be planted on each path the code can take
 * before RunGameCode enters it, since only plugin_test_exit brings control back. The saved stack
 * pointer and registers live in single static variables, so runs must not nest or overlap.
 */
#include "game_code.h"

#include <cstring>
#include <deque>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

// RunGameCode's two halves: plugin_test_enter keeps the caller's callee-saved registers and stack,
// sets the registers and jumps into the game; plugin_test_exit is reached through a planted exit
// (push <address>; jmp plugin_test_exit), records the registers and returns to the caller.
asm(R"(
  .text
  .globl plugin_test_enter
plugin_test_enter:
  pushl %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl %esp, plugin_test_saved_esp
  movl 20(%esp), %eax
  movl %eax, plugin_test_entry
  movl 24(%esp), %esi
  movl 28(%esp), %ecx
  movl $0xB1B1B1B1, %ebx
  movl $0xD1D1D1D1, %edi
  movl $0xB9B9B9B9, %ebp
  andl $-16, %esp
  movl %esp, plugin_test_entry_esp
  cmpl $1, %ecx
  jmp *plugin_test_entry

  .globl plugin_test_exit
plugin_test_exit:
  movl %eax, plugin_test_out+4
  popl %eax
  movl %eax, plugin_test_out
  movl %esi, plugin_test_out+8
  movl %ebx, plugin_test_out+12
  movl %edi, plugin_test_out+16
  movl %ebp, plugin_test_out+20
  movl %esp, plugin_test_out+24
  movl plugin_test_saved_esp, %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret

  .data
  .balign 4
plugin_test_saved_esp: .long 0
plugin_test_entry: .long 0
  .globl plugin_test_entry_esp
plugin_test_entry_esp: .long 0
  .globl plugin_test_out
plugin_test_out: .long 0, 0, 0, 0, 0, 0, 0
  .text
)");

// Four pushes and the return address put the first argument at 20(%esp). A zeroFlag of 1 makes the
// final compare set the zero flag; it has to come after the stack alignment, whose AND changes the
// flags, and the jump leaves them as they are.
extern "C" void EnterGame(uint32_t entry, uint32_t esi, uint32_t zeroFlag) asm("plugin_test_enter");
// Not to be called: it expects the planted exit's address on top of the stack, where a call would
// leave a return address. Here only its address is used.
extern "C" void ExitGame() asm("plugin_test_exit");
extern "C" uint32_t g_entryEsp asm("plugin_test_entry_esp");
// In order: exit address, EAX, ESI, EBX, EDI, EBP, and ESP after the exit address has been popped.
extern "C" uint32_t g_out[7] asm("plugin_test_out");

namespace plugintest {

namespace {

uint8_t* At(uint32_t address) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}
uint32_t AddressOf(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
// Writes single bytes because operands in code are often unaligned.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

Routines g_routines;
// The lines are borrowed from g_routines.files, so an entry there must stay in place while its
// file is being read. The flag ended is set by the read that first returns null.
struct OpenFile {
  const std::vector<std::string>* lines;
  size_t next;
  bool ended;
};
// Closing removes nothing, so handles stay valid and are not given out again until Clear.
std::deque<OpenFile> g_openFiles;  // a handle is its index + 0x100
constexpr uint32_t kFirstHandle = 0x100;

OpenFile* FileOf(uint32_t handle) {
  // The lower bound is tested first because the unsigned subtraction would wrap for a smaller
  // handle. With two files opened, 0x101 is index 1 and 0x102 is refused.
  if (handle < kFirstHandle || handle - kFirstHandle >= g_openFiles.size()) {
    ++g_routines.badHandles;
    return nullptr;
  }
  return &g_openFiles[handle - kFirstHandle];
}

// The stand-ins: cdecl, arguments on the stack, result in EAX. Game code may enter them with any
// stack alignment.
#define STAND_IN extern "C" __attribute__((cdecl, force_align_arg_pointer, used))

STAND_IN int StandInCompare(const char* a, const char* b, int n) {
  // strnlen keeps the copies within n characters and stops at the terminator, so text that ends
  // right before an unreadable page can be logged.
  g_routines.compares.push_back({std::string(a, strnlen(a, n)), std::string(b, strnlen(b, n)), n});
  return std::strncmp(a, b, static_cast<size_t>(n)) == 0 ? 0 : 1;
}

STAND_IN uint32_t StandInOpen(const char* path, const char* mode) {
  g_routines.opens.push_back({path, mode});
  auto found = g_routines.files.find(path);
  // A failed open is logged too, but gets handle 0 and no entry in g_openFiles.
  if (found == g_routines.files.end()) return 0;
  g_openFiles.push_back({&found->second, 0, false});
  return kFirstHandle + static_cast<uint32_t>(g_openFiles.size() - 1);
}

STAND_IN const char* StandInReadLine(uint32_t handle) {
  OpenFile* f = FileOf(handle);
  if (!f) return nullptr;
  // The first read past the last line returns null and is the normal end; only reads after that
  // are counted. For a list of two lines, the third read ends it and the fourth counts.
  if (f->ended || f->next >= f->lines->size()) {
    if (f->ended) ++g_routines.readsAfterEnd;
    f->ended = true;
    return nullptr;
  }
  // Hands out the string's own buffer and logs that pointer, so that a test can tell whether the
  // same text, not a copy, reached the add-archive routine.
  const char* line = (*f->lines)[f->next++].c_str();
  g_routines.linesHanded.push_back(line);
  return line;
}

STAND_IN void StandInClose(uint32_t handle) {
  // FileOf counts an unknown handle; a known one is logged at each close, so closing twice shows
  // up as two entries.
  if (FileOf(handle)) g_routines.closes.push_back(handle);
}

STAND_IN void StandInAddArchive(const char* path, int flag) {
  g_routines.adds.push_back({path, path, flag});
}

}  // namespace

// Empties the log and the open files but keeps the list files, which InstallRoutines clears
// itself.
void Routines::Clear() {
  compares.clear();
  opens.clear();
  closes.clear();
  linesHanded.clear();
  adds.clear();
  readsAfterEnd = 0;
  badHandles = 0;
  g_openFiles.clear();
}

GameExit RunGameCode(uint32_t entry, uint32_t esi, bool zeroFlag) {
  // Zeroes the record so that nothing from an earlier run remains in it.
  std::memset(g_out, 0, sizeof g_out);
  EnterGame(entry, esi, zeroFlag ? 1 : 0);
  GameExit e;
  e.address = g_out[0];
  e.eax = g_out[1];
  e.esi = g_out[2];
  e.ebx = g_out[3];
  e.edi = g_out[4];
  e.ebp = g_out[5];
  e.stackBalanced = g_out[6] == g_entryEsp;
  return e;
}

void PlantExit(uint32_t address) {
  uint8_t* p = At(address);
  p[0] = 0x68;  // push address
  Put32(p + 1, address);
  p[5] = 0xE9;  // jmp plugin_test_exit
  // The push and the jump take five bytes each, so the displacement counts from address + 10.
  Put32(p + 6, AddressOf(reinterpret_cast<const void*>(&ExitGame)) - (address + 10));
}

void PlantJump(uint32_t address, const void* target) {
  uint8_t* p = At(address);
  p[0] = 0xE9;
  Put32(p + 1, AddressOf(target) - (address + 5));
}

// Call this after the image has been filled, or the filling would overwrite the jumps. The
// returned reference is the live record that the host functions write to.
Routines& InstallRoutines() {
  PlantJump(0x8214D0, reinterpret_cast<const void*>(&StandInCompare));
  PlantJump(0x538900, reinterpret_cast<const void*>(&StandInOpen));
  PlantJump(0x536F80, reinterpret_cast<const void*>(&StandInReadLine));
  PlantJump(0x5389D0, reinterpret_cast<const void*>(&StandInClose));
  PlantJump(0x407610, reinterpret_cast<const void*>(&StandInAddArchive));
  g_routines.files.clear();
  g_routines.Clear();
  return g_routines;
}

const char* AtPageEnd(const std::string& text) {
  // The two pages are allocated on the first call and kept; the second page is made inaccessible.
  static uint8_t* pages = nullptr;
  static size_t pageSize = 0;
  if (!pages) {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    pageSize = info.dwPageSize;
    pages = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * pageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old = 0;
    VirtualProtect(pages + pageSize, pageSize, PAGE_NOACCESS, &old);
#else
    pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    pages = static_cast<uint8_t*>(p);
    mprotect(pages + pageSize, pageSize, PROT_NONE);
#endif
  }
  // The terminator counts as well, so with 4096-byte pages the longest text is 4095 characters; a
  // longer one gives null.
  const size_t n = text.size() + 1;
  if (n > pageSize) return nullptr;
  char* at = reinterpret_cast<char*>(pages + pageSize - n);
  std::memcpy(at, text.c_str(), n);
  return at;
}

}  // namespace plugintest
