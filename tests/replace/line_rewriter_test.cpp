// Line rewriting, seen in the rewritten file: each case is one line between two untouched
// neighbours, taken through the matcher and the rewriter as a run takes it.
#include "RewriteHarness.h"

#include "job/SearchJob.h"
#include "replace/FileRewrite.h"
#include "replace/LineRewriter.h"
#include "replace/ReplacementText.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace RewriteHarness;

// Both neighbours are part of the bytes compared, so a line that is lost, doubled or given another
// end next to the rewritten one fails the case too.
constexpr std::string_view before = "before\r\n";
constexpr std::string_view after = "after\r\n";

// One line and what a typed replacement makes of it. Neither line nor written holds a line end:
// the test adds CR LF to both.
struct TypedCase {
    const char* name;
    std::string line;
    std::string searchText;
    // 'Y' matches the search text byte for byte; with 'N' a search for print also finds Print and
    // PRINT.
    char exactCase;
    std::string replacement;
    std::string written;
    // Whether the run marks the file as changed. A hit is enough: sameAsSearch puts foo in place
    // of foo, so the bytes stay equal and the mark is still expected.
    bool changed;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of the
// struct's raw bytes.
void PrintTo(const TypedCase& c, std::ostream* out) {
    *out << c.name;
}

class TypedReplacement : public testing::TestWithParam<TypedCase> {};

TEST_P(TypedReplacement, WritesTheRewrittenLine) {
    const TypedCase& c = GetParam();
    WorkDirectory work;
    std::string original = std::string(before) + c.line + "\r\n" + std::string(after);
    writeBytes(work.at("IN.TXT"), original);
    SearchJob job = typedJob(c.searchText, c.exactCase, c.replacement, 'N');
    work.openReport(job);
    const RunFile file = work.processFile(job, "IN", "TXT");
    std::string expected = std::string(before) + c.written + "\r\n" + std::string(after);
    EXPECT_EQ(file.fileChanged, c.changed);
    // Without a hit the file must equal its original bytes, and written plays no part.
    EXPECT_EQ(readBytes(work.at("IN.TXT")), c.changed ? expected : original);
    EXPECT_FALSE(isThere(work.at("IN.OLD")));
}

// Hits are taken left to right without overlap, and the search goes on behind the inserted text:
// aaaa with aa to b gives bb, aaa gives ba, and count to count2 ends after one pass. In
// accentsNotFolded T matches t, but the byte 0x90 does not match 0x82, so only the second word is
// replaced.
INSTANTIATE_TEST_SUITE_P(
    Lines, TypedReplacement,
    testing::Values(
        TypedCase{"one", "x = foo;", "foo", 'Y', "bar", "x = bar;", true},
        TypedCase{"two", "x = foo + foo", "foo", 'Y', "barbaz", "x = barbaz + barbaz", true},
        TypedCase{"containsSearch", "n = count + count", "count", 'Y', "count2",
                  "n = count2 + count2", true},
        TypedCase{"noOverlap", "aaaa", "aa", 'Y', "b", "bb", true},
        TypedCase{"oddRest", "aaa", "aa", 'Y', "b", "ba", true},
        TypedCase{"anyCase", "Print x: PRINT y", "print", 'N', "OUT", "OUT x: OUT y", true},
        TypedCase{"anyCaseContainsSearch", "Foo fOO", "foo", 'N', "xfoox", "xfoox xfoox", true},
        TypedCase{"exactCaseOnly", "foo Foo FOO foo", "foo", 'Y', "b", "b Foo FOO b", true},
        TypedCase{"oneCharacterAfter", "f(foo)", "foo", 'Y', "bar", "f(bar)", true},
        TypedCase{"atLineEnd", "say foo", "foo", 'Y', "bar", "say bar", true},
        TypedCase{"wholeLine", "foo", "foo", 'Y', "bar", "bar", true},
        TypedCase{"pushedBeyondEnd", "ab ab", "ab", 'Y', "0123456789", "0123456789 0123456789",
                  true},
        TypedCase{"shorterReplacement", "abcdef abcdef abcdef", "abcdef", 'Y', "z", "z z z", true},
        TypedCase{"sameAsSearch", "a foo b", "foo", 'Y', "foo", "a foo b", true},
        TypedCase{"noHit", "a fo b", "foo", 'Y', "bar", "a fo b", false},
        TypedCase{"shortLine", "a", "foobar", 'Y', "bar", "a", false},
        TypedCase{"emptyLine", "", "foo", 'Y', "bar", "", false},
        TypedCase{"accentsNotFolded", "\x82t\x90 \x82T\x82", "\x82t\x82", 'N', "E", "\x82t\x90 E",
                  true}),
    [](const testing::TestParamInfo<TypedCase>& info) { return std::string(info.param.name); });

// A line holding the search text and the block that takes its place. written may have fewer lines
// than replacement, even none.
struct TextCase {
    const char* name;
    std::string line;
    std::vector<std::string> replacement;
    std::vector<std::string> written;
};

void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.name;
}

class TextReplacement : public testing::TestWithParam<TextCase> {};

// There is no flag for an unchanged file here, because every case's line contains OLDPART.
TEST_P(TextReplacement, ReplacesTheWholeLine) {
    const TextCase& c = GetParam();
    WorkDirectory work;
    writeBytes(work.at("IN.TXT"), std::string(before) + c.line + "\r\n" + std::string(after));
    SearchJob job = textJob("OLDPART", 'Y', c.replacement, 'N');
    work.openReport(job);
    const RunFile file = work.processFile(job, "IN", "TXT");
    std::string expected(before);
    // Each written line gets the CR LF of the line it replaces. With an empty written the two
    // neighbours become adjacent, so the matching line must vanish without leaving an empty one.
    for (const std::string& line : c.written) {
        expected += line + "\r\n";
    }
    expected += after;
    EXPECT_TRUE(file.fileChanged);
    EXPECT_EQ(readBytes(work.at("IN.TXT")), expected);
}

// The line's leading blanks go before each block line that is not empty, and empty ones are
// dropped: four blanks before "  CALL PART2" make six. A tab ends the indentation, so tabFirst
// gets none and blanksThenTab keeps two blanks. Two hits in one line still give the block once.
INSTANTIATE_TEST_SUITE_P(
    Lines, TextReplacement,
    testing::Values(TextCase{"indented",
                             "    CALL OLDPART",
                             {"CALL PART1", "", "  CALL PART2"},
                             {"    CALL PART1", "      CALL PART2"}},
                    TextCase{"tabFirst",
                             "\tCALL OLDPART",
                             {"CALL PART1", "  CALL PART2"},
                             {"CALL PART1", "  CALL PART2"}},
                    TextCase{
                        "blanksThenTab", "  \t CALL OLDPART", {"CALL PART1"}, {"  CALL PART1"}},
                    TextCase{"onlyEmptyLines", "  OLDPART here", {"", "", ""}, {}},
                    TextCase{"oneLineIsWholeLine", "x = OLDPART + OLDPART;", {"y"}, {"y"}},
                    TextCase{"searchStringNotSoughtAgain",
                             "OLDPART",
                             {"OLDPART OLDPART", " OLDPART"},
                             {"OLDPART OLDPART", " OLDPART"}}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// With no replacement nothing is written and no file is marked.
TEST(LineRewriting, SearchOnlyWritesNothing) {
    WorkDirectory work;
    writeBytes(work.at("IN.TXT"), "foo\r\n");
    // The empty replacement makes this a search only.
    SearchJob job = typedJob("foo", 'Y', "");
    work.openReport(job);
    // The line does hold foo, so the flag stands for a rewrite and not for a mere hit.
    EXPECT_FALSE(work.processFile(job, "IN", "TXT").fileChanged);
    EXPECT_FALSE(isThere(work.at("IN.OLD")));
    EXPECT_FALSE(isThere(work.at("IN.BAK")));
    EXPECT_FALSE(isThere(work.at("IN.TXT.BAK")));
    EXPECT_EQ(readBytes(work.at("IN.TXT")), "foo\r\n");
}

} // namespace
