#include "findings.h"

int ExitCodeOf(const std::vector<Finding>& findings) {
  for (const Finding& f : findings)
    if (f.kind != FindingKind::Information) return 1;
  return 0;
}

bool AnyOf(const std::vector<Finding>& findings, FindingKind kind) {
  for (const Finding& f : findings)
    if (f.kind == kind) return true;
  return false;
}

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

std::string FormatFinding(const Finding& finding) {
  std::string line = finding.kind == FindingKind::Information ? "note: " : "";
  if (!finding.place.empty()) line += Printable(finding.place) + ": ";
  return line + Printable(finding.text);
}
