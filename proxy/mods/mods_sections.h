// The section of brevanth.ini that the mods sync reads at start-up: where the mods folder is, and
// whether the sync runs at all. The sync reads the keys itself; the names are here for the
// settings check.
#pragma once

inline constexpr char kModsSection[] = "MODS";
inline constexpr char kModsFolderKey[] = "Folder";    // the mods folder, beside gta_sa.exe ("mods")
inline constexpr char kModsEnabledKey[] = "Enabled";  // 0: the sync does nothing
