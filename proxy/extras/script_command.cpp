#include "script_command.h"

#include <climits>
#include <cstdarg>
#include <cstring>

uint8_t ScriptBuffer[kScriptBufferSize];
alignas(16) uint8_t ScriptThread[kScriptThreadSize];
int32_t SavedGlobals[kMaxVariableArguments];
const uint8_t WaitBuf[4] = {0x01, 0x00, 0x04, 0x00};  // command 0x0001 with the 1-byte integer 0

namespace {

// How an argument is written: a type byte, then the lowest `size` bytes of its 32-bit value. An
// argument takes the first row of its letter whose range holds its value: an integer (i) its
// number, a real (f) the bits of its float, a variable (v) its offset among the globals.
struct ArgumentEncoding {
  char letter;
  uint8_t type;
  uint8_t size;
  int32_t min;
  int32_t max;
};

constexpr ArgumentEncoding kArgumentEncodings[] = {
    {'i', 4, 1, -128, 127},
    {'i', 5, 2, -32768, 32767},
    {'i', 1, 4, INT32_MIN, INT32_MAX},
    {'f', 6, 4, INT32_MIN, INT32_MAX},
    {'v', 2, 2, 0, 0xFFFF},
};

const ArgumentEncoding* EncodingOf(char letter, int32_t value) {
  for (const ArgumentEncoding& e : kArgumentEncodings) {
    if (e.letter == letter && value >= e.min && value <= e.max) return &e;
  }
  return nullptr;
}

// Every argument is at least a type byte and one byte of value.
constexpr size_t kMaxArguments = (kScriptBufferSize - 2 - sizeof(WaitBuf)) / 2;

struct Argument {
  const ArgumentEncoding* encoding;
  int32_t value;
  int32_t* variable;  // v only
};

volatile int32_t* GlobalSlot(size_t n) {
  return reinterpret_cast<volatile int32_t*>(
      static_cast<uintptr_t>(kScriptGlobalsAddress + 4 * n));
}

using ExecuteCommand = uint8_t(__attribute__((thiscall)) *)(void* thread);

}  // namespace

uint8_t RunScriptCommand(ScriptCommandSpec spec, ...) {
  // Take every value and its encoding first: nothing is written for a command that is refused.
  Argument arguments[kMaxArguments];
  size_t count = 0;
  size_t length = 2 + sizeof(WaitBuf);
  size_t variables = 0;
  bool refused = false;
  va_list values;
  va_start(values, spec);
  for (const char* letter = spec + 2; *letter != '\0'; ++letter) {
    Argument a = {nullptr, 0, nullptr};
    if (*letter == 'i') {
      a.value = va_arg(values, int);
    } else if (*letter == 'f') {
      const float real = static_cast<float>(va_arg(values, double));
      std::memcpy(&a.value, &real, sizeof real);
    } else if (*letter == 'v') {
      a.variable = va_arg(values, int32_t*);
      a.value = static_cast<int32_t>(4 * variables++);
    }
    a.encoding = EncodingOf(*letter, a.value);
    if (a.encoding == nullptr || count == kMaxArguments || variables > kMaxVariableArguments) {
      refused = true;
      break;
    }
    length += 1 + a.encoding->size;
    arguments[count++] = a;
  }
  va_end(values);
  if (refused || length > kScriptBufferSize) return 0;

  std::memcpy(ScriptBuffer, spec, 2);
  size_t at = 2;
  size_t lent = 0;
  for (size_t k = 0; k < count; ++k) {
    const Argument& a = arguments[k];
    if (a.encoding->letter == 'v') {
      SavedGlobals[lent] = *GlobalSlot(lent);
      *GlobalSlot(lent) = *a.variable;
      ++lent;
    }
    ScriptBuffer[at++] = a.encoding->type;
    const uint32_t bits = static_cast<uint32_t>(a.value);
    for (uint8_t b = 0; b < a.encoding->size; ++b) {
      ScriptBuffer[at++] = static_cast<uint8_t>(bits >> (8 * b));
    }
  }
  std::memcpy(ScriptBuffer + at, WaitBuf, sizeof(WaitBuf));

  const uint32_t ip = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ScriptBuffer));
  std::memcpy(ScriptThread + kThreadInstructionPointer, &ip, sizeof ip);
  reinterpret_cast<ExecuteCommand>(static_cast<uintptr_t>(kExecuteCommandAddress))(ScriptThread);
  const uint8_t result = ScriptThread[kThreadResult];

  // What the command left in each lent global goes to the caller's variable; the global gets
  // back what it held.
  lent = 0;
  for (size_t k = 0; k < count; ++k) {
    if (arguments[k].encoding->letter != 'v') continue;
    *arguments[k].variable = *GlobalSlot(lent);
    *GlobalSlot(lent) = SavedGlobals[lent];
    ++lent;
  }
  return result;
}
