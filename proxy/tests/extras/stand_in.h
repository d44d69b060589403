// A stand-in for the game's routine at 0x469F00, which executes the command at the instruction
// pointer of the script thread passed in ECX. It records each command it is given (the bytes from
// the instruction pointer through the "wait 0" behind the command, and the command read back as
// text), sees what the script globals hold, gives every variable argument a new object handle in
// its global and sets the thread's result byte. Shared by the i386 tests and the Wine host; the
// game image must be writable and executable at its real addresses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "code/code_writer.h"
#include "game_image.h"

namespace standin {

constexpr uint32_t kExecuteAddress = 0x469F00;
constexpr uint32_t kGlobals = 0xA49960;
constexpr int kGlobalsWatched = 16;
constexpr uint32_t kIpOffset = 0x14;
constexpr uint32_t kResultOffset = 0xC5;
constexpr int32_t kFirstHandle = 1001;
constexpr uint8_t kWait[4] = {0x01, 0x00, 0x04, 0x00};

// What the globals hold outside the commands: slot k holds Sentinel(k).
inline int32_t Sentinel(int k) { return 0x5E000000 + k; }

struct Command {
  uint32_t thread = 0;            // ECX
  uint32_t ip = 0;                // the thread's instruction pointer
  std::vector<uint8_t> bytes;     // from the instruction pointer through the wait behind it
  std::string text;               // read back, e.g. "029B 1234 1 -2.5 10 v0"
  std::vector<int32_t> lentIn;    // what the global of each v argument held when it began
  bool waitFollows = false;       // the four bytes 01 00 04 00 come right after the arguments
  bool otherGlobalsIntact = true;  // every global not lent to the command held its sentinel
  bool threadClean = true;        // the record was zero but for the pointer and the result byte
  uint32_t probed = 0;            // what State::probe gave when the command ran
};

struct State {
  std::vector<Command> commands;
  // Arguments of each opcode; -1: read arguments until the wait comes.
  std::map<uint16_t, int> argumentCounts = {{0x029B, 5}, {0x0453, 4}, {0x0827, 2}};
  int32_t nextHandle = kFirstHandle;
  uint8_t result = 0x5A;
  uint32_t (*probe)() = nullptr;  // asked once per command, when set
};

inline State& Recorded() {
  static State state;
  return state;
}

inline uint32_t Read32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline volatile int32_t* Global(uint32_t offset) {
  return reinterpret_cast<volatile int32_t*>(static_cast<uintptr_t>(kGlobals + offset));
}

inline uint8_t __attribute__((thiscall)) Execute(uint8_t* thread) {
  State& state = Recorded();
  Command c;
  c.thread = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(thread));
  c.ip = Read32(thread + kIpOffset);
  for (uint32_t k = 0; k < kResultOffset; ++k) {
    if (k >= kIpOffset && k < kIpOffset + 4) continue;
    if (thread[k] != 0) c.threadClean = false;
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(c.ip));
  const uint16_t opcode = static_cast<uint16_t>(p[0] | p[1] << 8);
  char part[64];
  std::snprintf(part, sizeof part, "%04X", opcode);
  c.text = part;
  const auto known = state.argumentCounts.find(opcode);
  const int arguments = known == state.argumentCounts.end() ? 0 : known->second;
  bool lent[kGlobalsWatched] = {};
  std::vector<uint32_t> variables;
  size_t at = 2;
  for (int a = 0; arguments < 0 ? std::memcmp(p + at, kWait, sizeof kWait) != 0 : a < arguments;
       ++a) {
    const uint8_t type = p[at++];
    if (type == 4) {
      std::snprintf(part, sizeof part, " %d", int8_t(p[at]));
      at += 1;
    } else if (type == 5) {
      std::snprintf(part, sizeof part, " %d", int16_t(p[at] | p[at + 1] << 8));
      at += 2;
    } else if (type == 1) {
      std::snprintf(part, sizeof part, " %d", int32_t(Read32(p + at)));
      at += 4;
    } else if (type == 6) {
      const uint32_t bits = Read32(p + at);
      float real;
      std::memcpy(&real, &bits, 4);
      std::snprintf(part, sizeof part, " %g", double(real));
      at += 4;
    } else if (type == 2) {
      const uint32_t offset = uint32_t(p[at] | p[at + 1] << 8);
      std::snprintf(part, sizeof part, " v%u", offset / 4);
      c.lentIn.push_back(int32_t{*Global(offset)});
      if (offset / 4 < kGlobalsWatched) lent[offset / 4] = true;
      variables.push_back(offset);
      at += 2;
    } else {
      std::snprintf(part, sizeof part, " ?%02X", type);
      c.text += part;
      break;  // the rest cannot be read
    }
    c.text += part;
  }
  c.waitFollows = std::memcmp(p + at, kWait, sizeof kWait) == 0;
  c.bytes.assign(p, p + at + sizeof kWait);
  for (int k = 0; k < kGlobalsWatched; ++k) {
    if (!lent[k] && *Global(4 * k) != Sentinel(k)) c.otherGlobalsIntact = false;
  }
  for (uint32_t offset : variables) *Global(offset) = state.nextHandle++;
  thread[kResultOffset] = state.result;
  if (state.probe != nullptr) c.probed = state.probe();
  state.commands.push_back(c);
  return state.result;
}

// Puts a jump to the stand-in at 0x469F00, the globals to their sentinels, and clears the record.
inline void Plant() {
  CodeWriter<5> jump(kExecuteAddress);
  jump.Bytes({0xE9}).Rel32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&Execute)));
  std::vector<uint8_t> code(jump.Data(), jump.Data() + jump.Size());
  testground::Write(kExecuteAddress, code);
  for (int k = 0; k < kGlobalsWatched; ++k) *Global(4 * k) = Sentinel(k);
  Recorded() = State();
}

// The command texts recorded since Plant.
inline std::vector<std::string> Texts() {
  std::vector<std::string> texts;
  for (const Command& c : Recorded().commands) texts.push_back(c.text);
  return texts;
}

inline bool GlobalsIntact() {
  for (int k = 0; k < kGlobalsWatched; ++k) {
    if (*Global(4 * k) != Sentinel(k)) return false;
  }
  return true;
}

}  // namespace standin
