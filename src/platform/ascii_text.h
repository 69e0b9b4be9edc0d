// Letter-case handling for names and keys: ASCII letters fold, every other byte compares exactly.
#pragma once

#include <string>
#include <string_view>

namespace zarvic {

// True when both texts have the same length and equal bytes once ASCII letters are folded.
bool SameTextAscii(std::string_view a, std::string_view b);

// The text with the letters a to z turned into capitals; every other byte unchanged.
std::string UpperCaseAscii(std::string_view text);

// The text without its trailing characters of codes 0 to 32.
std::string_view TrimRightControls(std::string_view text);

// The text without its leading and trailing characters of codes 0 to 32.
std::string_view TrimControls(std::string_view text);

}  // namespace zarvic
