// What brevanth-check learns from brevanth.log beside the settings file: for every pool that was
// full or nearly full in the last game, the key to raise and a value for it, weighed against the
// value brevanth.ini sets now (the log may be from a game before the last change). Plain code
// without system calls.
#pragma once

#include <string_view>
#include <vector>

#include "findings.h"

// One finding per key, from the pools' section of the last game in the log's text (none when it
// has none), without a place: a proposal such as "Peds was full in the last game (140 of 140
// slots in use at the most): set Peds=280 in [DYNAMIC LIMITS]"; information when ini already sets
// that value or more ("Peds=280 is set; the log is from a game before that: ..."); a warning when
// the key already carries the most it can. A value above what the log needed is never advised
// down.
std::vector<Finding> LogSuggestions(std::string_view log, std::string_view ini);
