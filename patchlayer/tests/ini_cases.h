// Keys of INI files and what the system's profile reader gives for them. The i386 tests hold the
// layer's reader to this table, and the Wine host holds the system's reader and the layer's
// reader to it side by side, so that the two keep reading alike.
#pragma once

#include <string>
#include <vector>

namespace layertest {

constexpr char kSection[] = "DYNAMIC LIMITS";
constexpr char kKey[] = "Peds";
constexpr unsigned kValueBuffer = 50;  // values are read into 50 characters, as the proxy's are

struct IniCase {
  const char* what;
  const char* file;  // null: no file at all
  std::string value;  // what a read of kKey in kSection gives; empty when it is missing
};

inline const std::vector<IniCase>& IniCases() {
  static const std::vector<IniCase> cases = {
    {"plain", "[DYNAMIC LIMITS]\nPeds=200\n", "200"},
    {"any case", "[dynamic limits]\npEDS=200\n", "200"},
    {"blanks around", "  [DYNAMIC LIMITS]  \r\n  Peds  =  200  \r\n", "200"},
    {"tabs around", "\t[DYNAMIC LIMITS]\t\r\n\tPeds\t=\t200\t\r\n", "200"},
    {"no line end", "[DYNAMIC LIMITS]\nPeds=200", "200"},
    {"first of two", "[DYNAMIC LIMITS]\nPeds=200\nPeds=300\n", "200"},
    {"key with more letters first", "[DYNAMIC LIMITS]\nPedsX=1\nPeds=8\n", "8"},
    {"later section", "[STATIC LIMITS]\nPeds=1\n[DYNAMIC LIMITS]\nPeds=200\n", "200"},
    {"double quotes", "[DYNAMIC LIMITS]\nPeds=\"2 0 0\"\n", "2 0 0"},
    {"single quotes", "[DYNAMIC LIMITS]\nPeds='200'\n", "200"},
    {"one quote only", "[DYNAMIC LIMITS]\nPeds=\"200\n", "\"200"},
    {"byte order mark", "\xEF\xBB\xBF[DYNAMIC LIMITS]\r\nPeds=200\r\n", "200"},
    {"equals in value", "[DYNAMIC LIMITS]\nPeds=2=3\n", "2=3"},
    {"blanks inside the brackets", "[ DYNAMIC LIMITS ]\nPeds=200\n", "200"},
    {"text after the brackets", "[DYNAMIC LIMITS] limits\nPeds=200\n", "200"},
    {"semicolon in the value", "[DYNAMIC LIMITS]\nPeds=200 ;more\n", "200 ;more"},
    {"unclosed bracket inside the section", "[DYNAMIC LIMITS]\n[OTHER\nPeds=200\n", "200"},
    {"value cut to 49 characters",
     "[DYNAMIC LIMITS]\nPeds=1234567890123456789012345678901234567890123456789XYZ\n",
     "1234567890123456789012345678901234567890123456789"},
    {"no file", nullptr, ""},
    {"empty file", "", ""},
    {"other section", "[STATIC LIMITS]\nPeds=200\n", ""},
    {"other key", "[DYNAMIC LIMITS]\nPedz=200\n", ""},
    {"empty value", "[DYNAMIC LIMITS]\nPeds=\n", ""},
    {"blank value", "[DYNAMIC LIMITS]\nPeds=   \n", ""},
    {"commented out", "[DYNAMIC LIMITS]\n;Peds=200\n", ""},
    {"before any section", "Peds=200\n[DYNAMIC LIMITS]\n", ""},
    {"section not closed", "[DYNAMIC LIMITS\nPeds=200\n", ""},
    {"unclosed bracket inside another section", "[OTHER]\nPeds=1\n[DYNAMIC LIMITS\nPeds=2\n", ""},
    {"only in a second section of the name",
     "[DYNAMIC LIMITS]\nVehicles=1\n[DYNAMIC LIMITS]\nPeds=200\n", ""},
    {"no equals sign", "[DYNAMIC LIMITS]\nPeds\n", ""},
  };
  return cases;
}

}  // namespace layertest
