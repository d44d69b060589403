// The calls the library's files write through are taken over here: each is counted and, at the
// armed count, fails without touching the file; otherwise it goes on to the system's own.
#include "WriteFaults.h"

#ifndef _WIN32
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace imgtest::faults {
namespace {
std::uint64_t armedAt = 0, count = 0;

// True (errno set) when this call is the one to fail.
bool Failing() {
  if (armedAt == 0) return false;
  if (++count != armedAt) return false;
  errno = EIO;
  return true;
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace

void FailAt(std::uint64_t k) {
  armedAt = k;
  count = 0;
}
std::uint64_t Count() { return count; }

}  // namespace imgtest::faults

using imgtest::faults::Failing;
using imgtest::faults::Next;

extern "C" {
ssize_t pwrite(int fd, const void* buffer, size_t length, off_t at) {
  static auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return Failing() ? -1 : next(fd, buffer, length, at);
}
ssize_t pwrite64(int fd, const void* buffer, size_t length, off64_t at) {
  static auto next = Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  return Failing() ? -1 : next(fd, buffer, length, at);
}
int ftruncate(int fd, off_t length) noexcept {
  static auto next = Next<int (*)(int, off_t)>("ftruncate");
  return Failing() ? -1 : next(fd, length);
}
int ftruncate64(int fd, off64_t length) noexcept {
  static auto next = Next<int (*)(int, off64_t)>("ftruncate64");
  return Failing() ? -1 : next(fd, length);
}
int fsync(int fd) {
  static auto next = Next<int (*)(int)>("fsync");
  return Failing() ? -1 : next(fd);
}
ssize_t copy_file_range(int in, off64_t* inAt, int out, off64_t* outAt, size_t length, unsigned flags) {
  static auto next = Next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
  return Failing() ? -1 : next(in, inAt, out, outAt, length, flags);
}
}
#endif
