/*
 * Checks the 8.3 name rules with tables of cases: which names are already short, which aliases a
 * directory's long names get, how wildcard patterns match, and which names mean devices. Aliases
 * are computed for a whole directory at once, because each depends on the names beside it.
 * Matching works on a base and an extension held apart, which is also how shortNamesOf returns
 * them. Failed checks print the input to identify the row.
 */
#include "platform/ShortNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ShortNames::Device;

// A short name has a base of 1 to 8 characters and, after a single dot, an extension of 1 to 3;
// letter case does not matter. The last row is short enough at 5 bytes plus extension, so it is
// refused for its non-ASCII bytes alone.
TEST(ShortNamesTest, ShortNamesAreEightDotThreeOfTheCharactersAnOldNameMayHold) {
    struct Case {
        const char* name;
        bool isShort;
    };
    const Case cases[] = {
        {"MAIN.BAS", true},
        {"main.bas", true},
        {"Main.Bas", true},
        {"NOEXT", true},
        {"ABCDEFGH.XYZ", true},
        {"A", true},
        {"~$x-1@.{}!", true},
        {"ABCDEFGHI.C", false},
        {"A.BASX", false},
        {"A.B.C", false},
        {"TRAILING.", false},
        {".HIDDEN", false},
        {"", false},
        {"MY FILE.TXT", false},
        {"X+Y.C", false},
        {"A[1].C", false},
        {"\xc3\xa9t\xc3\xa9.c", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShortNames::isShortName(c.name), c.isShort) << c.name;
    }
}

// One directory's host names, in byte order, with the 8.3 names they are listed under.
TEST(ShortNamesTest, EveryHostNameOfADirectoryGetsAUniqueShortName) {
    struct Case {
        std::vector<std::string_view> hostNames;
        std::vector<std::string> expected;
    };
    // An alias drops blanks and inner dots, turns characters such as "+" into "_", and cuts the
    // base to make room for the number: "x+y=z[1].c" becomes X_Y_Z_1_, then X_Y_Z_ plus "~1". The
    // last dot starts the extension, cut to three. Numbers count up only on a clash, so NAME01 to
    // NAME10 all get "~1", while the ten names starting with "aaaaaaa" share AAAAAA and reach
    // "~10", leaving five letters.
    const Case cases[] = {
        {{"MAIN.BAS", "Main.bas", "main.bas"}, {"MAIN.BAS", "MAIN~1.BAS", "MAIN~2.BAS"}},
        {{"longfile2.c", "longfilename.c"}, {"LONGFI~1.C", "LONGFI~2.C"}},
        {{" lead.c", "a.b.c", "many.dots.in.name", "my file.txt"},
         {"LEAD~1.C", "AB~1.C", "MANYDO~1.NAM", "MYFILE~1.TXT"}},
        {{"trailing.", "x+y=z[1].c", "+++.txt"}, {"TRAILI~1", "X_Y_Z_~1.C", "___~1.TXT"}},
        {{"..."}, {"_~1"}},
        // An alias never takes a name a short name holds, nor another alias.
        {{"LONGFI~1.C", "longfilename.c"}, {"LONGFI~1.C", "LONGFI~2.C"}},
        // Beyond nine the number takes a character more of the base.
        {{"name 01.c", "name 02.c", "name 03.c", "name 04.c", "name 05.c", "name 06.c", "name 07.c",
          "name 08.c", "name 09.c", "name 10.c"},
         {"NAME01~1.C", "NAME02~1.C", "NAME03~1.C", "NAME04~1.C", "NAME05~1.C", "NAME06~1.C",
          "NAME07~1.C", "NAME08~1.C", "NAME09~1.C", "NAME10~1.C"}},
        {{"aaaaaaa1.txtx", "aaaaaaa2.txtx", "aaaaaaa3.txtx", "aaaaaaa4.txtx", "aaaaaaa5.txtx",
          "aaaaaaa6.txtx", "aaaaaaa7.txtx", "aaaaaaa8.txtx", "aaaaaaa9.txtx", "aaaaaaaa.txtx"},
         {"AAAAAA~1.TXT", "AAAAAA~2.TXT", "AAAAAA~3.TXT", "AAAAAA~4.TXT", "AAAAAA~5.TXT",
          "AAAAAA~6.TXT", "AAAAAA~7.TXT", "AAAAAA~8.TXT", "AAAAAA~9.TXT", "AAAAA~10.TXT"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const ShortNames::ShortName& name : ShortNames::shortNamesOf(c.hostNames)) {
            // Names without an extension are joined without a dot, as in "TRAILI~1".
            names.push_back(ShortNames::joinedName(name.base, name.extension));
        }
        EXPECT_EQ(names, c.expected) << c.hostNames.front();
    }
}

TEST(ShortNamesTest, WildcardsFollowTheOldDirectorySearch) {
    struct Case {
        const char* pattern;
        const char* base;
        const char* extension;
        bool matches;
    };
    const Case cases[] = {
        {"*.*", "MAIN", "BAS", true},
        {"*.*", "NOEXT", "", true},
        {"*", "MAIN", "BAS", true},
        {"MAIN", "MAIN", "BAS", true}, // NAME is NAME.*
        {"MAIN", "MAIN", "", true},
        {"MAIN", "MAINX", "", false},
        {"*.", "NOEXT", "", true},
        {"*.", "MAIN", "BAS", false}, // no extension
        {"*.BAS", "MAIN", "BAS", true},
        {"*.bas", "MAIN", "BAS", true},
        {"*.BAS", "MAIN", "BA", false},
        {"M*.B*", "MAIN", "BAK", true},
        {"M*X.BAS", "MAIN", "BAS", true}, // what follows "*" in a field is never looked at
        {"MA?N.BAS", "MAIN", "BAS", true},
        {"MA?N.BAS", "MAN", "BAS", false},
        {"MAIN?.BAS", "MAIN", "BAS", true}, // "?" also stands for the blanks after a name
        {"???.*", "ABCD", "", false},
        {"???.*", "ABC", "X", true},
        {".", ".", "", true},
        {".", "..", "", false},
        {"..", "..", "", true},
        {"*.*", ".", "", true},
        {"ABCDEFGHIJ.C", "ABCDEFGH", "C", true}, // a base is cut to eight
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShortNames::matches(ShortNames::patternOf(c.pattern), c.base, c.extension),
                  c.matches)
            << c.pattern << " against " << c.base << "." << c.extension;
    }
}

// Only the part before the dot decides, so "com4.c" is a device and "MAIN.NUL" is not. One
// trailing colon is allowed, two are not. PRN and AUX share number 1 with LPT1 and COM1; printers
// end at 3, serial ports at 4, and everything else reports 0.
TEST(ShortNamesTest, DeviceNamesAreKnownByTheirBaseInAnyCase) {
    struct Case {
        const char* component;
        Device device;
        int number;
    };
    const Case cases[] = {
        {"NUL", Device::nul, 0},     {"nul:", Device::nul, 0},     {"Nul.txt", Device::nul, 0},
        {"PRN", Device::printer, 1}, {"LPT1", Device::printer, 1}, {"lpt3:", Device::printer, 3},
        {"AUX", Device::serial, 1},  {"COM1", Device::serial, 1},  {"com4.c", Device::serial, 4},
        {"CON", Device::console, 0}, {"con:", Device::console, 0}, {"LPT4", Device::none, 0},
        {"COM5", Device::none, 0},   {"NULL", Device::none, 0},    {"XNUL", Device::none, 0},
        {"NUL::", Device::none, 0},  {"", Device::none, 0},        {"MAIN.NUL", Device::none, 0},
    };
    for (const Case& c : cases) {
        const ShortNames::DeviceName device = ShortNames::deviceOf(c.component);
        EXPECT_EQ(device.device, c.device) << c.component;
        EXPECT_EQ(device.number, c.number) << c.component;
    }
}

} // namespace
