// What brevanth-check finds, as data: each finding has a kind and a place, and the summary, the
// grouping and the exit code are decided from the kinds alone, never from a finding's text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gamedata/printable.h"

enum class FindingKind {
  Crash,        // the game will crash (while loading, or when the table overflows)
  Proposal,     // a key of brevanth.ini to set, with its value
  Warning,      // a line or file that changes nothing, or something else than it seems to
  Information,  // changes no exit code
};

struct Finding {
  FindingKind kind;
  std::string place;  // "DATA\GTA.DAT: line 3", "models\gta3.img: entry 7 \"x.dff\"", or empty
  std::string text;
};

// The exit code of a run: 1 when any finding is more than information, 0 otherwise.
int ExitCodeOf(const std::vector<Finding>& findings);
bool AnyOf(const std::vector<Finding>& findings, FindingKind kind);

// Bytes below 0x20 and from 0x7F on as \xhh, the way img-console's -list shows entry names.
using gamedata::Printable;

// "place: text", escaped; information begins "note: ".
std::string FormatFinding(const Finding& finding);
