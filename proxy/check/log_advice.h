// What brevanth-check learns from brevanth.log beside the settings file: for every pool that was
// full or nearly full in the last game, the key to raise and a value for it; and a warning for
// streaming memory set above what a 32-bit game can map. Plain code without system calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Streaming memory the game can reach in practice, in megabytes: a 32-bit game has 2048 MB of
// addresses in all, shared with its code, its models and textures and the graphics driver.
constexpr int kMappableStreamingMegabytes = 1024;

// One line per key to raise, from the pools' section of the last game in the log's text (none
// when it has none), such as "Peds was full in the last game (140 of 140 slots in use at the
// most): set Peds=280 in [DYNAMIC LIMITS]".
std::vector<std::string> LogSuggestions(std::string_view log);

// A warning when the settings text sets Streaming Memory above kMappableStreamingMegabytes.
std::vector<std::string> StreamingWarnings(std::string_view ini);
