/*
 * Joins a configured library path to a folder, compares path spellings and recognises one
 * particular image by the name in its export table. The image check reaches the file only through
 * the caller's read callback and walks it in a fixed order: DOS header, NT headers, section table,
 * export directory, name. Each step supplies the offset of the next, and the first failed read or
 * test ends the walk with false. Nothing is allocated, and the functions keep no state between
 * calls.
 */
#include "d3d9wrap/chain_load.h"

#include <cstring>

// A namespace-scope const has internal linkage by default; the extern declarations in the included
// header are what let other sources link to these.
const char kDirect3DSection[] = "DIRECT3D";
const char kLibraryKey[] = "Library";
const char* const kDirect3DKeys[] = {kLibraryKey};
// Derived from the array, so a key added above is counted without a second edit.
const uint32_t kDirect3DKeyCount = sizeof(kDirect3DKeys) / sizeof(kDirect3DKeys[0]);

// Must stay an array, not a pointer: IsProxyImage takes its sizeof as the number of name bytes to
// read.
const char kProxyExportName[] = "ridgemark-proxy.dll";

namespace {

char Folded(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  if (c == '/') return '\\';
  return c;
}

bool IsFullPath(const char* text) {
  const char first = Folded(text[0]);
  if (first == '\\') return true;                        // \folder\x.dll, \\server\share\x.dll
  // text[1] is read only after text[0] proved to be a letter, so an empty text is not read past
  // its end.
  return first >= 'a' && first <= 'z' && text[1] == ':';  // C:\folder\x.dll
}

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Dword(const uint8_t* p) {
  // Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would
  // overflow a signed int.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Offsets and values of the Windows image format (32-bit images).
constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kNewHeaderOffsetAt = 0x3C;  // e_lfanew
constexpr uint32_t kFileHeaderSize = 24;       // "PE\0\0" and the file header
constexpr uint32_t kSectionCountAt = 6;   // from the signature on
constexpr uint32_t kOptionalSizeAt = 20;
constexpr uint16_t kOptionalMagic32 = 0x10B;
constexpr uint32_t kDirectoryCountAt = 92;     // in the optional header
constexpr uint32_t kExportDirectoryAt = 96;    // data directory 0: address, size
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kMaxSections = 96;          // the most the system loader accepts
constexpr uint32_t kExportNameAt = 12;         // in the export directory

// Where the image address rva lies in the file, and how many bytes of its section follow it
// there. False when no section holds it in the file.
bool FileOffset(FileReader read, void* context, uint32_t sectionTable, uint32_t sections,
                uint32_t rva, uint32_t* offset, uint32_t* available) {
  for (uint32_t i = 0; i < sections; ++i) {
    uint8_t header[kSectionHeaderSize];
    if (!read(context, sectionTable + i * kSectionHeaderSize, header, sizeof(header))) return false;
    const uint32_t address = Dword(header + 12);
    const uint32_t rawSize = Dword(header + 16);
    const uint32_t rawAt = Dword(header + 20);
    // The first test keeps the subtraction from wrapping. With address 0x1000, rawSize 0x200 and
    // rawAt 0x400, rva 0x1010 gives offset 0x410 and 0x1F0 bytes available.
    if (rva < address || rva - address >= rawSize) continue;
    const uint32_t into = rva - address;
    if (rawAt > UINT32_MAX - into) return false;
    *offset = rawAt + into;
    *available = rawSize - into;
    return true;
  }
  return false;
}

}  // namespace

bool ChainLibraryPath(const char* folder, const char* text, char (&path)[kLibraryPathSize]) {
  path[0] = '\0';
  const size_t folderLength = IsFullPath(text) ? 0 : std::strlen(folder);
  const size_t textLength = std::strlen(text);
  // The >= leaves room for the terminating zero: 200 + 59 characters fit, 200 + 60 do not.
  if (folderLength + textLength >= kLibraryPathSize) return false;
  std::memcpy(path, folder, folderLength);
  std::memcpy(path + folderLength, text, textLength + 1);
  return true;
}

bool SameFilePath(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (Folded(*a) != Folded(*b)) return false;
  // At least one text has ended here, so equality means both have; "ab" against "abc" compares
  // zero with 'c' and fails.
  return *a == *b;
}

bool IsProxyImage(FileReader read, void* context) {
  uint8_t dos[kDosHeaderSize];
  if (!read(context, 0, dos, sizeof(dos)) || dos[0] != 'M' || dos[1] != 'Z') return false;
  const uint32_t ntAt = Dword(dos + kNewHeaderOffsetAt);

  uint8_t nt[kFileHeaderSize + kExportDirectoryAt + 8];
  // The bound keeps ntAt plus the 128 bytes read from wrapping round 32 bits.
  if (ntAt > UINT32_MAX - sizeof(nt) || !read(context, ntAt, nt, sizeof(nt))) return false;
  if (std::memcmp(nt, "PE\0\0", 4) != 0) return false;
  const uint32_t sections = Word(nt + kSectionCountAt);
  const uint32_t optionalSize = Word(nt + kOptionalSizeAt);
  const uint8_t* optional = nt + kFileHeaderSize;
  if (Word(optional) != kOptionalMagic32) return false;
  // The file's own optional header must be long enough to hold directory 0; otherwise the bytes
  // read there would already belong to the section table.
  if (optionalSize < kExportDirectoryAt + 8 || Dword(optional + kDirectoryCountAt) < 1) return false;
  if (sections == 0 || sections > kMaxSections) return false;
  const uint32_t exportRva = Dword(optional + kExportDirectoryAt);
  if (exportRva == 0) return false;  // exports nothing
  // The section table starts where the file says the optional header ends, not after a fixed size.
  const uint32_t sectionTable = ntAt + kFileHeaderSize + optionalSize;

  uint32_t at = 0, available = 0;
  uint8_t exports[kExportNameAt + 4];
  if (!FileOffset(read, context, sectionTable, sections, exportRva, &at, &available) ||
      available < sizeof(exports) || !read(context, at, exports, sizeof(exports)))
    return false;

  // The name with its terminating zero must lie inside its section's bytes in the file.
  constexpr uint32_t kNameBytes = sizeof(kProxyExportName);
  char name[kNameBytes];
  if (!FileOffset(read, context, sectionTable, sections, Dword(exports + kExportNameAt), &at,
                  &available) ||
      available < kNameBytes || !read(context, at, name, kNameBytes))
    return false;
  // The last byte is tested first so that the comparison stops inside name. A longer name has no
  // zero there, and a shorter one ends early and differs.
  return name[kNameBytes - 1] == '\0' && SameFilePath(name, kProxyExportName);
}
