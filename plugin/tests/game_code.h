// Running game code from a test: enter the game at an address with chosen registers, stop it at
// planted exits, and let host functions stand in for the game's routines. Shared by the i386
// Linux tests and the Wine game host (GCC inline assembly, AT&T syntax, both i386).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace plugintest {

// Values the registers that the game's callees must keep hold when game code is entered.
constexpr uint32_t kMarkEbx = 0xB1B1B1B1, kMarkEdi = 0xD1D1D1D1, kMarkEbp = 0xB9B9B9B9;

struct GameExit {
  uint32_t address;  // the planted exit that the game code reached
  uint32_t eax, esi, ebx, edi, ebp;
  bool stackBalanced;  // ESP at the exit equals ESP at the entry
};

// Enters game code at entry with ESI and the zero flag as given, EBX, EDI and EBP holding the marks
// above, and returns when the code reaches one of the exits planted with PlantExit.
GameExit RunGameCode(uint32_t entry, uint32_t esi, bool zeroFlag);

// Plants at a game address code that ends RunGameCode there (10 bytes).
void PlantExit(uint32_t address);
// Plants a 5-byte jump from a game address to a host function.
void PlantJump(uint32_t address, const void* target);

// ---- The five game routines, played by host functions -----------------------------------------

struct Routines {
  struct Compare { std::string a, b; int n; };
  struct Open { std::string path, mode; };
  struct Add { const char* pointer; std::string path; int flag; };

  std::map<std::string, std::vector<std::string>> files;  // list files that can be opened
  std::vector<Compare> compares;
  std::vector<Open> opens;
  std::vector<uint32_t> closes;
  std::vector<const char*> linesHanded;  // every line pointer the read-line routine returned
  std::vector<Add> adds;
  int readsAfterEnd = 0;                 // read-line calls after it had returned 0
  uint32_t badHandles = 0;               // reads or closes with a handle it never gave out

  void Clear();
};

// Plants jumps at 0x8214D0, 0x538900, 0x536F80, 0x5389D0 and 0x407610 to the stand-ins, and
// empties the record.
Routines& InstallRoutines();

// A zero-terminated copy of text whose terminator is the last readable byte before a page that
// cannot be read. Valid until the next call.
const char* AtPageEnd(const std::string& text);

}  // namespace plugintest
