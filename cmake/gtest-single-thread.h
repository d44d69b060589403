// Force-included into GoogleTest's own sources when it is built without its thread support (see
// kit_gtest in Kit.cmake). Its Windows death tests still need this small owner of a system handle,
// which the single-threaded configuration leaves undeclared.
#pragma once
#ifdef _WIN32
#include <windows.h>

namespace testing {
namespace internal {

class AutoHandle {
 public:
  typedef void* Handle;
  AutoHandle() : handle_(INVALID_HANDLE_VALUE) {}
  explicit AutoHandle(Handle handle) : handle_(handle) {}
  ~AutoHandle() { Reset(); }
  AutoHandle(const AutoHandle&) = delete;
  AutoHandle& operator=(const AutoHandle&) = delete;

  Handle Get() const { return handle_; }
  void Reset() { Reset(INVALID_HANDLE_VALUE); }
  void Reset(Handle handle) {
    if (handle_ == handle) return;
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_;
};

}  // namespace internal
}  // namespace testing
#endif
