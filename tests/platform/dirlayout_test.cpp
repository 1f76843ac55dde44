/*
 * Checks the text that DirLayout builds for a DIR listing, one piece at a time, from plain values
 * and without touching a file or a clock. A heading, then file and directory lines, then a summary
 * make up a full listing; the not-found message takes the place of the last two. Each test walks a
 * table whose expected lines are written without their line ends, and the comparison adds the
 * carriage return and line feed.
 */
#include "platform/DirLayout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using DirLayout::DateTime;

// The expected lines are the listing's columns written out: base 1-8, extension 10-12, size
// ending in 26, date 28-35, time 38-43; a directory's <DIR> in 14-18.
TEST(DirLayoutTest, AFileLineHasItsColumns) {
    // A DateTime is given as year, month, day, hour and minute: {1993, 1, 2, 14, 5} prints as
    // "01-02-93   2:05p". Only the last two digits of the year are kept, so 2001 gives 01, and
    // hours 0 and 12 both print as 12, told apart by "a" and "p". The size is right-aligned in
    // columns 13 to 26; 4,294,967,295 takes 13 of those 14, which leaves one blank.
    struct Case {
        const char* what;
        const char* base;
        const char* extension;
        std::uint64_t size;
        DateTime modified;
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {"size 0",         "EMPTY",    "C",   0,       {1993, 1, 2, 14, 5},   "EMPTY    C               0 01-02-93   2:05p"},
        {"size 999",       "A",        "TXT", 999,     {1993, 1, 2, 14, 5},   "A        TXT           999 01-02-93   2:05p"},
        {"size 1000",      "A",        "TXT", 1000,    {1993, 1, 2, 14, 5},   "A        TXT         1,000 01-02-93   2:05p"},
        {"size 1,234,567", "LONGFI~2", "C",   1234567, {1993, 1, 2, 14, 5},   "LONGFI~2 C       1,234,567 01-02-93   2:05p"},
        // The largest size of the old file system still leaves a blank after the extension.
        {"size 4 GiB - 1", "BIG",      "DAT", 4294967295ull, {1993, 1, 2, 14, 5}, "BIG      DAT 4,294,967,295 01-02-93   2:05p"},
        {"12:05 a.m.",     "MAIN",     "BAS", 1,       {1999, 7, 4, 0, 5},    "MAIN     BAS             1 07-04-99  12:05a"},
        {"2:05 p.m.",      "MAIN",     "BAS", 1,       {1999, 7, 4, 14, 5},   "MAIN     BAS             1 07-04-99   2:05p"},
        {"12:00 noon",     "MAIN",     "BAS", 1,       {1999, 7, 4, 12, 0},   "MAIN     BAS             1 07-04-99  12:00p"},
        {"11:59 p.m.",     "MAIN",     "BAS", 1,       {1999, 12, 31, 23, 59}, "MAIN     BAS             1 12-31-99  11:59p"},
        {"after 1999",     "X",        "C",   5,       {2001, 12, 31, 9, 7},  "X        C               5 12-31-01   9:07a"},
        {"no extension",   "NOEXT",    "",    1,       {1993, 1, 2, 14, 5},   "NOEXT                    1 01-02-93   2:05p"},
        {"full 8.3 name",  "ABCDEFGH", "XYZ", 12,      {1993, 1, 2, 14, 5},   "ABCDEFGH XYZ            12 01-02-93   2:05p"},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(DirLayout::fileLine(c.base, c.extension, c.size, c.modified),
                  std::string(c.expected) + "\r\n")
            << c.what;
    }
}

TEST(DirLayoutTest, ADirectoryLineHasDirWhereAFileHasItsSize) {
    // There is no size to pass. Columns 19 to 27 stay blank, so the date starts in column 28 just
    // as on a file line. The year 2000 prints as 00.
    struct Case {
        const char* base;
        const char* extension;
        DateTime modified;
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {"SRC", "",  {1993, 1, 2, 14, 5},    "SRC          <DIR>         01-02-93   2:05p"},
        {".",   "",  {1993, 1, 2, 0, 0},     ".            <DIR>         01-02-93  12:00a"},
        {"..",  "",  {1993, 1, 2, 0, 0},     "..           <DIR>         01-02-93  12:00a"},
        {"OLD", "D", {2000, 10, 11, 10, 30}, "OLD      D   <DIR>         10-11-00  10:30a"},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(DirLayout::directoryLine(c.base, c.extension, c.modified),
                  std::string(c.expected) + "\r\n")
            << c.base;
    }
}

TEST(DirLayoutTest, TheSummaryRightAlignsItsCountsWithCommasInTheBytes) {
    // The count is right-aligned in nine columns and the total ends in column 32, so "bytes" lines
    // up in both lines. 999999999 fills its nine columns exactly, and 99,999,999,999 takes 14 of
    // the 15 left after "file(s)", which keeps one blank. 18446744073709551615 is the largest
    // 64-bit value; with commas it is 26 characters long and still fits.
    struct Case {
        std::uint64_t count;
        std::uint64_t total;
        std::uint64_t free;
        const char* counted;
        const char* freeLine;
    };
    // clang-format off
    const Case cases[] = {
        {1,      0,             0,                 "        1 file(s)              0 bytes", "                               0 bytes free"},
        {12,     1239,          1000,              "       12 file(s)          1,239 bytes", "                           1,000 bytes free"},
        // The count has no commas; the bytes grow leftwards from column 32.
        {123456, 4294967296ull, 123456789012345ull, "   123456 file(s)  4,294,967,296 bytes", "             123,456,789,012,345 bytes free"},
        // The widest counts that keep their blanks, and the most bytes free there can be.
        {999999999, 99999999999ull, 18446744073709551615ull,
                                                   "999999999 file(s) 99,999,999,999 bytes", "      18,446,744,073,709,551,615 bytes free"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Both summary lines come back as one string, each with its own line end.
        EXPECT_EQ(DirLayout::summary(c.count, c.total, c.free),
                  std::string(c.counted) + "\r\n" + c.freeLine + "\r\n")
            << c.count;
    }
}

TEST(DirLayoutTest, TheHeadingNamesTheVolumeSerialAndTheDirectory) {
    struct Case {
        std::uint32_t serial;
        const char* directory;
        const char* serialLine;
        const char* directoryLine;
    };
    // The serial prints as eight upper-case hexadecimal digits split in the middle. The second
    // case shows that leading zeros are kept: 0x00000F0F gives 0000-0F0F.
    const Case cases[] = {
        {0x1A2B3C4D, "C:\\", " Volume Serial Number is 1A2B-3C4D", " Directory of C:\\"},
        {0x00000F0F, "C:\\WORK\\SRC", " Volume Serial Number is 0000-0F0F",
         " Directory of C:\\WORK\\SRC"},
    };
    for (const Case& c : cases) {
        // The heading starts and ends with an empty line, which makes five lines in all; code that
        // picks the entries out of a listing by position depends on that number.
        EXPECT_EQ(DirLayout::heading(c.serial, c.directory),
                  std::string("\r\n Volume in drive C has no label\r\n") + c.serialLine + "\r\n" +
                      c.directoryLine + "\r\n\r\n")
            << c.directory;
    }
}

TEST(DirLayoutTest, NothingMatchedIsFileNotFound) {
    // No empty line comes first, because the heading already ends with one.
    EXPECT_EQ(DirLayout::notFound(), "File not found\r\n");
}

} // namespace
