// The plug-in's one setting, read from IMG_Manager.ini as an integer.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolvane {

// An integer as the settings file writes it: decimal, or hexadecimal after "0x" or "0X", with an
// optional sign, within 32 bits (hexadecimal up to 0xFFFFFFFF). Anything else is no number.
bool ParseIniInteger(std::string_view text, std::int32_t& value);

// The key of the first section of that name in an INI text as an integer, or fallback when the
// section or the key is missing or its value is no number.
std::int32_t ReadIniInteger(std::string_view text, std::string_view section, std::string_view key,
                            std::int32_t fallback);

}  // namespace tolvane
