// The tables behind the tweak sections of brevanth.ini, open to the tests. Each section is a list
// of keys in the order they are read; each key names its format, the condition under which it
// acts, and its steps, which run in the order given.
#pragma once

#include <cstdint>

#include "patch/encodings.h"
#include "patch/setting_text.h"  // IsNumberFormatText, LongestFormatOutput

// How a key's text is read.
enum class Format : uint8_t {
  Int,    // "%i" into iVar
  Hex,    // "%x" into dwVar
  Float,  // "%f" into fVar
  Text,   // the text itself, left in cTmp
};

// When a key that has text acts.
enum class When : uint8_t {
  Always,  // whenever it has text
  IsZero,  // only when its number is 0 (a switch that turns a game feature off)
  IsOne,   // only when its number is exactly 1
};

// How the 32 bits a step writes are made from the key's value.
enum class ValueRule : uint8_t {
  AsRead,            // the value itself ("%f": the float's bits), lowest byte first
  HighestByteFirst,  // the colour encoding: 11223344 puts 11 at the lowest address
  LowByteOver10000,  // 0x10000 plus the value's lowest byte
};

enum class StepKind : uint8_t {
  None,          // an unused place in a key's row
  Patch,         // the value in the step's encoding, written with PatchBytes
  Nops,          // PatchNops over `extra` bytes
  Store,         // the value as a 32-bit word, stored straight into the game's writable data
  StoreByte,     // the byte `extra`, stored straight into the game's writable data
  CopyText,      // the text into a new heap block; the block's address in the step's encoding
  CopyFloat,     // the float into a new 4-byte heap block; its address in the step's encoding
  RenameWindow,  // the window captioned "GTA: San Andreas" gets the text as its caption
  SetWindowed,   // WindowedFlag becomes 1
};

struct TweakStep {
  StepKind kind;
  Encoding encoding;
  ValueRule rule;
  uint32_t address;
  uint32_t extra;      // Nops: bytes to fill; StoreByte: the byte
};

constexpr uint32_t kMaxTweakSteps = 5;

struct Tweak {
  const char* key;
  Format format;
  When when;
  const char* buffer;  // name of the patch buffer the bytes are assembled in
  TweakStep steps[kMaxTweakSteps];
};

struct TweakSection {
  const char* name;
  const Tweak* keys;
  uint32_t count;
};

extern const TweakSection kMultipliersSection;
extern const TweakSection kColoursSection;
extern const TweakSection kModelsSection;  // the replacement, weapon and siren keys
extern const TweakSection kGraphicsSection;
extern const TweakSection kPerformanceSection;
extern const TweakSection kAISection;
extern const TweakSection kHudSection;
extern const TweakSection kMiscSection;

// A group of numbered model keys of "MODELS": the key "<pattern with n>" for n = 1..count stores
// its "%i" number as a 32-bit word at first + 4 * (n - 1).
struct NumberedModels {
  const char* pattern;
  uint32_t count;
  uint32_t first;
};
extern const NumberedModels kNumberedModels[];
extern const uint32_t kNumberedModelGroups;

// Reads one key and applies it.
void ApplyTweak(const char* section, const Tweak& tweak);
