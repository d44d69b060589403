/*
 * Turns findings into an exit code, a yes or no for one kind, and a line of text in which place
 * and text are escaped separately.
 */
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

std::string FormatFinding(const Finding& finding) {
  std::string line = finding.kind == FindingKind::Information ? "note: " : "";
  if (!finding.place.empty()) line += Printable(finding.place) + ": ";
  return line + Printable(finding.text);
}
