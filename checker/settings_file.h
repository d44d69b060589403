// brevanth.ini as players save it, for brevanth-check: the bytes turned into the text the checks
// read (UTF-16 from Notepad's "Unicode", with or without its byte-order mark, read as text), a
// file that is no text at all as one finding, and every finding of the file and the log beside it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "findings.h"

struct SettingsText {
  bool isText = true;             // false: not a text file; findings says so
  std::string text;               // as UTF-8
  std::vector<Finding> findings;  // about the file as a whole
};

// place: the file as the player named it, to begin the findings with.
SettingsText ReadSettingsBytes(std::string_view bytes, const std::string& place);

// The findings of a settings file's bytes and of the log beside it (empty when there is none):
// each warning with its line and what to write, then what the log proposes.
std::vector<Finding> CheckSettingsFile(std::string_view bytes, const std::string& iniPlace, std::string_view log,
                                       const std::string& logPlace);
