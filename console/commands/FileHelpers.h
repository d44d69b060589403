// Moving files between disk and archive: reading a whole disk file, importing one file with its
// messages, entering (and creating) folders, and the checks on names written to disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ImgArchive.h"

namespace console {

// Largest disk file the console stores: 65535 sectors of 2048 bytes.
constexpr std::uint64_t kMaxImportBytes = 134215680;

// The whole file, or nothing when it cannot be read (a file above kMaxImportBytes is reported
// here, with `shown`, the path as the user gave it; other failures are reported by the caller).
// `path` is in the system's form (PathFromText).
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path, const std::string& shown);

// Length of a disk file (`path` in the system's form); nothing for a folder or a path the system
// cannot look up.
std::optional<std::uint64_t> DiskFileLength(const std::string& path);

// Imports one disk file under its file name, with messages: `path` as the user typed it.
void ImportOneFile(const std::string& path);

// After a library operation failed: its reason, when it gave one, as an error of its own.
void ReportLibraryReason();

// Writes one entry's data to a new file of that name (text of the line's encoding) in the current
// folder, replacing an existing one. Returns false after reporting.
bool ExportEntry(img::ImgArchive::EntryRef entry, const std::string& fileName);

// Makes a folder current, creating it and its missing parents when needed; reports failure.
// `path` as the user typed it.
bool EnterFolder(const std::string& path);

// True for a name that names a file directly inside the current folder: not empty of meaning
// ("." or ".."), no path separator, no drive colon.
bool IsPlainFileName(const std::string& name);

// True for a name that every system can give a file: not empty, no control characters, none of
// the characters Windows keeps for itself (< > " | ? *; a drive colon is no plain file name), and text of the line's encoding.
bool NameCanBeAFile(const std::string& name);

// " (the path resolved to "...")": where a path typed by the user was looked for, the folder it
// was resolved against (the script's folder in a script) included, for the errors about it.
std::string ResolvedNote(const std::string& typed);

// Order of folder listings: letters compared without regard to case, then byte by byte.
bool NameOrderLess(const std::string& a, const std::string& b);


}  // namespace console
