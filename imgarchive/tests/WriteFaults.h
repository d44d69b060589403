// Failures of single writes for the archive library's tests (POSIX): while armed, the k-th write,
// copy, length change or flush that the process makes fails once, as a disk that reports an error
// would (EIO), and every other one is made. Inert unless a test arms it.
#pragma once

#include <cstdint>

namespace imgtest::faults {

#ifndef _WIN32
// From now on the k-th of those calls fails (k = 0: none does; counting starts again).
void FailAt(std::uint64_t k);
// The calls counted since FailAt().
std::uint64_t Count();
#endif

}  // namespace imgtest::faults
