// The old system's text rules: only a to z have an upper case, only the blank trails.
#include "rules/DosText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DosText, OnlyAToZChangeCaseAndOnlyBlanksTrail) {
    struct Case {
        std::string text, upper, trimmed;
    };
    const Case cases[] = {
        {"", "", ""},
        {"abc xyz", "ABC XYZ", "abc xyz"},
        {"MiXeD 09 _{}", "MIXED 09 _{}", "MiXeD 09 _{}"},
        {"caf\x82 \x84", "CAF\x82 \x84", "caf\x82 \x84"}, // code page letters keep their case
        {"name.txt   ", "NAME.TXT   ", "name.txt"},
        {"tab\t", "TAB\t", "tab\t"}, // a tab is no trailing blank
        {"   ", "   ", ""},
        {" lead", " LEAD", " lead"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DosText::upperCase(c.text), c.upper) << c.text;
        EXPECT_EQ(DosText::withoutTrailingBlanks(c.text), c.trimmed) << c.text;
    }
}

} // namespace
