#include "platform/ShortNames.h"

#include "platform/DosText.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace ShortNames {
namespace {

// A character an 8.3 name may hold as it is (bytes above 127 are left out: host names are
// UTF-8, whose bytes mean something else in the old code page).
bool isNameCharacter(char character) {
    const auto code = static_cast<unsigned char>(character);
    if (code < 0x21 || code > 0x7e) {
        return false;
    }
    if ((code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z') ||
        (code >= '0' && code <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'()-@^_`{}~").find(character) != std::string_view::npos;
}

// The part of an alias made from text: upper case, blanks and dots dropped, any other
// character an 8.3 name cannot hold replaced by "_".
std::string aliasPart(std::string_view text) {
    std::string result;
    for (char character : text) {
        if (character == ' ' || character == '.') {
            continue;
        }
        result += isNameCharacter(character) ? DosText::upper(character) : '_';
    }
    return result;
}

// Puts one part of a pattern into its field, upper-cased, "*" spread to the field's end.
void fillField(std::string_view text, std::string& field) {
    std::size_t position = 0;
    for (char character : text) {
        if (position == field.size()) {
            break;
        }
        if (character == '*') {
            while (position < field.size()) {
                field[position++] = '?';
            }
            break;
        }
        field[position++] = DosText::upper(character);
    }
}

// True when a name part, padded with blanks, fits one field of the pattern.
bool fieldMatches(const std::string& pattern, std::string_view name) {
    if (name.size() > pattern.size()) {
        return false;
    }
    for (std::size_t position = 0; position < pattern.size(); ++position) {
        const char character = position < name.size() ? name[position] : ' ';
        if (pattern[position] != '?' && pattern[position] != character) {
            return false;
        }
    }
    return true;
}

struct KnownDevice {
    std::string_view name;
    Device device;
    int number;
};

constexpr KnownDevice deviceNames[] = {
    {"NUL", Device::nul, 0},      {"PRN", Device::printer, 1},  {"LPT1", Device::printer, 1},
    {"LPT2", Device::printer, 2}, {"LPT3", Device::printer, 3}, {"AUX", Device::serial, 1},
    {"COM1", Device::serial, 1},  {"COM2", Device::serial, 2},  {"COM3", Device::serial, 3},
    {"COM4", Device::serial, 4},  {"CON", Device::console, 0},
};

} // namespace

bool isShortName(std::string_view name) {
    const auto dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3) {
        return false;
    }
    if (dot != std::string_view::npos && extension.empty()) {
        return false;
    }
    return std::all_of(base.begin(), base.end(), isNameCharacter) &&
           std::all_of(extension.begin(), extension.end(), isNameCharacter);
}

bool isHidden(std::string_view hostName) {
    return !hostName.empty() && hostName[0] == '.';
}

std::string joinedName(std::string_view base, std::string_view extension) {
    std::string result(base);
    if (!extension.empty()) {
        result += '.';
        result += extension;
    }
    return result;
}

std::vector<ShortName> shortNamesOf(const std::vector<std::string_view>& sortedHostNames) {
    std::vector<ShortName> names(sortedHostNames.size());
    std::unordered_set<std::string> taken;
    std::vector<std::size_t> needAlias;
    for (std::size_t index = 0; index < sortedHostNames.size(); ++index) {
        const std::string_view host = sortedHostNames[index];
        if (isShortName(host)) {
            const std::string plain = DosText::upperCase(host);
            if (taken.insert(plain).second) {
                const auto dot = plain.find('.');
                names[index].base = plain.substr(0, dot);
                names[index].extension = dot == std::string::npos ? "" : plain.substr(dot + 1);
                continue;
            }
        }
        needAlias.push_back(index);
    }
    // The next number to try for each base and extension: the ones below it are all taken,
    // so many names on one base cost no more than a few.
    std::unordered_map<std::string, int> nextNumber;
    for (const std::size_t index : needAlias) {
        const std::string_view host = sortedHostNames[index];
        const auto dot = host.rfind('.');
        std::string base = aliasPart(host.substr(0, dot));
        std::string extension =
            dot == std::string_view::npos ? "" : aliasPart(host.substr(dot + 1));
        if (base.empty()) {
            base.push_back('_');
        }
        extension = extension.substr(0, 3);
        int& number = nextNumber.try_emplace(base.substr(0, 6) + "." + extension, 1).first->second;
        for (;; ++number) {
            std::string suffix = std::to_string(number);
            suffix.insert(suffix.begin(), '~');
            const std::string candidate =
                base.substr(0, 8 - std::min<std::size_t>(suffix.size(), 7)) + suffix;
            if (taken.insert(joinedName(candidate, extension)).second) {
                names[index].base = candidate;
                names[index].extension = extension;
                ++number;
                break;
            }
        }
    }
    return names;
}

Pattern patternOf(std::string_view text) {
    Pattern pattern;
    // "." and ".." are names of their own, not a base with an extension.
    if (text == "." || text == "..") {
        fillField(text, pattern.base);
        return pattern;
    }
    const auto dot = text.find('.');
    fillField(text.substr(0, dot), pattern.base);
    // A name without a dot is NAME.*; one that ends in its dot ("*.") has no extension.
    fillField(dot == std::string_view::npos ? "*" : text.substr(dot + 1), pattern.extension);
    return pattern;
}

bool matches(const Pattern& pattern, std::string_view base, std::string_view extension) {
    return fieldMatches(pattern.base, base) && fieldMatches(pattern.extension, extension);
}

bool hasWildcard(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

DeviceName deviceOf(std::string_view component) {
    if (!component.empty() && component.back() == ':') {
        component.remove_suffix(1);
    }
    const std::string base = DosText::upperCase(component.substr(0, component.find('.')));
    for (const KnownDevice& device : deviceNames) {
        if (base == device.name) {
            return {device.device, device.number};
        }
    }
    return {};
}

} // namespace ShortNames
