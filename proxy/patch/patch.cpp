/*
 * Holds the state that reading a setting works on: the recognised build, the path of the settings
 * file and one shared set of working values. The path has to be built before a key is read,
 * because the reader answers false while it is empty. A read replaces the text buffer and then at
 * most one of the numbers, so a caller must use the result before reading the next key.
 */
#include "patch/patch.h"

#include <cstring>

#include "patch/report.h"
#include "patch/setting_text.h"
#include "platform/platform.h"

uint32_t GameVersion = kUnknownBuild;
bool ForeignExecutable = false;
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
  // A reported length of 260 or more is treated as no path, which also keeps the scan below inside
  // the array.
  if (length >= kLimitsFileSize) length = 0;
  // Keep the folder with its trailing backslash.
  while (length > 0 && path[length - 1] != '\\') --length;
  // sizeof counts the terminating zero: the file name takes 13 bytes, so the folder may be at most
  // 247 characters long.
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
  if (format == nullptr) {
    ReportKeyRead(section, key, cTmp, SettingValue::Text);
    return true;
  }
  uint32_t number = 0;
  if (std::strcmp(format, "%i") == 0) {
    // Base 0 lets the prefix decide: 0x10 gives 16, 010 gives 8 and 10 gives 10.
    if (ScanSettingInteger(cTmp, 0, &number)) iVar = static_cast<int32_t>(number);
    // Reported after the scan, because the report takes the number from iVar and not from its
    // arguments.
    ReportKeyRead(section, key, cTmp, SettingValue::Int);
  } else if (std::strcmp(format, "%x") == 0) {
    if (ScanSettingInteger(cTmp, 16, &number)) dwVar = number;
    ReportKeyRead(section, key, cTmp, SettingValue::Hex);
  } else if (std::strcmp(format, "%f") == 0) {
    ScanSettingFloat(cTmp, &fVar);
    ReportKeyRead(section, key, cTmp, SettingValue::Float);
  } else {
    ReportKeyRead(section, key, cTmp, SettingValue::Text);
  }
  return true;
}

bool SettingHasText(const char* section, const char* key) {
  if (LimitsFile[0] == '\0') return false;
  char text[kSettingTextSize];
  return PlatformReadProfileString(section, key, text, kSettingTextSize, LimitsFile) > 0;
}
