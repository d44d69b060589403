// What every Windows test host needs around the code under test: its own folder, whole files, and
// a way to send a system function's calls elsewhere.
#pragma once

#include <string>

namespace testground {

// Folder of the host's own program, without a closing backslash.
std::string HostFolder();

// The whole contents of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// Sends every call of a system function to replacement: a jump written over the first five bytes
// of its entry, under temporary write access. False when the function or the access cannot be had.
bool RedirectSystemFunction(const char* module, const char* function, const void* replacement);

}  // namespace testground
