#include "settings_file.h"

#include <cstdint>

#include "log_advice.h"
#include "proxy/check/settings_check.h"

namespace {

void AppendUtf8(uint32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-16 code units (little- or big-endian) as UTF-8; a surrogate without its pair as U+FFFD.
std::string FromUtf16(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size() / 2);
  auto unit = [&](size_t i) {
    const auto hi = static_cast<unsigned char>(bytes[i + (bigEndian ? 0 : 1)]);
    const auto lo = static_cast<unsigned char>(bytes[i + (bigEndian ? 1 : 0)]);
    return static_cast<uint32_t>(hi << 8 | lo);
  };
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t code = unit(i);
    if (code >= 0xD800 && code < 0xDC00 && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;
    }
    AppendUtf8(code, out);
  }
  return out;
}

// UTF-16 without a byte-order mark: of the first characters, most have a zero byte on one side
// and none on the other. 1 little-endian, 2 big-endian, 0 neither.
int Utf16WithoutMark(std::string_view bytes) {
  const size_t pairs = std::min<size_t>(bytes.size() / 2, 512);
  if (pairs < 2) return 0;
  size_t zeroHigh = 0, zeroLow = 0;
  for (size_t i = 0; i < pairs; ++i) {
    zeroLow += bytes[2 * i] == '\0';
    zeroHigh += bytes[2 * i + 1] == '\0';
  }
  if (zeroHigh * 10 >= pairs * 6 && zeroLow == 0) return 1;
  if (zeroLow * 10 >= pairs * 6 && zeroHigh == 0) return 2;
  return 0;
}

// Text has no zero byte and hardly a control character other than line ends and tabs (a stray
// one or two is a slip of a text, not another kind of file).
bool LooksLikeText(std::string_view text) {
  size_t control = 0;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u == 0) return false;
    control += u < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1A;
  }
  return control <= 4 || control * 100 <= text.size();
}

}  // namespace

SettingsText ReadSettingsBytes(std::string_view bytes, const std::string& place) {
  SettingsText out;
  const bool markLe = bytes.substr(0, 2) == "\xFF\xFE";
  const bool markBe = bytes.substr(0, 2) == "\xFE\xFF";
  const int unmarked = markLe || markBe ? 0 : Utf16WithoutMark(bytes);
  if (markLe || markBe) {
    out.text = FromUtf16(bytes.substr(2), markBe);
  } else if (unmarked != 0) {
    out.text = FromUtf16(bytes, unmarked == 2);
    out.findings.push_back(
        {FindingKind::Warning, place,
         "saved as UTF-16 text without the mark at its start that tells Windows so: Windows then reads it byte by "
         "byte and the proxy finds none of its keys; save it again as ANSI or UTF-8 (in Notepad: Save As, "
         "Encoding)"});
  } else {
    out.text = std::string(bytes);
  }
  if (!LooksLikeText(out.text)) {
    // One line of its first bytes, escaped when printed.
    std::string_view start = bytes.substr(0, 48);
    start = start.substr(0, start.find('\n'));
    out.isText = false;
    out.text.clear();
    out.findings = {{FindingKind::Warning, place,
                     "not a text file, so the proxy reads no settings from it (it begins: " + std::string(start) +
                         "); name brevanth.ini or the game folder"}};
  }
  return out;
}

std::vector<Finding> CheckSettingsFile(std::string_view bytes, const std::string& iniPlace, std::string_view log,
                                       const std::string& logPlace) {
  SettingsText read = ReadSettingsBytes(bytes, iniPlace);
  std::vector<Finding> findings = std::move(read.findings);
  if (!read.isText) return findings;
  for (const std::string& line : SettingsWarnings(read.text)) findings.push_back({FindingKind::Warning, iniPlace, line});
  for (Finding& f : LogSuggestions(log, read.text)) {
    f.place = logPlace;
    findings.push_back(std::move(f));
  }
  return findings;
}
