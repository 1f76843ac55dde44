/*
 * Checks which host file names a typed pattern reaches, and that names compare without regard to
 * case beyond a to z as well. Each row of the table has its pattern prepared once and then tried
 * on names it must reach and names it must miss. Both tests switch the character locale, which
 * belongs to the whole process, and set it to "C" at the end so that later tests do not inherit
 * UTF-8.
 */
#include "rules/NamePattern.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

// Each pattern against names it must reach and names it must not.
TEST(NamePatternTest, PatternsMatchWholeHostNamesWithoutRegardToCase) {
    // Letters beyond a to z fold as the locale folds them.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    struct Case {
        const char* pattern;
        std::vector<std::string> reached;
        std::vector<std::string> missed;
    };
    // A pattern with no dot reaches a name with any extension or none, so "MAIN" finds
    // main.tar.gz. One that ends in a dot wants no extension at all: "Makefile." misses
    // makefile.am. A ? stands for one character, not one byte, so the two bytes of é fit "?.c".
    const Case cases[] = {
        {"*.*",
         {"main.c", "Makefile", "a.tar.gz", "trailing.", "my file.txt"},
         {".hidden", "main.c.BAK", "x.old", "Makefile.OLD"}},
        {"*", {"main.c", "README", "a b"}, {".git", "main.bak"}},
        {"*.c", {"main.c", "MAIN.C", "x.y.c"}, {"main.cc", "c", "main.c.BAK", ".c"}},
        {"*.C*", {"main.c", "x.cc", "y.cpp", "z.Cxx"}, {"main.h", "c"}},
        {"*.json", {"b.json"}, {"b.json5", "b.jso"}},
        {"*.html", {"a.html"}, {"a.htm"}},
        {"*.py",
         {"test_long_module_name.py", "\xc3\x9cn\xc3\xaf"
                                      "code.py"},
         {"py"}},
        {"MAIN", {"main", "main.c", "Main.tar.gz", "MAIN"}, {"mainx", "xmain", "main_c"}},
        {"M?IN", {"main", "moin.c"}, {"min", "maain"}},
        {"*.", {"Makefile", "README", "a b"}, {"main.c", "trailing.", ".profile"}},
        {"Makefile.", {"makefile"}, {"makefile.am"}},
        {"?.c", {"a.c", "\xc3\xa9.c"}, {"ab.c", ".c"}},
        {"\xc3\xa9t\xc3\xa9.txt", {"\xc3\x89T\xc3\x89.TXT", "\xc3\xa9t\xc3\xa9.txt"}, {"ete.txt"}},
        // A byte that is no UTF-8 is one character of its own.
        {"?x", {"\xffx"}, {"\xff\xfex"}},
        {"a\x01?",
         {"a\x01"
          "b"},
         {"a\x02"
          "b"}},
        // The rewrite and backup names only when typed as such.
        {"*.BAK", {"main.c.BAK", "main.bak"}, {"main.c"}},
        {"main.OLD", {"main.old", "MAIN.OLD"}, {"main.c.OLD"}},
        {"*.B?K", {}, {"main.bak"}},
        {"*.bak*", {}, {"main.bak"}},
        // A name typed without wildcards opens a hidden file.
        {".profile", {".profile", ".PROFILE"}, {"profile"}},
        {".*", {}, {".profile", ".git"}},
        {"main.*", {"main", "main.c", "main.tar.gz"}, {"mainc", "x.main"}},
    };
    for (const Case& c : cases) {
        const NamePattern::Pattern pattern = NamePattern::patternOf(c.pattern);
        for (const std::string& name : c.reached) {
            EXPECT_TRUE(NamePattern::matches(pattern, name)) << c.pattern << " " << name;
        }
        for (const std::string& name : c.missed) {
            EXPECT_FALSE(NamePattern::matches(pattern, name)) << c.pattern << " " << name;
        }
    }
    std::setlocale(LC_CTYPE, "C");
}

TEST(NamePatternTest, NamesCompareWithoutRegardToCase) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    EXPECT_TRUE(NamePattern::sameFolded("Src", "src"));
    // The literals are split because a hex escape takes in all hex digits that follow, and the b
    // of "ber" would be one of them.
    EXPECT_TRUE(NamePattern::sameFolded("\xc3\x9c"
                                        "ber",
                                        "\xc3\xbc"
                                        "BER"));
    // One name being the start of the other is not enough.
    EXPECT_FALSE(NamePattern::sameFolded("src", "srcs"));
    // Bytes that are not UTF-8 keep their own values and must not fold into one common character.
    EXPECT_FALSE(NamePattern::sameFolded("\xff", "\xfe"));
    std::setlocale(LC_CTYPE, "C");
}

} // namespace
