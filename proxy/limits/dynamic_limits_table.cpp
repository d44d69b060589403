// The keys of the section "DYNAMIC LIMITS": per key the game address of each value it writes.
#include "limits/dynamic_limits.h"

#include "patch/patch.h"

namespace {

// Builders for the table below.
constexpr LimitStep Push32(const char* buffer, uint32_t address, uint32_t build = kEveryBuild) {
  // Stunt Jumps and Entry Exits pass a build here, and ApplyDynamicLimit skips the row whose build
  // is not GameVersion, so at most one of their two addresses is written. Such rows also stay out
  // of the push site check.
  return {StepKind::Patch, Encoding::PushImm32, address, 0, build, 0, buffer};
}
// The operand is one byte that the processor sign-extends: 127 is the largest positive count this
// instruction can hold.
constexpr LimitStep Push8(const char* buffer, uint32_t address) {
  return {StepKind::Patch, Encoding::PushImm8, address, 0, kEveryBuild, 0, buffer};
}
// Address 0 is a filler that is never touched: ApplyDynamicLimit only reports this kind, and the
// push site check passes over every step that is not a Patch.
constexpr LimitStep Push8NoAddress(const char* buffer) {
  return {StepKind::NoKnownAddress, Encoding::PushImm8, 0, 0, kEveryBuild, 0, buffer};
}
// Not a push encoding, so the push site check does not read this address.
constexpr LimitStep Word(const char* buffer, uint32_t address) {
  return {StepKind::Patch, Encoding::Word32, address, 0, kEveryBuild, 0, buffer};
}
// A number of megabytes, written as bytes: the low 32 bits of N * 1048576.
constexpr LimitStep MegabytesWord(const char* buffer, uint32_t address) {
  // Shifting left by 20 multiplies by 1048576: 50 becomes 52428800, while 4096 wraps to 0.
  return {StepKind::Patch, Encoding::Word32, address, 0, kEveryBuild, 20, buffer};
}
// Gets the same unshifted value as the Word step of its key, so the stored number and the compared
// one change together.
constexpr LimitStep CmpEdx8(const char* buffer, uint32_t address) {
  return {StepKind::Patch, Encoding::CmpEdxImm8, address, 0, kEveryBuild, 0, buffer};
}
constexpr LimitStep Nops(uint32_t address, uint32_t length) {
  // Word32 only fills the field: PatchNops takes just the address and the length, and the key's
  // value plays no part.
  return {StepKind::Nops, Encoding::Word32, address, length, kEveryBuild, 0, nullptr};
}
// A new zero-filled block of N + extraBytes bytes whose address is stored at a game variable.
constexpr LimitStep NewBlockStoredAt(uint32_t address, uint32_t extraBytes) {
  // The block is allocated before the key's first step runs, so a failed allocation also holds
  // back the push listed ahead of it. A value of 300 with 4 extra bytes asks for 304. One pointer
  // serves the whole key, which therefore has room for one such step.
  return {StepKind::NewBlock, Encoding::Word32, address, extraBytes, kEveryBuild, 0, nullptr};
}

}  // namespace

// The header's extern declaration gives this const external linkage; without it the name would be
// local to this file.
const char kDynamicLimitsSection[] = "DYNAMIC LIMITS";

// The keys in the order they are read. Each key's steps run in the order given.
const DynamicLimit kDynamicLimits[] = {
  // key                  steps: buffer and game address
  {"Buildings",          {Push32("pushBuildings", 0x55105E)}},
  {"Dummys",             {Push32("pushDummys", 0x5510CE)}},
  {"PtrNode Doubles",    {Push32("pushPtrNodeDoubles", 0x550F81)}},
  {"IPL Files",          {Push32("pushIPL", 0x405F25), NewBlockStoredAt(0x8E3FAC, 4)}},
  {"Stunt Jumps",        {Push32("pushStuntJumps", 0x156DDE4, kBuildUS10),
                          Push32("pushStuntJumps", 0x156DE14, kBuildEU10)}},
  {"ColModels",          {Push32("pushCOL", 0x551106)}},
  {"Collision Files",    {Push32("pushCollisionFiles", 0x411457)}},
  {"QuadTreeNodes",      {Push32("pushQuadTreeNodes", 0x552C3E)}},
  {"QuadTreeNodes2",     {Push8("pushIPLQuadTree", 0x405F4C), Push8("pushIPLQuadTree", 0x41147E)}},
  {"MatDataPool",        {Push32("pushMat", 0x5DA08D), Push32("pushMat", 0x5DA105)}},
  {"AtmDataPool",        {Push32("pushATM", 0x5DA0C9)}},
  {"Vehicles",           {Push8("pushVehicles", 0x551029)}},
  {"Vehicles Structs",   {Push8("pushVehicleStructs", 0x5B8FE3)}},
  {"Peds",               {Push32("pushPeds", 0x550FF1), Push32("pushPeds", 0x551282)}},
  {"Polygons",           {Push32("pushPolys", 0x731F5F)}},
  {"PtrNode Singles",    {Push32("pushPtrNodeSingles", 0x550F45)}},
  {"EntryInfoNodes",     {Push32("pushEntryInfoNodes", 0x550FB9)}},
  {"Objects",            {Push32("pushObjects", 0x551096)}},
  {"Tasks",              {Push32("pushTasks", 0x55113E)}},
  {"Events",             {Push32("pushEvents", 0x551176)}},
  {"Point Routes",       {Push8("pushPointRoutes", 0x5511AE)}},
  {"Patrol Routes",      {Push8NoAddress("pushPatrolRoutes")}},
  {"Node Routes",        {Push8NoAddress("pushNodeRoutes")}},
  {"Task Allocators",    {Push8("pushTaskAllocators", 0x55124D)}},
  {"Ped Attractors",     {Push8("pushPedAttractors", 0x5512BB)}},
  {"Entry Exits",        {Push32("pushEntryExits", 0x156A797, kBuildUS10),
                          Push32("pushEntryExits", 0x156A777, kBuildEU10)}},
  {"Streaming Memory",   {MegabytesWord("pushStreaming", 0x8A5A80),
                          Nops(0x5B8E64, 10), Nops(0x5BCD50, 5), Nops(0x5BCD78, 5)}},
  {"Streaming Vehicles", {Word("pushStreaming", 0x8A5A84), CmpEdx8("cmpStreaming", 0x611C3D),
                          Nops(0x5BCD9C, 5), Nops(0x5B8E6E, 10)}},
};

// Must stay below the table, where the array's size is known; the header declares it without a
// bound, so loops elsewhere rely on this count.
const uint32_t kDynamicLimitCount = sizeof(kDynamicLimits) / sizeof(kDynamicLimits[0]);
