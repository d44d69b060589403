// A small reader for one integer key of an INI text: sections in square brackets, lines of a key,
// an equals sign and a value; section and key names match without regard to case, blanks around
// names and values do not count, and a value may stand in quotes.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolvane {

// An integer as the settings file writes it: decimal, or hexadecimal after "0x" or "0X", with an
// optional sign, within 32 bits (hexadecimal up to 0xFFFFFFFF). Anything else is no number.
bool ParseIniInteger(std::string_view text, std::int32_t& value);

// The value of the first such key in the first section of that name, or fallback when the
// section or the key is missing or its value is no number.
std::int32_t ReadIniInteger(std::string_view text, std::string_view section, std::string_view key,
                            std::int32_t fallback);

}  // namespace tolvane
