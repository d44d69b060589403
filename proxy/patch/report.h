// The proxy's account of what it did at start-up. Every step reports here: the settings reader
// tells each key read with text and the value it now holds; the patch primitives count what each
// key writes; a key or step with something to say calls Report, which writes the debug output's
// "PROXYDLL:" text as before and puts the same words into the log. At the end of start-up the
// account is written afresh to brevanth.log beside brevanth.ini, with the warnings about the
// settings file and the memory obtained. A folder that cannot be written
// gets no log; nothing else changes.
#pragma once

#include <string>
#include <vector>

#include "patch/setting_text.h"

// Starts the account: the log's place, the game build (GameVersion) and the totals so far. Call
// after DetectGameVersion and BuildLimitsFile.
void BeginLog();

// A key read with text: the value it holds is taken from iVar, dwVar, fVar or cTmp by kind. Ends
// the key read before it: what was written since then is that key's.
void ReportKeyRead(const char* section, const char* key, const char* text, SettingValue kind);

// "PROXYDLL: <key><what>\r\n" on the debug output; in the log "<key><what>", under the key being
// read. After start-up the line is added to the end of brevanth.log.
void Report(const char* key, const char* what);

// A line for the log only, under the key being read (the debug output stays as it is).
void LogNote(const char* what);

// Ends a start-up step: its last key is closed, and what the step wrote outside any key is put
// down under the step's name.
void ReportStepDone(const char* step);

// Writes brevanth.log afresh, with the warnings about the settings file (one line each). Returns
// false when it could not be written.
bool FinishLog(const std::vector<std::string>& warnings);

// The log's text as FinishLog writes it, and its path (empty when there is none).
const std::string& LogText();
const std::string& LogPath();
