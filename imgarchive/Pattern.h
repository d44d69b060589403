// Name patterns: '*' stands for any run of characters (none included), '?' for exactly one
// character, and every other character for itself with ASCII case ignored, as names are compared.
#pragma once

#include <string_view>

namespace img {

// True when the whole name matches the pattern.
bool MatchesPattern(std::string_view pattern, std::string_view name);

}  // namespace img
