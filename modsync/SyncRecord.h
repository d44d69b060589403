// The sync's own record beside the mods folder ("<folder>.sync"): what each mod folder looked like
// when it was put in, and which of its parts went into which archive, so that a start with nothing
// changed only needs to look at the folder. The archives' stores stay the truth of what is
// installed; a record that is missing or damaged only makes the next sync look at everything.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace modsync {

struct RecordedPart {
  std::string archive;  // the archive's path as listed, lower case
  std::uint64_t hash = 0;
};

struct RecordedMod {
  std::string name;
  std::uint64_t namesSizes = 0, times = 0, content = 0;
  bool unsettled = false;  // a file's time did not vouch for its bytes when it was put in
  std::vector<RecordedPart> parts;
};

struct SyncRecord {
  // Sizes and times of the files the plan read and of the archives and stores; 0 while a sync is
  // under way (a record left then never says "nothing changed").
  std::uint64_t environment = 0;
  std::vector<RecordedMod> mods;   // in order
  std::vector<std::string> lines;  // the report's notes, repeated while nothing changes
};

// False (and an empty record) when the file is missing or cannot be read as a record.
bool ReadRecord(const std::string& path, SyncRecord& record);
// Writes the record in one step (a new file put in the old one's place); false on failure.
bool WriteRecord(const std::string& path, const SyncRecord& record);

// A mod's file: opened for reading, and read whole.
std::FILE* OpenModFile(const std::string& path);
bool ReadModFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace modsync
