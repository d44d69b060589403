// The weapon names of the key "Weapon IDs", read from saweapons.txt in the current directory.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "limits/static_limits.h"
#include "patch/report.h"
#include "platform/platform.h"

char** WeaponNames = nullptr;

namespace {

// How many entries WeaponNames has.
uint32_t gWeaponNameCount = 0;

// One name from the file; a longer name keeps its first 99 characters.
constexpr size_t kNameBufferSize = 100;
char cBuffer[kNameBufferSize];

// What an entry holds when the file has no name for it: the game reads every entry.
char gNoName[1] = "";

bool IsSpace(int c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Reads the next run of characters that are not white space into cBuffer, cut to what it holds
// (the rest of a longer run is skipped). False at the end of the file.
bool ReadName(std::FILE* in) {
  int c;
  do {
    c = std::fgetc(in);
  } while (c != EOF && IsSpace(c));
  if (c == EOF) return false;
  size_t length = 0;
  for (; c != EOF && !IsSpace(c); c = std::fgetc(in)) {
    if (length + 1 < kNameBufferSize) cBuffer[length++] = static_cast<char>(c);
  }
  cBuffer[length] = '\0';
  return true;
}

}  // namespace

void ReleaseWeaponNames() {
  if (WeaponNames == nullptr) return;
  for (uint32_t i = 0; i < gWeaponNameCount; ++i) {
    if (WeaponNames[i] != gNoName) std::free(WeaponNames[i]);
  }
  std::free(WeaponNames);
  WeaponNames = nullptr;
  gWeaponNameCount = 0;
}

bool ReadWeaponNames(const char* file, uint32_t n) {
  auto** table = static_cast<char**>(std::malloc(sizeof(char*) * n));
  if (table == nullptr) return false;
  for (uint32_t i = 0; i < n; ++i) table[i] = gNoName;

  uint32_t read = 0;
  if (std::FILE* in = std::fopen(file, "r")) {
    for (; read < n && ReadName(in); ++read) {
      const size_t length = std::strlen(cBuffer);
      if (auto* name = static_cast<char*>(std::malloc(length + 1))) {
        std::memcpy(name, cBuffer, length + 1);
        table[read] = name;
      }
    }
    std::fclose(in);
    if (read < n) {
      char text[100];
      std::snprintf(text, sizeof(text), ": saweapons.txt names %u of %u weapons, the rest have none",
                    static_cast<unsigned>(read), static_cast<unsigned>(n));
      Report("Weapon IDs", text);
    }
  } else {
    Report("Weapon IDs", ": saweapons.txt not found, the weapons have no names");
  }
  // A table read before (the key applied again) goes with its names; the game code that pointed
  // at it is pointed at the new one before it runs.
  ReleaseWeaponNames();
  WeaponNames = table;
  gWeaponNameCount = n;
  return true;
}
