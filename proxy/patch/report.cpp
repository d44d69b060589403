/*
 * Builds the start-up log in memory by comparing running totals of patched sites and bytes.
 * BeginLog takes the first snapshot; a key read with text opens an entry and closes the one before
 * it, which is charged with what was written in between. ReportStepDone closes the key still open,
 * and FinishLog adds the warnings and writes the file. Keys and steps are ignored before the start
 * and after the finish, while notes can still be added to a finished log.
 */
#include "patch/report.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "code/patch_memory.h"
#include "kit_version.h"  // KIT_VERSION
#include "patch/patch.h"
#include "platform/platform.h"

namespace {

constexpr char kLogFileName[] = "brevanth.log";
constexpr char kLineEnd[] = "\r\n";

struct OpenKey {
  bool open = false;
  std::string line;                // "[SECTION] Key = text (value ...)"
  std::vector<std::string> notes;  // what was reported while it was being read
  PatchTotals before{};            // the totals when it was read
};

struct Account {
  bool begun = false;
  bool finished = false;
  std::string path;
  std::string text;
  OpenKey key;
  PatchTotals stepStart{};  // the totals after the last key or step was closed
  uint64_t memoryAtStart = 0;
};

// A function-local static is constructed on first use, so a report does not depend on the order in
// which globals are initialised.
Account& TheAccount() {
  static Account account;
  return account;
}

void Append(std::string& text, const char* line) {
  text += line;
  text += kLineEnd;
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  // Text beyond 511 characters is cut. Lines holding a key's text or a path are joined as strings
  // instead, so this limit does not touch them.
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

std::string Written(uint32_t sites, uint64_t bytes) {
  return Printf("%" PRIu32 " site%s, %" PRIu64 " byte%s written", sites, sites == 1 ? "" : "s", bytes,
                bytes == 1 ? "" : "s");
}

void CloseKey(Account& a) {
  if (!a.key.open) return;
  const PatchTotals now = PatchesWritten();
  // The key's share is a difference: 12 sites when it was read and 15 now give it 3.
  const uint32_t sites = now.sites - a.key.before.sites;
  const uint64_t bytes = now.bytes - a.key.before.bytes;
  std::string line = a.key.line + ": ";
  line += sites > 0 ? Written(sites, bytes) : std::string("nothing written");
  Append(a.text, line.c_str());
  // Notes are held back until here because the line they stand under needs the final counts.
  for (const std::string& note : a.key.notes) Append(a.text, ("    " + note).c_str());
  a.key = OpenKey{};
  // Moving the step's baseline up keeps these writes from being counted again under the step's
  // name.
  a.stepStart = now;
}

const char* BuildName() {
  switch (GameVersion) {
    case kBuildUS10: return "US 1.0";
    case kBuildEU10: return "EU 1.0";
    default: return "not recognised (only US 1.0 and EU 1.0 are; keys that need the build are skipped)";
  }
}

// Reads the shared working values, so it has to run before another key overwrites them.
std::string ValueText(SettingValue kind) {
  switch (kind) {
    case SettingValue::Int: return Printf("%" PRId32, iVar);
    case SettingValue::Hex: return Printf("0x%08" PRIX32, dwVar);
    case SettingValue::Float: return Printf("%g", static_cast<double>(fVar));
    case SettingValue::Text: break;
  }
  return "\"" + std::string(cTmp) + "\"";
}

}  // namespace

void BeginLog() {
  Account& a = TheAccount();
  a = Account{};
  a.begun = true;
  const size_t length = std::strlen(LimitsFile);
  const char* slash = std::strrchr(LimitsFile, '\\');
  // Taking one character past the slash keeps the backslash. Without a folder the path stays
  // empty, and FinishLog then returns false without trying to write.
  if (length > 0 && slash != nullptr) a.path.assign(LimitsFile, static_cast<size_t>(slash + 1 - LimitsFile)) += kLogFileName;
  a.memoryAtStart = PlatformBytesObtained();
  a.stepStart = PatchesWritten();
  Append(a.text, "ridgemark-proxy " KIT_VERSION ": what happened at start-up");
  Append(a.text, ("Game build: " + std::string(BuildName())).c_str());
  Append(a.text, ("Settings: " + std::string(length > 0 ? LimitsFile : "(not found)")).c_str());
  Append(a.text, "");
  Append(a.text, "Keys read, with the value used, and what was written:");
}

void ReportKeyRead(const char* section, const char* key, const char* text, SettingValue kind) {
  Account& a = TheAccount();
  if (!a.begun || a.finished) return;
  // The old entry must be closed before its line and baseline are overwritten.
  CloseKey(a);
  a.key.open = true;
  a.key.before = PatchesWritten();
  a.key.line = "[" + std::string(section) + "] " + key + " = " + text + " (value " + ValueText(kind) + ")";
}

void Report(const char* key, const char* what) {
  std::string debug = std::string("PROXYDLL: ") + key + what + kLineEnd;
  PlatformDebugText(debug.c_str());
  LogNote((std::string(key) + what).c_str());
}

// A note goes to the open key if there is one, otherwise to the file once the log is finished,
// otherwise into the text being built. Before BeginLog it is dropped.
void LogNote(const char* what) {
  Account& a = TheAccount();
  if (a.key.open) {
    a.key.notes.push_back(what);
  } else if (a.finished) {
    if (!a.path.empty()) PlatformWriteFile(a.path, what + std::string(kLineEnd), true);
    a.text += what + std::string(kLineEnd);
  } else if (a.begun) {
    Append(a.text, what);
  }
}

void ReportStepDone(const char* step) {
  Account& a = TheAccount();
  if (!a.begun || a.finished) return;
  CloseKey(a);
  const PatchTotals now = PatchesWritten();
  // If a key was open, CloseKey has just moved the baseline to the present, so the difference is
  // zero and the step gets no line of its own.
  if (now.sites != a.stepStart.sites) {
    Append(a.text, (std::string(step) + ": " + Written(now.sites - a.stepStart.sites, now.bytes - a.stepStart.bytes)).c_str());
  }
  a.stepStart = now;
}

bool FinishLog(const std::vector<std::string>& warnings) {
  Account& a = TheAccount();
  if (!a.begun || a.finished) return false;
  CloseKey(a);
  Append(a.text, "");
  Append(a.text, warnings.empty() ? "Warnings about brevanth.ini: none" : "Warnings about brevanth.ini:");
  for (const std::string& w : warnings) Append(a.text, ("  " + w).c_str());
  Append(a.text, "");
  const uint64_t obtained = PlatformBytesObtained() - a.memoryAtStart;
  Append(a.text, Printf("Memory obtained: %" PRIu64 " bytes", obtained).c_str());
  // Set before the write, so the log counts as finished even when writing fails, and later notes
  // take the appending path.
  a.finished = true;
  return !a.path.empty() && PlatformWriteFile(a.path, a.text, false);
}

const std::string& LogText() { return TheAccount().text; }
const std::string& LogPath() { return TheAccount().path; }
