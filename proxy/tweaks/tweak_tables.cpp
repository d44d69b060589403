// The keys of "MULTIPLIERS", "COLOURS", "MODELS", "GRAPHICS", "PERFORMANCE", "AI", "HUD" and
// "MISC", in the order they are read, and the patch written whatever the settings.
#include "tweaks/tweak_tables.h"

namespace {

// Builders for the tables below.
constexpr TweakStep Step(StepKind kind, Encoding encoding, uint32_t address, uint32_t extra = 0,
                         ValueRule rule = ValueRule::AsRead) {
  return {kind, encoding, rule, address, extra};
}
// Instructions whose operand is the key's value.
constexpr TweakStep Imul32(uint32_t a) { return Step(StepKind::Patch, Encoding::ImulEaxImm32, a); }
constexpr TweakStep Push32(uint32_t a) { return Step(StepKind::Patch, Encoding::PushImm32, a); }
constexpr TweakStep Push8(uint32_t a) { return Step(StepKind::Patch, Encoding::PushImm8, a); }
constexpr TweakStep CmpEax8(uint32_t a) { return Step(StepKind::Patch, Encoding::CmpEaxImm8, a); }
constexpr TweakStep MovEsp14(uint32_t a) {
  return Step(StepKind::Patch, Encoding::MovEsp14Imm32, a);
}
// push imm32 of 0x10000 plus the value's lowest byte.
constexpr TweakStep PushLowByteOver10000(uint32_t a) {
  return Step(StepKind::Patch, Encoding::PushImm32, a, 0, ValueRule::LowByteOver10000);
}
// Plain data: a 32-bit word lowest byte first, a colour highest byte first, a single byte.
constexpr TweakStep Word(uint32_t a) { return Step(StepKind::Patch, Encoding::Word32, a); }
constexpr TweakStep Colour(uint32_t a) {
  return Step(StepKind::Patch, Encoding::Word32, a, 0, ValueRule::HighestByteFirst);
}
constexpr TweakStep LowByte(uint32_t a) { return Step(StepKind::Patch, Encoding::DataByte, a); }
// The short-jump opcode alone, over the first byte of a conditional jump of the game.
constexpr TweakStep JmpShort(uint32_t a) { return Step(StepKind::Patch, Encoding::JmpShort, a); }
constexpr TweakStep Nops(uint32_t a, uint32_t n) { return Step(StepKind::Nops, Encoding::Word32, a, n); }
// Straight into the game's writable data, without PatchBytes.
constexpr TweakStep Store(uint32_t a) { return Step(StepKind::Store, Encoding::Word32, a); }
constexpr TweakStep StoreByte(uint32_t a, uint8_t b) {
  return Step(StepKind::StoreByte, Encoding::DataByte, a, b);
}
// push imm32 of the address of a heap copy of the key's text.
constexpr TweakStep PushTextCopy(uint32_t a) {
  return Step(StepKind::CopyText, Encoding::PushImm32, a);
}
// fld / fmul dword ptr [a heap copy of the key's float].
constexpr TweakStep FldFloatCopy(uint32_t a) {
  return Step(StepKind::CopyFloat, Encoding::FldFloat, a);
}
constexpr TweakStep FmulFloatCopy(uint32_t a) {
  return Step(StepKind::CopyFloat, Encoding::FmulFloat, a);
}
constexpr TweakStep RenameGameWindow() { return Step(StepKind::RenameWindow, Encoding::Word32, 0); }
constexpr TweakStep SetWindowedFlag() { return Step(StepKind::SetWindowed, Encoding::Word32, 0); }

constexpr Format I = Format::Int;
constexpr Format X = Format::Hex;
constexpr Format F = Format::Float;
constexpr Format T = Format::Text;
constexpr When Always = When::Always;
constexpr When IsZero = When::IsZero;
constexpr When IsOne = When::IsOne;

template <uint32_t N>
constexpr TweakSection Section(const char* name, const Tweak (&keys)[N]) {
  return {name, keys, N};
}

// ---- MULTIPLIERS: the game's instruction at the address then multiplies EAX by the value ----
const Tweak kMultipliers[] = {
  // key                 format when    buffer                steps
  {"Vehicle Structs",    I, Always, "imulVehicleStructs", {Imul32(0x5B8348)}},
  {"Vehicles",           I, Always, "imulVehicles",       {Imul32(0x5504C8)}},
};

// ---- COLOURS: 4 bytes, the digits as written, read in pairs from the lowest address up ----
const Tweak kColours[] = {
  {"Health Bar",         X, Always, "bColour", {Colour(0xBAB22C)}},
  {"Money Font",         X, Always, "bColour", {Colour(0xBAB230)}},
  {"White",              X, Always, "bColour", {Colour(0xBAB23C)}},
  {"Title Menu",         X, Always, "bColour", {Colour(0xBAB238)}},
  {"Title Menu Border",  X, Always, "bColour", {Colour(0xBAB240)}},
  {"Wanted Level",       X, Always, "bColour", {Colour(0xBAB244)}},
  {"Radio Station",      X, Always, "bColour", {Colour(0xBAB24C)}},
};

// ---- MODELS, after the numbered model keys (kNumberedModels) ----
// Replacement keys: each address starts a push imm32 of a model number.
// Weapon keys: each address starts a push imm8 of a weapon number (0 to 127 keep their value).
// Siren keys: a float, lowest byte first; "Siren 3" is a colour. "Siren 3" and "Siren 19" both
// write 0x6ABBD5: "Siren 19" is read later, so its bytes stay when both are set.
const Tweak kModels[] = {
  {"Enforcer Replacement",        I, Always, "bpush", {Push32(0x40B722), Push32(0x40B73D)}},
  {"SWAT Ped Replacement",        I, Always, "bpush", {Push32(0x40B733), Push32(0x40B753), Push32(0x5DDD8F)}},
  {"FBI Rancher Replacement",     I, Always, "bpush", {Push32(0x40B777), Push32(0x40B792)}},
  {"FBI Ped Replacement",         I, Always, "bpush", {Push32(0x40B783), Push32(0x40B7A8), Push32(0x5DDDCF)}},
  {"Rhino Replacement",           I, Always, "bpush", {Push32(0x40B7CC), Push32(0x40B7FD)}},
  {"Barracks Replacement",        I, Always, "bpush", {Push32(0x40B7D8), Push32(0x40B7F3)}},
  {"Army Ped Replacement",        I, Always, "bpush", {Push32(0x40B7E4), Push32(0x40B81C), Push32(0x5DDE0F)}},
  {"Police Maverick Replacement", I, Always, "bpush", {Push32(0x40B840), Push32(0x40B890)}},
  {"SAN Maverick Replacement",    I, Always, "bpush", {Push32(0x40B877), Push32(0x40B886)}},

  {"Police Weapon 1",             I, Always, "bpush", {Push8(0x5DDCCC)}},
  {"Police Weapon 2",             I, Always, "bpush", {Push8(0x5DDCBE)}},
  {"SWAT Weapon",                 I, Always, "bpush", {Push8(0x5DDDA0), Push8(0x5DDDA9)}},
  {"FBI Weapon",                  I, Always, "bpush", {Push8(0x5DDDE0), Push8(0x5DDDE9)}},
  {"Army Weapon",                 I, Always, "bpush", {Push8(0x5DDE20)}},

  {"Siren 1",   F, Always, "bColour", {Word(0x6AB3AA), Word(0x6AB414)}},
  {"Siren 2",   F, Always, "bColour", {Word(0x6AB3B6), Word(0x6AB3E6)}},
  {"Siren 3",   X, Always, "bColour", {Colour(0x6AB3C6), Colour(0x6AB3F6), Colour(0x6AB500),
                                       Colour(0x6AB530), Colour(0x6ABBD5)}},
  {"Siren 4",   F, Always, "bColour", {Word(0x6AB3D6), Word(0x6AB440)}},
  {"Siren 5",   F, Always, "bColour", {Word(0x6AB420), Word(0x6AB450), Word(0x6ABA95)}},
  {"Siren 6",   F, Always, "bColour", {Word(0x6AB430), Word(0x6AB460)}},
  {"Siren 7",   F, Always, "bColour", {Word(0x6AB47E)}},
  {"Siren 8",   F, Always, "bColour", {Word(0x6AB48A), Word(0x6AB4BA)}},
  {"Siren 9",   F, Always, "bColour", {Word(0x6AB49A), Word(0x6AB4CA)}},
  {"Siren 10",  F, Always, "bColour", {Word(0x6AB4AA)}},
  {"Siren 11",  F, Always, "bColour", {Word(0x6AB4E8)}},
  {"Siren 12",  F, Always, "bColour", {Word(0x6AB4F4), Word(0x6AB524), Word(0x6AB552)}},
  {"Siren 13",  F, Always, "bColour", {Word(0x6AB514)}},
  {"Siren 14",  F, Always, "bColour", {Word(0x6AB55E), Word(0x6AB58E)}},
  {"Siren 15",  F, Always, "bColour", {Word(0x6AB56A), Word(0x6AB59A)}},
  {"Siren 16",  F, Always, "bColour", {Word(0x6AB582)}},
  {"Siren 17",  F, Always, "bColour", {Word(0x6ABA9D)}},
  {"Siren 18",  F, Always, "bColour", {Word(0x6ABABC)}},
  {"Siren 19",  F, Always, "bColour", {Word(0x6ABBD5)}},
  {"Siren 20",  F, Always, "bColour", {Word(0x6ABBDD)}},
};

// ---- GRAPHICS ----
const Tweak kGraphics[] = {
  {"Ped Dynamic Shadows",             I, IsZero, nullptr,  {Nops(0x5E6766, 2)}},
  {"Map Dynamic Shadows",             I, IsZero, "bjmp",   {JmpShort(0x7113C0)}},
  {"License Plate Texture Filtering", I, Always, "bPatch", {LowByte(0x884958)}},
  {"Texture Filter 1",                I, Always, "bPatch", {LowByte(0x884960)}},
  {"Texture Filter Min",              I, Always, "bPatch", {LowByte(0x884988)}},
  {"Texture Filter Max",              I, Always, "bPatch", {LowByte(0x88498C)}},
  {"Shadow Wrapper 1",                I, Always, "bPatch", {LowByte(0x884948)}},
  {"Shadow Wrapper 2",                I, Always, "bPatch", {LowByte(0x884934)}},
  {"Diffuse Texture Wrap",            I, Always, "bPatch", {LowByte(0x884940)}},
  {"Alpha Blend",                     I, Always, "bPatch", {LowByte(0x884924)}},
  {"Object/Vehicle Shadow Cull",      I, Always, "bPatch", {LowByte(0x8849D4)}},
  {"Character Shadow Max Size",       I, Always, "bPatch", {LowByte(0x8D5218)}},
  {"Character Shadow Min Size",       I, Always, "bPatch", {LowByte(0x8D521C)}},
  {"Vehicle Vertex Alpha",            I, Always, "bPatch", {Push8(0x5D9E21)}},
  {"Vehicle UV Ref Flags",            I, Always, "bPatch", {PushLowByteOver10000(0x5D9C82)}},
  {"Vehicle TCI",                     I, Always, "bPatch", {Push8(0x5D9D28)}},
  {"Vehicle Texture Trans Flags",     I, Always, "bPatch", {Push32(0x5D9C90)}},
  {"Vehicle Lighting",                F, Always, "bPatch", {MovEsp14(0x6FFD41)}},
  {"Stencil Shaded Opacity",          I, Always, "bPatch", {Push8(0x7115B4)}},
};

// ---- PERFORMANCE ----
const Tweak kPerformance[] = {
  {"Cloud1 Height",  F, Always, "bpushHeight", {Push32(0x716641)}},
  {"Cloud2 Height",  F, Always, "bpushHeight", {Push32(0x716654)}},
  {"Zone Text",      I, IsZero, nullptr,       {Nops(0x58AA6F, 2)}},
  {"Vertigo",        I, IsZero, "bjmp",        {JmpShort(0x524B3E)}},
  {"Speed Limiter",  I, IsZero, nullptr,       {Nops(0x72DF08, 5)}},
  {"Heat Haze",      I, IsZero, "bjmp",        {JmpShort(0x72C1B7)}},
};

// ---- AI ----
const Tweak kAI[] = {
  {"Max AI Vehicles",  I, Always, "bcmpMax", {CmpEax8(0x434222)}},
  {"Max AI Peds",      I, Always, nullptr,   {Store(0x8D2538)}},
  {"Ped Density",      F, Always, nullptr,   {Store(0x8D2530)}},
  {"Vehicle Density",  F, Always, nullptr,   {Store(0x8A5B20)}},
};

// ---- HUD: the game's instruction at the address then uses the copy instead of its own ----
const Tweak kHud[] = {
  {"Time Format",        T, Always, "bFormat", {PushTextCopy(0x58EBA9)}},
  {"+Money Format",      T, Always, "bFormat", {PushTextCopy(0x58F4C7)}},
  {"-Money Format",      T, Always, "bFormat", {PushTextCopy(0x58F509)}},
  {"Time Position X",    F, Always, "bTPosX",  {FldFloatCopy(0x58EC0C)}},
  {"Time Position Y",    F, Always, "bTPosY",  {FmulFloatCopy(0x58EBF9)}},
  {"Weapon Position Y",  F, Always, "bWPosY",  {FmulFloatCopy(0x58F90B)}},
  {"Weapon Position X",  F, Always, "bWPosX",  {FldFloatCopy(0x58F91C)}},
  {"Money Position X",   F, Always, "bMPosX",  {FmulFloatCopy(0x58F5F4)}},
  {"Money Position Y",   F, Always, "bMPosY",  {FmulFloatCopy(0x58F5DA)}},
  {"Health Bar X",       F, Always, "bHPosX",  {FmulFloatCopy(0x58EE85)}},
  {"Health Bar Y",       F, Always, "bHPosY",  {FmulFloatCopy(0x58EE7E)}},
  {"Armour Bar Y",       F, Always, "bAPosY",  {FmulFloatCopy(0x58EF32)}},
  {"Armour Bar X",       F, Always, "bAPosX",  {FmulFloatCopy(0x58EF50)}},
  {"Air Bar X",          F, Always, "bAPosX",  {FmulFloatCopy(0x58F116)}},
  {"Air Bar Y",          F, Always, "bAPosY",  {FmulFloatCopy(0x58F0F8)}},
};

// ---- MISC ----
const Tweak kMisc[] = {
  // No advertisements: the byte 5 into the game's data, and 6 bytes of code filled.
  {"Enable Ads",   I, IsZero, nullptr, {StoreByte(0xC8D4C0, 5), Nops(0x747483, 6)}},
  {"Window Name",  T, Always, nullptr, {RenameGameWindow()}},
  {"Windowed",     I, IsOne,  nullptr, {SetWindowedFlag()}},
};

}  // namespace

const TweakSection kMultipliersSection = Section("MULTIPLIERS", kMultipliers);
const TweakSection kColoursSection = Section("COLOURS", kColours);
const TweakSection kModelsSection = Section("MODELS", kModels);
const TweakSection kGraphicsSection = Section("GRAPHICS", kGraphics);
const TweakSection kPerformanceSection = Section("PERFORMANCE", kPerformance);
const TweakSection kAISection = Section("AI", kAI);
const TweakSection kHudSection = Section("HUD", kHud);
const TweakSection kMiscSection = Section("MISC", kMisc);

// MODELS, numbered keys. Read in one loop over n = 1..6, each n going through the groups in this
// order; a group takes part while n is at most its count. The words just before the first four
// groups (0x8A5AB4, 0x8A5AC4, 0x8A5AD4, 0x8A5AE4) belong to no key.
const NumberedModels kNumberedModels[] = {
  // pattern          count first word
  {"Ambulance %i",    3,    0x8A5AB8},
  {"Medic %i",        3,    0x8A5AC8},
  {"Firetruck %i",    3,    0x8A5AD8},
  {"Fireman %i",      3,    0x8A5AE8},
  {"CopCar %i",       5,    0x8A5A8C},
  {"CopPed %i",       5,    0x8A5AA0},
  {"TaxiDriver %i",   6,    0x8A5AF4},
};
const uint32_t kNumberedModelGroups = sizeof(kNumberedModels) / sizeof(kNumberedModels[0]);

