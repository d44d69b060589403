// The start-up step that brings the archives the game loads to what the mods folder beside
// gta_sa.exe holds, before the game reads any of them; what it did goes into brevanth.log.
#pragma once

// Runs the sync on the executable's folder. Never stops the start-up: a mod that cannot be put in
// or taken out is named in the log with why, and the game starts with the archives as the sync
// left them (every mod whole, or not in at all).
void SyncModsFolder();
