/*
 * Turns an encoding and a value into the bytes to be written over the game's code. Encode finds
 * the encoding's row in a constant table, copies its opcode bytes and appends the value in the
 * form the row asks for. It touches only the caller's buffer, so the bytes can be assembled before
 * anything in the game changes.
 */
#include "patch/encodings.h"

namespace {

// encoding                  instruction written                        opcode bytes             operand
const EncodingInfo kEncodings[] = {
  {Encoding::PushImm32,     "push imm32",                              {0x68}, 1,                   Operand::Value32},
  {Encoding::PushImm8,      "push imm8",                               {0x6A}, 1,                   Operand::LowByte},
  {Encoding::Word32,        "plain 32-bit word",                       {}, 0,                       Operand::Value32},
  {Encoding::CmpEdxImm8,    "cmp edx, imm8",                           {0x83, 0xFA}, 2,             Operand::LowByte},
  {Encoding::CmpEsiImm8,    "cmp esi, imm8",                           {0x83, 0xFE}, 2,             Operand::LowByte},
  {Encoding::CmpEaxImm8,    "cmp eax, imm8",                           {0x83, 0xF8}, 2,             Operand::LowByte},
  {Encoding::ImulEaxImm32,  "imul eax, eax, imm32",                    {0x69, 0xC0}, 2,             Operand::Value32},
  {Encoding::MovEsp14Imm32, "mov dword ptr [esp+14h], imm32",          {0xC7, 0x44, 0x24, 0x14}, 4, Operand::Value32},
  {Encoding::MovEaxTable,   "mov eax, dword ptr [esi*4 + table]",      {0x8B, 0x04, 0xB5}, 3,       Operand::Value32},
  {Encoding::FldFloat,      "fld dword ptr [float]",                   {0xD9, 0x05}, 2,             Operand::Value32},
  {Encoding::FmulFloat,     "fmul dword ptr [float]",                  {0xD8, 0x0D}, 2,             Operand::Value32},
  {Encoding::JmpShort,      "jmp short (opcode alone)",                {0xEB}, 1,                   Operand::None},
  {Encoding::Ret8,          "ret 8",                                   {0xC2, 0x08, 0x00}, 3,       Operand::None},
  {Encoding::DataByte,      "single data byte",                        {}, 0,                       Operand::LowByte},
};

}  // namespace

// Searches by the encoding field, so the order of the rows need not follow the enum. The reference
// points into the constant table and stays valid.
const EncodingInfo& EncodingOf(Encoding encoding) {
  for (const EncodingInfo& info : kEncodings) {
    if (info.encoding == encoding) return info;
  }
  return kEncodings[0];  // unreachable: every encoding has its row
}

// Returns the number of bytes written. The buffer needs room for the longest form, MovEsp14Imm32,
// with 4 opcode bytes and 4 of operand.
uint32_t Encode(Encoding encoding, uint32_t value, uint8_t* out) {
  const EncodingInfo& info = EncodingOf(encoding);
  uint32_t n = 0;
  for (; n < info.opcodeLength; ++n) out[n] = info.opcode[n];
  switch (info.operand) {
    case Operand::None:
      break;
    case Operand::LowByte:
      // The upper 24 bits are dropped: 79 is stored as 4F, and so is 0x14F.
      out[n++] = static_cast<uint8_t>(value);
      break;
    case Operand::Value32:
      // Lowest byte first, as x86 reads it: 0x0085BCB0 becomes B0 BC 85 00.
      for (int shift = 0; shift < 32; shift += 8) out[n++] = static_cast<uint8_t>(value >> shift);
      break;
  }
  return n;
}
