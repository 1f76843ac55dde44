#include "platform/DirLayout.h"

#include <cstdio>

namespace DirLayout {
namespace {

// Every line of the listing ends this way, whatever the host's own line end.
constexpr std::string_view lineEnd = "\r\n";

// A number with commas between groups of three digits.
std::string withCommas(std::uint64_t number) {
    const std::string digits = std::to_string(number);
    std::string result;
    for (std::size_t index = 0; index < digits.size(); ++index) {
        if (index > 0 && (digits.size() - index) % 3 == 0) {
            result += ',';
        }
        result += digits[index];
    }
    return result;
}

// text after blanks up to width; text wider than that stays whole.
std::string rightAligned(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// text followed by blanks up to width; text wider than that stays whole.
std::string leftAligned(std::string_view text, std::size_t width) {
    std::string result(text);
    if (result.size() < width) {
        result.append(width - result.size(), ' ');
    }
    return result;
}

// The name columns shared by files and directories: base, a blank, extension.
std::string nameColumns(std::string_view base, std::string_view extension) {
    return leftAligned(base, 8) + " " + leftAligned(extension, 3);
}

// The date and time columns of an entry: "mm-dd-yy  hh:mmx", the hour on the 12-hour clock.
std::string stamp(const DateTime& when) {
    const int hour = when.hour % 12 == 0 ? 12 : when.hour % 12;
    char text[64];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d  %2d:%02d%c", when.month, when.day,
                  when.year % 100, hour, when.minute, when.hour < 12 ? 'a' : 'p');
    return text;
}

} // namespace

std::string heading(std::uint32_t volumeSerial, std::string_view dosDirectory) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "%04X-%04X", static_cast<unsigned>(volumeSerial >> 16),
                  static_cast<unsigned>(volumeSerial & 0xffff));
    std::string text(lineEnd);
    text += " Volume in drive C has no label";
    text += lineEnd;
    text += " Volume Serial Number is ";
    text += serial;
    text += lineEnd;
    text += " Directory of ";
    text += dosDirectory;
    text += lineEnd;
    text += lineEnd;
    return text;
}

std::string fileLine(std::string_view base, std::string_view extension, std::uint64_t size,
                     const DateTime& modified) {
    return nameColumns(base, extension) + rightAligned(withCommas(size), 14) + " " +
           stamp(modified) + std::string(lineEnd);
}

std::string directoryLine(std::string_view base, std::string_view extension,
                          const DateTime& modified) {
    return nameColumns(base, extension) + " <DIR>        " + " " + stamp(modified) +
           std::string(lineEnd);
}

std::string summary(std::uint64_t entryCount, std::uint64_t totalBytes, std::uint64_t bytesFree) {
    return rightAligned(std::to_string(entryCount), 9) + " file(s)" +
           rightAligned(withCommas(totalBytes), 15) + " bytes" + std::string(lineEnd) +
           rightAligned(withCommas(bytesFree), 32) + " bytes free" + std::string(lineEnd);
}

std::string notFound() {
    return "File not found" + std::string(lineEnd);
}

} // namespace DirLayout
