// The machine-code encodings the limits and tweaks write into the game, and the one routine that
// assembles a patch buffer from a value.
#pragma once

#include <cstdint>

enum class Encoding : uint8_t {
  PushImm32,       // push imm32
  PushImm8,        // push imm8
  Word32,          // a plain 32-bit word: an operand, an address or a data word
  CmpEdxImm8,      // cmp edx, imm8
  CmpEsiImm8,      // cmp esi, imm8
  CmpEaxImm8,      // cmp eax, imm8
  ImulEaxImm32,    // imul eax, eax, imm32
  MovEsp14Imm32,   // mov dword ptr [esp+14h], imm32
  MovEaxTable,     // mov eax, dword ptr [esi*4 + table]
  FldFloat,        // fld dword ptr [float]
  FmulFloat,       // fmul dword ptr [float]
  JmpShort,        // jmp short, the opcode alone
  Ret8,            // ret 8
  DataByte,        // a single data byte
};

// What follows the opcode bytes.
enum class Operand : uint8_t {
  None,      // nothing
  Value32,   // the whole 32-bit value (or address), lowest byte first
  LowByte,   // the lowest byte of the value
};

struct EncodingInfo {
  Encoding encoding;
  const char* instruction;
  uint8_t opcode[4];
  uint8_t opcodeLength;
  Operand operand;
};

// Longest buffer any encoding needs.
constexpr uint32_t kMaxEncodedLength = 8;

// The row of an encoding.
const EncodingInfo& EncodingOf(Encoding encoding);

// Builds the bytes of an encoding for a value into out (kMaxEncodedLength bytes) and returns
// their number.
uint32_t Encode(Encoding encoding, uint32_t value, uint8_t* out);
