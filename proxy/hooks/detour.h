// An inline-hook layer with transactions: the entry of a function is replaced by a jump to a
// detour, and the function's first instructions move to a trampoline that runs them and jumps
// back, so the detour can still call the function through the pointer it gave.
//
// Begin a transaction, name the threads to update, attach or detach detours, commit. Attach
// refuses, and leaves the function as it was, what this layer cannot move: an entry whose first
// five bytes hold a relative branch or call, a return, an instruction it does not know, or the end
// of the function. Jumps at the entry (E9, EB and FF 25 through a pointer) are followed first, so
// the function itself is patched, not a stub in front of it. Attaching a detour that is already in
// place through the same pointer adds nothing, so a function never gets a second layer.
//
// Other threads may be running the function while it is patched, and none of them ever sees a
// half-written entry:
// - A hot-patchable entry (mov edi, edi at an even address, after five bytes of padding, 90 or
//   CC) gets the long jump to the detour in the padding first, where no thread runs; then one
//   aligned two-byte store, which the processor makes at once, turns mov edi, edi into a short
//   jump back to it. The function's own code stays reachable just behind that jump, so it needs
//   no trampoline. Detaching stores mov edi, edi back the same way and leaves the long jump in
//   the padding, for a thread that may just have taken the short jump.
// - Any other entry is written while every other thread of the process is suspended; a thread
//   held inside the bytes being replaced is moved to the same instruction in the trampoline (and
//   back to the function when the detour is detached).
// Trampolines are never freed or given to another function, since a thread may still be inside
// one after its detach.
#pragma once

#include <cstdint>

constexpr long kDetourOk = 0;
constexpr long kDetourNoTransaction = 4317;    // no transaction open, or one already open
constexpr long kDetourBadArgument = 87;        // null pointer, function or detour
constexpr long kDetourNotMovable = 13;         // the entry cannot be moved to a trampoline
constexpr long kDetourNotWritable = 5;         // the entry's pages cannot be made writable
constexpr long kDetourNoMemory = 8;            // no room for another trampoline
constexpr long kDetourThreadsBusy = 170;       // the other threads could not all be held still

long DetourTransactionBegin();
// Only the current thread may be named: the others are found and held by the commit itself when an
// entry needs it.
long DetourUpdateThread(void* thread);
// *pointer is the function to detour. On commit, the function's entry jumps to detour and
// *pointer is set to the trampoline through which the original code stays reachable.
long DetourAttach(void** pointer, void* detour);
// *pointer holds what an earlier attach of detour through it left there. On commit, the function's
// entry gets its own bytes back. *pointer keeps naming the function's own code (the trampoline, or
// the code behind a hot-patched entry), so a detour still running when it is detached calls the
// function, not the detour again should the function be attached anew meanwhile; an attach
// through the same pointer later patches the same entry.
long DetourDetach(void** pointer, void* detour);
// Writes every attach and detach that was accepted. Each trampoline is in place and *pointer set
// before an entry is overwritten; an attach that cannot be written gives *pointer its value back.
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
// True when the entry at address can be hot-patched: mov edi, edi (8B FF) at an even address, and
// before it five bytes of 90 or of CC, or a long jump to detour left by an earlier attach.
bool HotPatchable(uint32_t address, uint32_t detour);

}  // namespace detour_parts
