// The section of brevanth.ini that the mods sync reads: where the mods folder is, and whether the
// sync runs at all. The sync reads the keys itself; the proxy's settings check knows them by these
// names too, so that a player's [MODS] section is checked as the sync will read it.
#pragma once

inline constexpr char kModsSection[] = "MODS";
inline constexpr char kModsFolderKey[] = "Folder";    // the mods folder, beside gta_sa.exe ("mods")
inline constexpr char kModsEnabledKey[] = "Enabled";  // 0: the sync does nothing
