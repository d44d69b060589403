// The sections of brevanth.ini that swap files and modules: any key is a file or module name.
#pragma once

inline constexpr char kFilesSection[] = "FILES";
inline constexpr char kModulesSection[] = "MODULES";
