#include "extras.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "patch/patch.h"
#include "patch/report.h"
#include "platform/platform.h"
#include "script_command.h"

bool ExtrasLoaded = false;

namespace {

constexpr char kManifest[] = "saex.dat";
constexpr char kPlacementType[] = "IPL";

// One manifest line's first two words (type and file name), each cut to 31 characters.
char cData[2][32];
// One piece of a placement line: at most 127 characters, as a line reader with a 128-byte
// buffer takes it.
char cFormat[128];

// A placement line: two model IDs, then two triples.
struct PlacementLine {
  int32_t model[2];
  float first[3];
  float second[3];
};
PlacementLine sIPL;

// The two objects of the current placement line.
int32_t dwObject[2];

// A file's text as a text-mode reader sees it: every CR LF pair becomes one LF.
bool ReadText(const char* name, std::string& text) {
  if (!PlatformReadFile(name, kExtrasFileMaxBytes, text)) return false;
  size_t kept = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    text[kept++] = text[i];
  }
  text.resize(kept);
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads the first two words of a manifest line into cData; false for a comment: no word, or a
// first word that begins with '#' or ';'. A line without a second word gets an empty name. A word
// longer than 31 characters keeps its first 31 in cData, and *cut tells so.
bool ReadManifestLine(const char* line, size_t length, bool* cut) {
  size_t at = 0;
  *cut = false;
  for (char* word : cData) {
    while (at < length && IsBlank(line[at])) ++at;
    size_t n = 0;
    for (; at < length && !IsBlank(line[at]); ++at) {
      if (n < sizeof cData[0] - 1) {
        word[n++] = line[at];
      } else {
        *cut = true;
      }
    }
    word[n] = '\0';
  }
  return cData[0][0] != '\0' && cData[0][0] != '#' && cData[0][0] != ';';
}

// Skips white space, then reads one number of the placement pattern "%i %i %f %f %f %f %f %f".
// False when no number is there, or an integer does not fit 32 bits.
bool ReadInteger(const char*& at, int32_t& value) {
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(at, &end, 0);
  if (end == at || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return false;
  value = static_cast<int32_t>(number);
  at = end;
  return true;
}

bool ReadReal(const char*& at, float& value) {
  char* end = nullptr;
  const float number = std::strtof(at, &end);
  if (end == at) return false;
  value = number;
  at = end;
  return true;
}

// Reads cFormat into sIPL; false unless all eight values were there. sIPL is filled only from a
// complete line, so nothing of an earlier line is ever used again.
bool ReadPlacementLine() {
  PlacementLine line;
  const char* at = cFormat;
  for (int32_t& model : line.model) {
    if (!ReadInteger(at, model)) return false;
  }
  for (float* triple : {line.first, line.second}) {
    for (int k = 0; k < 3; ++k) {
      if (!ReadReal(at, triple[k])) return false;
    }
  }
  sIPL = line;
  return true;
}

void PlaceObjects() {
  RunScriptCommand(kCreateObject, sIPL.model[0], double{sIPL.first[0]}, double{sIPL.first[1]},
                   double{sIPL.first[2]}, &dwObject[0]);
  RunScriptCommand(kObjectTriple, dwObject[0], double{sIPL.second[0]}, double{sIPL.second[1]},
                   double{sIPL.second[2]});
  if (sIPL.model[1] == 0) return;
  RunScriptCommand(kCreateObject, sIPL.model[1], double{sIPL.first[0]}, double{sIPL.first[1]},
                   double{sIPL.first[2]}, &dwObject[1]);
  RunScriptCommand(kObjectTriple, dwObject[1], double{sIPL.second[0]}, double{sIPL.second[1]},
                   double{sIPL.second[2]});
  RunScriptCommand(kObjectPair, dwObject[0], dwObject[1]);
}

// Every line of one placement file, in pieces of at most 127 characters; each piece counts as a
// line. A file that cannot be read is passed over.
void LoadPlacementFile(const char* name) {
  std::string text;
  if (!ReadText(name, text)) return;
  size_t at = 0;
  while (at < text.size()) {
    size_t n = 0;
    while (n < sizeof cFormat - 1 && at < text.size()) {
      const char c = text[at++];
      cFormat[n++] = c;
      if (c == '\n') break;
    }
    cFormat[n] = '\0';
    if (cFormat[0] == '#' || cFormat[0] == ';' || cFormat[0] == '\n' || cFormat[0] == '\0') {
      continue;
    }
    if (!ReadPlacementLine() || sIPL.model[0] == 0) continue;
    PlaceObjects();
  }
}

}  // namespace

void LoadExtraPlacements() {
  // An executable that is not 1.0 gets no objects: its script interpreter is not where the
  // commands are sent, nor its gate where it is read.
  if (ForeignExecutable || ExtrasLoaded ||
      *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(kExtrasGateAddress)) == 0) {
    return;
  }
  std::string manifest;
  if (ReadText(kManifest, manifest)) {
    size_t start = 0;
    unsigned number = 0;
    while (start < manifest.size()) {
      size_t end = manifest.find('\n', start);
      if (end == std::string::npos) end = manifest.size();
      bool cut = false;
      const bool entry = ReadManifestLine(manifest.data() + start, end - start, &cut);
      start = end + 1;
      ++number;
      if (!entry || std::strcmp(cData[0], kPlacementType) != 0 || cData[1][0] == '\0') continue;
      if (cut) {
        // Its first 31 characters would name another file.
        LogNote(("saex.dat line " + std::to_string(number) + ": the file name is longer than " +
                 std::to_string(sizeof cData[1] - 1) + " characters; the line is skipped")
                    .c_str());
        continue;
      }
      LoadPlacementFile(cData[1]);
    }
  }
  ExtrasLoaded = true;
}
