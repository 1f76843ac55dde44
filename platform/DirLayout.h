// The lines of the old DIR listing, laid out from plain values: the heading, a file's and a
// directory's line, the summary and "File not found". Nothing here reads a clock, a directory
// or a file system; CommandShell gathers the values and writes the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace DirLayout {

// A local date and time as the listing shows it: the year in full, the month 1 to 12, the
// day 1 to 31, the hour 0 to 23, the minute 0 to 59.
struct DateTime {
    int year = 1980;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
};

// The five heading lines: an empty line, the volume label, the serial as XXXX-XXXX, the
// listed directory as a DOS path (C:\WORK\SRC), an empty line.
std::string heading(std::uint32_t volumeSerial, std::string_view dosDirectory);

// A file's line: base in columns 1 to 8, extension in 10 to 12, the size with commas ending
// in column 26, the date mm-dd-yy in 28 to 35 and the time " 2:05p" in 38 to 43.
std::string fileLine(std::string_view base, std::string_view extension, std::uint64_t size,
                     const DateTime& modified);

// A directory's line: name and extension as for a file, "<DIR>" in columns 14 to 18, the
// date and time where a file's are.
std::string directoryLine(std::string_view base, std::string_view extension,
                          const DateTime& modified);

// The two closing lines: the count of entries ending in column 9 with " file(s)" and their
// bytes ending in column 32 with " bytes"; the bytes free ending in column 32.
std::string summary(std::uint64_t entryCount, std::uint64_t totalBytes, std::uint64_t bytesFree);

// What follows the heading when nothing matches.
std::string notFound();

} // namespace DirLayout
