// The test programs' watch over the archive library's files: the crash switch, and the counts of
// reads and flushes. Linked into the tests that need it, it watches every file from the start of
// the program; the library itself carries none of it.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// Reads that File objects have asked of the system so far (ReadAt calls and copies), and their
// bytes: tests of how much a command reads back read them.
std::uint64_t FileReads();
std::uint64_t FileReadBytes();

// Every change to the disk that the archive code makes (a write, a length change, a flush, a copy,
// a rename or a deletion) is counted. A test arms the switch to end the process at the k-th of
// them, as a crash or a power cut would: after the change is done, or half-way through it (a write
// of only its first half; the other kinds not done at all). Off (k = 0) unless a test arms it.
namespace crash {
constexpr int kExitCode = 86;
void Arm(std::uint64_t k, bool halfway);
std::uint64_t Count();
// Ends the process as the switch does.
[[noreturn]] void End();
// Tests of a power cut that loses a deletion: RemoveFile reports success and leaves the file, as a
// deletion that never reached the disk would. Off unless a test turns it on.
void LoseDeletions(bool on);
// Tests of a power cut that loses what was not flushed: the writes, copies and length changes of
// each file since its last Flush are undone when the switch ends the process, as a disk that lost
// its cache would (a file closed meanwhile keeps them). Off unless a test turns it on.
void LoseUnflushed(bool on);
// Tests that check no crash behaviour may turn off the system's flushes to the disk, which cost
// tens of milliseconds each on some disks; the flushes are still counted. On unless turned off.
void SetDiskFlushes(bool on);
// Flushes to the disk (of files and of folders) asked for so far, counted whether or not the
// system is asked to make them: tests of how often a command waits for the disk read it.
std::uint64_t Flushes();
// Tests of a second program during a rebuild's swap: called by ReplaceFile just before it puts a
// file in another's place (false) and just after (true). Off (empty) unless a test sets it.
void SetReplaceHook(std::function<void(bool after)> hook);
}  // namespace crash

}  // namespace platform
