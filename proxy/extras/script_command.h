// Single commands of the game's mission-script language, carried out by the game's own script
// interpreter: the command is encoded into a buffer of the proxy, a script-thread record of the
// proxy is aimed at it, and the game's routine that executes one command of a thread is called.
// Only on the thread on which the game runs its scripts; not re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>

// A command: its opcode, lowest byte first, followed directly by one letter per argument and a
// zero. The letters, and what RunScriptCommand takes for each:
//   i  an integer constant            int
//   f  a real constant (sent as float) double
//   v  a variable of the caller        int32_t*; the command may read and change it
using ScriptCommandSpec = const char*;

// The commands the extra placements use.
constexpr ScriptCommandSpec kCreateObject = "\x9B\x02" "ifffv";  // model, triple -> object handle
constexpr ScriptCommandSpec kObjectTriple = "\x53\x04" "ifff";   // object handle, triple
constexpr ScriptCommandSpec kObjectPair = "\x27\x08" "ii";       // object handle, object handle

// Game addresses of the supported builds.
constexpr uint32_t kExecuteCommandAddress = 0x469F00;  // executes the command at a thread's IP
constexpr uint32_t kScriptGlobalsAddress = 0xA49960;   // the game's script global variables

constexpr size_t kScriptBufferSize = 256;
constexpr size_t kMaxVariableArguments = 16;
constexpr size_t kScriptThreadSize = 0x100;        // covers the game's whole thread record
constexpr size_t kThreadInstructionPointer = 0x14;  // 32-bit address of the next command
constexpr size_t kThreadResult = 0xC5;              // result byte of the last command

// Encodes the command with its values into ScriptBuffer (command 0x0001 "wait 0" behind it), lends
// the script global variables 0, 1, ... to its v arguments, has the game execute it and copies the
// variables back to the caller, putting back what the globals held. Returns the thread's result
// byte. A command with an unknown letter, more than kMaxVariableArguments v arguments, or an
// encoding that would not fit ScriptBuffer is refused before anything is written: 0.
uint8_t RunScriptCommand(ScriptCommandSpec spec, ...);

// The proxy's static storage, visible for the tests.
extern uint8_t ScriptBuffer[kScriptBufferSize];
extern uint8_t ScriptThread[kScriptThreadSize];
extern int32_t SavedGlobals[kMaxVariableArguments];
extern const uint8_t WaitBuf[4];
