// Lays out machine code for a known address: literal bytes, 32-bit values and the displacements of
// jumps and calls, each displacement being the target minus the address of the byte that follows
// the displacement field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace tolvane {

template <std::size_t N>
class CodeWriter {
 public:
  explicit CodeWriter(std::uint32_t address) : address_(address) {}

  CodeWriter& Bytes(std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) Put(b);
    return *this;
  }
  CodeWriter& Value32(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) Put(static_cast<std::uint8_t>(value >> shift));
    return *this;
  }
  CodeWriter& Rel32(std::uint32_t target) {
    return Value32(target - (address_ + static_cast<std::uint32_t>(size_) + 4));
  }
  CodeWriter& Rel8(std::uint32_t target) {
    const std::int32_t d = static_cast<std::int32_t>(target - (address_ + static_cast<std::uint32_t>(size_) + 1));
    if (d < -128 || d > 127) overflow_ = true;
    Put(static_cast<std::uint8_t>(d));
    return *this;
  }

  // True when the code filled exactly N bytes and every displacement fitted its field.
  bool Complete() const { return !overflow_ && size_ == N; }
  const std::uint8_t* Data() const { return bytes_; }
  static constexpr std::size_t Size() { return N; }
  std::uint32_t Address() const { return address_; }

 private:
  void Put(std::uint8_t b) {
    if (size_ < N) bytes_[size_++] = b;
    else overflow_ = true;
  }

  std::uint32_t address_;
  std::uint8_t bytes_[N] = {};
  std::size_t size_ = 0;
  bool overflow_ = false;
};

}  // namespace tolvane
