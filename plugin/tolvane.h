// tolvane-plugin: enlarges the game's archive tables, adds the IMGLIST keyword to the game's data
// lines and can switch off the game's hard-coded archives. Everything happens in RunStartup, on
// the thread that attaches the DLL; gta_sa.exe US 1.0 only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive_table.h"

namespace tolvane {

// The plug-in's own copy of the game's slot table and slot records: one area, zero at load.
struct SlotArea {
  std::uint32_t SlotTable[400];       // a slot holding zero is free
  std::uint8_t SlotRecords[400][64];  // starts where SlotTable ends
};
static_assert(sizeof(SlotArea) == 27200, "slot area size");
static_assert(offsetof(SlotArea, SlotRecords) == 1600, "SlotRecords follows SlotTable directly");

extern SlotArea Slots;

constexpr std::size_t kImgListHookBytes = 50;

// Game routines the list loader and the hook call (cdecl, caller removes the arguments).
enum HostRoutine { kCompare, kOpen, kReadLine, kClose, kAddArchive, kHostRoutineCount };
extern const std::uint32_t HostRoutines[kHostRoutineCount];

// Longest archive name of a list file that is handed to the game: its archive record keeps the
// name in the 40 bytes before its own fields, the terminating zero included.
constexpr std::size_t kLongestArchiveName = 39;

// The keyword that ImgListHook compares data lines with.
extern const char ImgListKeyword[8];

// The whole start-up: build check, settings, tables, free-slot search and IMGLIST hook.
void RunStartup();

// Makes count bytes at a game address writable and fills them with 0x90.
void NopFill(std::uint32_t address, std::uint8_t count);

}  // namespace tolvane

// Reads a list file of IMG archives and hands each listed archive to the game. Called from
// ImgListHook with the text from the ninth character of an IMGLIST line on.
extern "C" __attribute__((cdecl, force_align_arg_pointer)) void ImgListLoader(const char* listName);
