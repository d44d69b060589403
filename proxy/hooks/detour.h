// An inline-hook layer with transactions: the entry of a function is replaced by a jump to a
// detour, and the function's first instructions move to a trampoline that runs them and jumps
// back, so the detour can still call the function through the pointer it gave.
//
// Begin a transaction, name the threads to update, attach detours, commit. Attach refuses, and
// leaves the function as it was, what this layer cannot move: an entry whose first five bytes hold
// a relative branch or call, a return, an instruction it does not know, or the end of the
// function. Jumps at the entry (E9, EB and FF 25 through a pointer) are followed first, so the
// function itself is patched, not a stub in front of it. Attaching a detour that is already in
// place through the same pointer adds nothing, so a function never gets a second layer.
#pragma once

#include <cstdint>

constexpr long kDetourOk = 0;
constexpr long kDetourNoTransaction = 4317;    // no transaction open, or one already open
constexpr long kDetourBadArgument = 87;        // null pointer, function or detour
constexpr long kDetourNotMovable = 13;         // the entry cannot be moved to a trampoline
constexpr long kDetourNotWritable = 5;         // the entry's pages cannot be made writable
constexpr long kDetourNoMemory = 8;            // no room for another trampoline

long DetourTransactionBegin();
// Threads other than the calling one are not suspended: only the current thread may be named.
long DetourUpdateThread(void* thread);
// *pointer is the function to detour. On commit, the function's entry jumps to detour and
// *pointer is set to the trampoline through which the original code stays reachable.
long DetourAttach(void** pointer, void* detour);
// Writes every attach that was accepted. Each trampoline is in place and *pointer set before the
// entry is overwritten.
long DetourTransactionCommit();

// The parts of the layer, for the tests.
namespace detour_parts {

// The address that jumps at address lead to (address itself when it does not begin with one).
uint32_t FollowEntryJumps(uint32_t address);
// Length of the one instruction at code when it can be moved unchanged to other memory (it
// neither branches relatively nor leaves the function); 0 otherwise.
uint32_t MovableInstructionLength(const uint8_t* code);
// Bytes of whole movable instructions from address covering at least five bytes; 0 when one of
// them cannot be moved.
uint32_t MovablePrologueLength(uint32_t address);

}  // namespace detour_parts
