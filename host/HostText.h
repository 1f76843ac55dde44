// Typed text meets the host's files in the host's character set: the console holds code
// page 437, the locale (its CODESET) names what files and names are written in. In the C
// and POSIX locale, and whatever cannot be converted at all, the code page 437 bytes stand.
#pragma once

#include <string>
#include <string_view>

namespace HostText {

// The host set: "" takes the locale's (nl_langinfo(CODESET) under LC_CTYPE), which is
// also what is used until this is called. Tests name one ("UTF-8", "ISO-8859-1").
void useCharacterSet(std::string_view name);

// True when the host set can hold the code page 437 character.
bool canHold(unsigned char cp437);

// Code page 437 text as the host's bytes; a character the set cannot hold keeps its byte.
std::string fromCp437(std::string_view cp437Text);

// Host bytes as code page 437, for the screen: each character made by fromCp437 gives its
// byte back; any other byte is kept as it is.
std::string toCp437(std::string_view hostText);

// How many characters the host's bytes stand for (the columns they take in the report).
std::size_t characterCount(std::string_view hostText);

} // namespace HostText
