// Text as the old system treats it: only the letters a to z have an upper case, and only
// the blank (code 32) counts as trailing white space.
#pragma once

#include <string>
#include <string_view>

namespace DosText {

// The character in upper case when it is a letter a to z; any other byte as it is.
char upper(char character);

// The text with a to z in upper case.
std::string upperCase(std::string_view text);

// The text without the blanks at its end.
std::string withoutTrailingBlanks(std::string_view text);

} // namespace DosText
