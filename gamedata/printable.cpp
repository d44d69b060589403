/*
 * Copies the text byte by byte and escapes each byte outside 0x20 to 0x7E, high nibble first: 0x1B
 * becomes \x1b.
 */
#include "printable.h"

namespace gamedata {

std::string Printable(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace gamedata
