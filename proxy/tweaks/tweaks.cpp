#include "tweaks/tweaks.h"

#include <cstdio>
#include <cstring>

#include "patch/patch.h"
#include "patch/report.h"
#include "platform/platform.h"
#include "state/game_state.h"
#include "tweaks/tweak_tables.h"

namespace {

// Name of a numbered model key, built from its pattern ("Ambulance %i") and number.
char cIni[34];

// saloader.ini: no folder, so it is looked for in the current directory. A module name has at
// most 99 characters; a longer line is skipped whole, since a piece of it would name another
// module.
const char kModuleListFile[] = "saloader.ini";
char cBuf[100];

// Reads one line of the list into cBuf without its line end (LF, or CR LF). False at the end of
// the file. *tooLong: the line had more than sizeof(cBuf) - 1 characters; cBuf holds its start.
bool ReadModuleLine(FILE* list, bool* tooLong) {
  size_t length = 0;
  size_t carriageReturns = 0;  // at the end of what was read so far
  bool any = false;
  bool ended = false;  // a zero byte ends the name Windows would see; the rest of the line goes
  *tooLong = false;
  for (int c; (c = std::fgetc(list)) != EOF;) {
    any = true;
    if (c == '\n') break;
    if (ended) continue;
    if (c == '\0') {
      ended = true;
      continue;
    }
    if (c == '\r') {
      ++carriageReturns;
      continue;
    }
    // Carriage returns inside the line belong to it.
    for (; carriageReturns > 0; --carriageReturns) {
      if (length < sizeof(cBuf) - 1) cBuf[length++] = '\r'; else *tooLong = true;
    }
    if (length < sizeof(cBuf) - 1) cBuf[length++] = static_cast<char>(c); else *tooLong = true;
  }
  cBuf[length] = '\0';
  return any;
}

const char* ScanFormat(Format format) {
  switch (format) {
    case Format::Int: return "%i";
    case Format::Hex: return "%x";
    case Format::Float: return "%f";
    case Format::Text: break;
  }
  return nullptr;
}

uint32_t ByRule(uint32_t value, ValueRule rule) {
  switch (rule) {
    case ValueRule::AsRead:
      break;
    case ValueRule::HighestByteFirst:
      return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
    case ValueRule::LowByteOver10000:
      return 0x10000 | (value & 0xFF);
  }
  return value;
}

// An ordinary write into the game's writable data.
void StoreInGame(uint32_t address, const void* bytes, uint32_t length) {
  StoreBytes(address, bytes, length);
}

uint32_t AddressOf(const void* block) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
}

// The heap copy a key hands the game (its text with the terminating zero, or its float), made
// before any of the key's steps writes: a key whose copy cannot be had changes nothing. Returns
// false when the key is not to be applied; *copy stays null for a key without a copy.
bool MakeCopy(const Tweak& tweak, uint32_t value, void** copy) {
  for (const TweakStep& step : tweak.steps) {
    if (step.kind == StepKind::CopyText) {
      if (!IsNumberFormatText(cTmp)) {
        Report(tweak.key, ": only whole-number conversions (%d, %i, %u, %o, %x, %X, %c) and %% "
                          "may be used, the key is not applied");
        return false;
      }
      // The game prints the text into a buffer of its own; what may not fit is not handed over.
      const uint32_t longest = LongestFormatOutput(cTmp);
      if (longest > kLongestHudText) {
        char what[160];
        std::snprintf(what, sizeof(what),
                      ": can print up to %u characters, more than the %u the game's buffer holds, "
                      "the key is not applied",
                      static_cast<unsigned>(longest), static_cast<unsigned>(kLongestHudText));
        Report(tweak.key, what);
        return false;
      }
      // SettingsReader leaves at most kSettingTextSize - 1 characters; never copy more.
      uint32_t length = 0;
      while (length < kSettingTextSize - 1 && cTmp[length] != '\0') ++length;
      char* text = static_cast<char*>(PlatformHeapBlock(length + 1));
      if (text == nullptr) {
        Report(tweak.key, ": no memory for its copy, the key is not applied");
        return false;
      }
      std::memcpy(text, cTmp, length);
      text[length] = '\0';
      *copy = text;
    } else if (step.kind == StepKind::CopyFloat) {
      void* number = PlatformHeapBlock(4);
      if (number == nullptr) {
        Report(tweak.key, ": no memory for its copy, the key is not applied");
        return false;
      }
      std::memcpy(number, &value, 4);
      *copy = number;
    }
  }
  return true;
}

void ApplySection(const TweakSection& section) {
  for (uint32_t i = 0; i < section.count; ++i) ApplyTweak(section.name, section.keys[i]);
}

}  // namespace

void ApplyTweak(const char* section, const Tweak& tweak) {
  if (!SettingsReader(section, tweak.key, ScanFormat(tweak.format))) return;
  uint32_t value = 0;
  switch (tweak.format) {
    case Format::Int:
      dwVar = static_cast<uint32_t>(iVar);
      value = dwVar;
      break;
    case Format::Hex:
      value = dwVar;
      break;
    case Format::Float:
      std::memcpy(&value, &fVar, 4);  // the float's own bits
      break;
    case Format::Text:
      break;
  }
  if (tweak.when == When::IsZero && iVar != 0) {
    LogNote("this key acts only when it is 0; nothing written");
    return;
  }
  if (tweak.when == When::IsOne && iVar != 1) {
    LogNote("this key acts only when it is 1; nothing written");
    return;
  }

  void* copy = nullptr;
  if (!MakeCopy(tweak, value, &copy)) return;

  for (const TweakStep& step : tweak.steps) {
    uint8_t buffer[kMaxEncodedLength];
    switch (step.kind) {
      case StepKind::None:
        break;
      case StepKind::Patch: {
        const uint32_t length = Encode(step.encoding, ByRule(value, step.rule), buffer);
        PatchBytes(step.address, buffer, length);
        break;
      }
      case StepKind::Nops:
        PatchNops(step.address, step.extra);
        break;
      case StepKind::Store: {
        const uint32_t word = ByRule(value, step.rule);
        StoreInGame(step.address, &word, 4);
        break;
      }
      case StepKind::StoreByte: {
        const uint8_t byte = static_cast<uint8_t>(step.extra);
        StoreInGame(step.address, &byte, 1);
        break;
      }
      case StepKind::CopyText:
      case StepKind::CopyFloat: {
        const uint32_t length = Encode(step.encoding, AddressOf(copy), buffer);
        PatchBytes(step.address, buffer, length);
        break;
      }
      case StepKind::RenameWindow:
        // Looked up again: the window may have come since start-up began. None, nothing done.
        if (void* window = PlatformFindWindow(kGameWindowCaption)) {
          PlatformSetWindowText(window, cTmp);
        }
        break;
      case StepKind::SetWindowed:
        WindowedFlag = 1;
        break;
    }
  }
}

void ApplyMultipliers() { ApplySection(kMultipliersSection); }

void ApplyColours() { ApplySection(kColoursSection); }

void ApplyModels() {
  uint32_t highest = 0;
  for (uint32_t g = 0; g < kNumberedModelGroups; ++g) {
    if (kNumberedModels[g].count > highest) highest = kNumberedModels[g].count;
  }
  for (uint32_t n = 1; n <= highest; ++n) {
    for (uint32_t g = 0; g < kNumberedModelGroups; ++g) {
      const NumberedModels& group = kNumberedModels[g];
      if (n > group.count) continue;
      std::snprintf(cIni, sizeof(cIni), group.pattern, static_cast<int>(n));
      const Tweak slot = {cIni, Format::Int, When::Always, nullptr,
                          {{StepKind::Store, Encoding::Word32, ValueRule::AsRead,
                            group.first + 4 * (n - 1), 0}}};
      ApplyTweak(kModelsSection.name, slot);
    }
  }
  ApplySection(kModelsSection);
}

void ApplyGraphics() { ApplySection(kGraphicsSection); }

void ApplyPerformance() { ApplySection(kPerformanceSection); }

void ApplyAI() { ApplySection(kAISection); }

void ApplyHud() { ApplySection(kHudSection); }

void ApplyMisc() { ApplySection(kMiscSection); }

void WriteFixedPatch() {
  // Written at every start, whatever the settings: the game routine that begins at 0x6D2600
  // returns at once to its caller.
  static const uint8_t bcmpFlight[3] = {
    0xC2, 0x08, 0x00,  // ret 8        ; back to the caller, removing its 8 bytes of arguments
  };
  PatchBytes(0x6D2600, bcmpFlight, sizeof(bcmpFlight));
}

void LoadModuleList() {
  FILE* list = std::fopen(kModuleListFile, "r");
  if (list == nullptr) return;  // no list: nothing to load, nothing said
  bool tooLong = false;
  for (unsigned number = 1; ReadModuleLine(list, &tooLong); ++number) {
    if (cBuf[0] == '#' || cBuf[0] == ';') continue;  // a comment, however long
    if (tooLong) {
      char what[120];
      std::snprintf(what, sizeof(what),
                    "%s line %u: the module name is longer than %u characters; the line is skipped",
                    kModuleListFile, number, static_cast<unsigned>(sizeof(cBuf) - 1));
      LogNote(what);
      continue;
    }
    if (cBuf[0] == '\0') continue;  // an empty line names no module
    // Blanks stay: the name is passed as written.
    PlatformLoadModule(cBuf);  // a module that cannot be loaded is passed over in silence
  }
  std::fclose(list);
}
