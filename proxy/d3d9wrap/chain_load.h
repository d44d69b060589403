// Passing Direct3D on to another d3d9.dll than the system's: the section "DIRECT3D" of
// brevanth.ini, the path its key names, and how a file is known to be this proxy. Plain data and
// plain code, no system calls: the DLL, its i386 tests and any offline tool share it.
#pragma once

#include <cstdint>

// [DIRECT3D]
// Library=<file>   the d3d9.dll to load in place of the system's, relative to the game folder
//                  (the folder of the proxy and brevanth.ini) unless it is a full path
extern const char kDirect3DSection[];
extern const char kLibraryKey[];
// The keys of the section, in the order they are read.
extern const char* const kDirect3DKeys[];
extern const uint32_t kDirect3DKeyCount;

// Room for a path, terminating zero included (the system's limit for the ANSI file calls).
constexpr uint32_t kLibraryPathSize = 260;

// The file a Library text names: a text that begins with a drive ("C:"), a backslash or a slash
// is a full path and kept as it is; any other is joined to folder, which ends in a backslash.
// False, with path empty, when the result does not fit in kLibraryPathSize - 1 characters.
bool ChainLibraryPath(const char* folder, const char* text, char (&path)[kLibraryPathSize]);

// Whether two full paths name the same file as the system spells them: letter case does not
// count (ASCII), and a slash is the same as a backslash.
bool SameFilePath(const char* a, const char* b);

// The library name written in the proxy's export directory (the LIBRARY line of d3d9.def). The
// game and the system loader only ever look at the file name and the export Direct3DCreate9, so
// this name is free to be the proxy's own: no other d3d9.dll carries it, whatever its file is
// called, and every build of the proxy does.
extern const char kProxyExportName[];

// Reads size bytes at offset of a file into buffer; false when they cannot all be read.
using FileReader = bool (*)(void* context, uint32_t offset, void* buffer, uint32_t size);

// True when the file is a 32-bit Windows image whose export directory carries kProxyExportName
// (letter case aside): a copy or another build of this proxy, under whatever file name. Reads
// only the headers, the section table and the export directory, each checked against what the
// file holds; a damaged or foreign file is simply not the proxy.
bool IsProxyImage(FileReader read, void* context);
