// Code page 437, the screen's character set, and its Unicode equivalents.
#pragma once

#include <cstdint>

namespace Cp437 {

// The Unicode code point shown for a code page 437 byte (0 shows as a blank).
char32_t toUnicode(unsigned char byte);

// The code page 437 byte for a typed character; -1 when the code page cannot hold it.
int fromUnicode(char32_t codePoint);

} // namespace Cp437
