// Lays out machine code for a known address: literal bytes, 32-bit values and the displacements of
// jumps and calls, each displacement being the target minus the address of the byte that follows
// the displacement field. Every jump or call the DLLs write into the game is laid out here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

template <size_t N>
class CodeWriter {
 public:
  explicit CodeWriter(uint32_t address) : address_(address) {}

  CodeWriter& Bytes(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) Put(b);
    return *this;
  }
  // A 32-bit value, lowest byte first.
  CodeWriter& Value32(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) Put(static_cast<uint8_t>(value >> shift));
    return *this;
  }
  // A 32-bit displacement to target. Any target is in reach in the 32-bit address space.
  CodeWriter& Rel32(uint32_t target) { return Value32(target - (Here() + 4)); }
  // An 8-bit displacement to target; one that does not fit in -128..127 spoils the code.
  CodeWriter& Rel8(uint32_t target) {
    const int32_t d = static_cast<int32_t>(target - (Here() + 1));
    if (d < -128 || d > 127) overflow_ = true;
    Put(static_cast<uint8_t>(d));
    return *this;
  }

  // True when the code filled exactly N bytes and every displacement fitted its field.
  bool Complete() const { return !overflow_ && size_ == N; }
  const uint8_t* Data() const { return bytes_; }
  static constexpr size_t Size() { return N; }
  // Where the code is to stand, and where its next byte goes.
  uint32_t Address() const { return address_; }
  uint32_t Here() const { return address_ + static_cast<uint32_t>(size_); }

 private:
  void Put(uint8_t b) {
    if (size_ < N) {
      bytes_[size_++] = b;
    } else {
      overflow_ = true;
    }
  }

  uint32_t address_;
  uint8_t bytes_[N] = {};
  size_t size_ = 0;
  bool overflow_ = false;
};
