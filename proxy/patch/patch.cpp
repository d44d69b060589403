#include "patch/patch.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

uint32_t GameVersion = kUnknownBuild;
char LimitsFile[kLimitsFileSize];
char cTmp[kSettingTextSize];
int32_t iVar;
uint32_t dwVar;
float fVar;

namespace {

constexpr uint32_t kBuildByteAddress = 0x156DDE9;
constexpr uint8_t kBuildByteUS10 = 0x8B;
constexpr uint8_t kBuildByteEU10 = 0x00;
const char kLimitsFileName[] = "brevanth.ini";

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The integer conversions of formatted input. base 0 is "%i": a 0x or 0X prefix gives
// hexadecimal, a leading 0 octal, anything else decimal; base 16 is "%x", with or without the
// prefix. Leading white space and a sign are accepted; reading stops at the first character that
// does not belong to the number. A number too large for 32 bits keeps its low 32 bits, the same
// in every build. Returns false, storing nothing, when the text does not begin with a number.
bool ScanInteger(const char* text, int base, uint32_t* result) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  uint32_t value = 0;
  bool digits = false;
  if (*p == '0') {
    digits = true;  // "0" alone, or "0x" with no hexadecimal digit after it, is zero
    ++p;
    if ((*p == 'x' || *p == 'X') && (base == 0 || base == 16)) {
      if (DigitValue(p[1]) < 16) {
        base = 16;
        ++p;
      }
    } else if (base == 0) {
      base = 8;
    }
  }
  if (base == 0) base = 10;
  for (; DigitValue(*p) < base; ++p) {
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(DigitValue(*p));
    digits = true;
  }
  if (!digits) return false;
  *result = negative ? 0u - value : value;
  return true;
}

bool ScanFloat(const char* text, float* result) {
  char* end = nullptr;
  float value = std::strtof(text, &end);
  if (end == text) return false;
  *result = value;
  return true;
}

}  // namespace

void DetectGameVersion() {
  const uint8_t build =
      *reinterpret_cast<const volatile uint8_t*>(static_cast<uintptr_t>(kBuildByteAddress));
  if (build == kBuildByteUS10) {
    GameVersion = kBuildUS10;
  } else if (build == kBuildByteEU10) {
    GameVersion = kBuildEU10;
  } else {
    GameVersion = kUnknownBuild;
  }
}

void BuildLimitsFile(void* proxyModule) {
  char path[kLimitsFileSize] = {};
  uint32_t length = PlatformModuleFileName(proxyModule, path, kLimitsFileSize);
  if (length >= kLimitsFileSize) length = 0;
  // Keep the folder with its trailing backslash.
  while (length > 0 && path[length - 1] != '\\') --length;
  if (length == 0 || length + sizeof(kLimitsFileName) > kLimitsFileSize) {
    // No usable folder: with an empty LimitsFile every key reads as empty text.
    LimitsFile[0] = '\0';
    PlatformDebugText("PROXYDLL: Folder of the proxy not found, brevanth.ini not read\r\n");
    return;
  }
  std::memcpy(LimitsFile, path, length);
  std::memcpy(LimitsFile + length, kLimitsFileName, sizeof(kLimitsFileName));
}

void ResetReaderVars() {
  cTmp[0] = '\0';
  iVar = 0;
  dwVar = 0;
  fVar = 0.0f;
}

bool SettingsReader(const char* section, const char* key, const char* format) {
  cTmp[0] = '\0';
  if (LimitsFile[0] == '\0') return false;
  PlatformReadProfileString(section, key, cTmp, kSettingTextSize, LimitsFile);
  cTmp[kSettingTextSize - 1] = '\0';
  if (cTmp[0] == '\0') return false;
  if (format == nullptr) return true;
  uint32_t number = 0;
  if (std::strcmp(format, "%i") == 0) {
    if (ScanInteger(cTmp, 0, &number)) iVar = static_cast<int32_t>(number);
  } else if (std::strcmp(format, "%x") == 0) {
    if (ScanInteger(cTmp, 16, &number)) dwVar = number;
  } else if (std::strcmp(format, "%f") == 0) {
    ScanFloat(cTmp, &fVar);
  }
  return true;
}
