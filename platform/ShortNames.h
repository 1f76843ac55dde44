// The old system's rules for names, without the host: what an 8.3 name is, the 8.3 names a
// directory's host names are listed under, the wildcard match of the directory search, and
// the device names. Nothing here looks at a file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ShortNames {

// True when name already is an 8.3 name, in whatever case.
bool isShortName(std::string_view name);

// True for a host name that is not listed (it begins with a dot).
bool isHidden(std::string_view hostName);

// One 8.3 name: the base, upper case, 1 to 8 characters, and the extension, 0 to 3.
struct ShortName {
    std::string base;
    std::string extension;
};

// BASE.EXT, or BASE alone without an extension.
std::string joinedName(std::string_view base, std::string_view extension);

// The 8.3 names of the listed host names of one directory, given in byte order, one for each
// in the same order. A short name keeps itself (the first in byte order among those that only
// differ in case); every other name gets BASE~N.EXT, numbered in byte order of the host names,
// never a name already taken in the directory.
std::vector<ShortName> shortNamesOf(const std::vector<std::string_view>& sortedHostNames);

// A pattern in the form of the old directory search: an 8-character base and a 3-character
// extension, "*" filling the rest of its field with "?", "?" matching any character.
struct Pattern {
    std::string base = std::string(8, ' ');
    std::string extension = std::string(3, ' ');
};

// The pattern a file pattern's last component makes: "NAME" is "NAME.*", "NAME." has no
// extension, "." and ".." are names of their own.
Pattern patternOf(std::string_view text);

// True when the 8.3 name (base and extension, upper case) fits the pattern.
bool matches(const Pattern& pattern, std::string_view base, std::string_view extension);

// True when text holds "*" or "?".
bool hasWildcard(std::string_view text);

enum class Device { none, nul, printer, serial, console };

struct DeviceName {
    Device device = Device::none;
    int number = 0; // LPT1 is 1, COM1 and AUX are 1, ...
};

// The device a last component names: its base (before any dot, without a colon at its end)
// is NUL, PRN, LPT1 to LPT3, COM1 to COM4, AUX or CON in any case; Device::none otherwise.
DeviceName deviceOf(std::string_view component);

} // namespace ShortNames
