// The line matcher and the hit list: matching by both case rules, the skip of lines too
// short to be examined, the search used by the rewriter, and the hit line's layout as the
// report receives it.
#include "text/LineMatcher.h"

#include "job/SearchJob.h"
#include "support/Seed.h"
#include "support/TempDirectory.h"
#include "text/HitList.h"
#include "text/LineReader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The search a test prepares, by the case rule and the choice of vector instructions.
class MatcherTest : public ::testing::Test {
  protected:
    // Any value but 'Y' selects the case-ignoring rule. The call replaces `search` and reads
    // `vectorSearch` at that moment, so a test that wants the other search path must set the flag
    // before calling this; changing it afterwards has no effect on a string already prepared.
    void job(const std::string& searchText, char exactCase) {
        search = LineMatcher::prepare(
            searchText, exactCase == 'Y' ? CaseRule::exact : CaseRule::ignored, vectorSearch);
    }

    LineMatcher::SearchString search;
    bool vectorSearch = true;
    TempDirectory scratch{TempDirectory::Entry::stayOutside};
};

// The lines a hit list fills for one file's hits, as the report receives them.
std::vector<std::string> hitLinesOf(HitList& hits, std::string_view fileName,
                                    const std::vector<long long>& numbers) {
    std::vector<std::string> lines;
    // A list can serve several files one after another, so each file is opened with startFile
    // before its first hit. addHit then hands back a line only when that hit fills it; most hits
    // return nothing and stay in the list.
    hits.startFile();
    for (const long long number : numbers) {
        if (auto full = hits.addHit(fileName, number)) {
            lines.push_back(std::move(*full));
        }
    }
    // The rest of the last line comes out only here. A file without hits yields nothing, while a
    // file whose last hit just filled a line still yields the continuation line begun after it,
    // which holds blanks alone.
    if (auto last = hits.flushFile()) {
        lines.push_back(std::move(*last));
    }
    return lines;
}

struct MatchCase {
    const char* name;
    std::string line;
    std::string searchText;
    char exactCase;
    // Positions count from 1, which leaves 0 free to mean a miss.
    long long position; // 0: no hit
};

TEST_F(MatcherTest, LinesMatchByTheCaseRule) {
    // The bracket, grave accent and underscore rows use pairs that lie 32 apart just as 'a' and
    // 'A' do: '{' is 0x7B and '[' is 0x5B. A fold that cleared that bit in every byte would match
    // them, so these rows hold the fold to the letters a to z. The rows of 300 filler characters
    // put the string far into the line, at position 301, or leave it out.
    const std::vector<MatchCase> cases = {
        {"the string and nothing else", "GOSUB", "GOSUB", 'Y', 1},
        {"one character, last in the line", "abcx", "x", 'Y', 4},
        {"three times: the first counts", "xxabyyabab", "ab", 'Y', 3},
        {"exact case refuses other case", "PRINT X", "print", 'Y', 0},
        {"exact case refuses mixed case", "Print x", "print", 'Y', 0},
        {"any case: capitals", "PRINT X", "print", 'N', 1},
        {"any case: mixed", "10 Print x", "print", 'N', 4},
        {"any case: string in capitals, line in small letters", "a gosub b", "GOSUB", 'N', 3},
        {"letters outside a to z keep their case", "\x82t\x82", "\x90T\x90", 'N', 0},
        {"letters outside a to z match themselves", "\x82t\x82", "\x82T\x82", 'N', 1},
        {"brackets are not the case of braces", "a{b", "A[B", 'N', 0},
        {"grave accent is not the case of at", "`x", "@X", 'N', 0},
        {"underscore is not the case of DEL", "\x7f", "_", 'N', 0},
        {"empty line never matches", "", "x", 'N', 0},
        {"line shorter than the string", "ab", "abc", 'Y', 0},
        {"blanks count", "a  b", " b", 'Y', 3},
        {"overlapping start", "aaab", "aab", 'Y', 2},
        {"long line, string at its end", std::string(300, '-') + "needle", "needle", 'Y', 301},
        {"long line, string in small letters at its end", std::string(300, '-') + "needle",
         "NEEDLE", 'N', 301},
        {"long line, string nowhere", std::string(300, 'n') + "eedl", "needle", 'Y', 0},
    };
    // Both search paths must give the same answers, so the whole table runs once for each. The
    // flag is set before the inner loop because job() reads it when it prepares the string.
    for (bool vector : {true, false}) {
        vectorSearch = vector;
        for (const MatchCase& c : cases) {
            job(c.searchText, c.exactCase);
            const Match match = LineMatcher::examineLine(search, c.line);
            // Found and position are checked separately, so that a miss must also report position
            // 0 and a hit can't leave it there.
            EXPECT_EQ(match.found, c.position != 0) << c.name;
            EXPECT_EQ(match.position, c.position) << c.name;
        }
    }
}

// A line shorter than the string by more than two is not examined, even where the case
// rule would find the string in it; the prepared string keeps the typed form beside the
// compared one.
TEST_F(MatcherTest, LineShorterByMoreThanTwoIsNotExamined) {
    job("abcde", 'N');
    // Ignoring case folds the compared form to capitals, while the typed form stays as entered.
    // Under the exact rule, further down, the compared form keeps its small letters.
    EXPECT_EQ(search.typed, "abcde");
    EXPECT_EQ(search.compared, "ABCDE");
    // Against five characters these lines are shorter by three, five and two, so the last one
    // stands on the limit itself.
    for (const std::string line : {"ab", "", "abc"}) {
        EXPECT_FALSE(LineMatcher::examineLine(search, line).found) << line;
    }
    job("abcde", 'Y');
    EXPECT_EQ(search.compared, "abcde");
    EXPECT_EQ(LineMatcher::examineLine(search, "xxabcdefg").position, 3);
}

TEST_F(MatcherTest, FindFromGivesLaterOccurrences) {
    struct Case {
        std::string line;
        std::string searchText;
        char exactCase;
        // Both numbers count from 1 in the whole line, and the starting position is itself a
        // candidate: "aa" in "aaaa" from 3 is found at 3.
        long long from;
        long long found;
    };
    // In the eleven characters of "foo bar foo" the second "foo" starts at 9. From 10 only two
    // characters are left, and 12 is already one past the end; both must answer 0, as must a start
    // well past the end of "x".
    const std::vector<Case> cases = {
        {"foo bar foo", "foo", 'Y', 1, 1},  {"foo bar foo", "foo", 'Y', 2, 9},
        {"foo bar foo", "foo", 'Y', 10, 0}, {"foo bar foo", "foo", 'Y', 12, 0},
        {"Foo bar fOO", "FOO", 'N', 2, 9},  {"Foo bar fOO", "foo", 'Y', 1, 0},
        {"aaaa", "aa", 'Y', 3, 3},          {"x", "x", 'Y', 13, 0},
    };
    for (const Case& c : cases) {
        job(c.searchText, c.exactCase);
        EXPECT_EQ(LineMatcher::findFrom(search, c.line, c.from), c.found)
            << c.line << " from " << c.from;
    }
}

// The search over lines of every length, from both ends of the vector code, against a
// search written out position by position.
TEST_F(MatcherTest, SearchAgreesWithAPlainScanForRandomLines) {
    // The same seed gives the same sequence of lines and strings, because the draws in the loop
    // follow a fixed order. An added or moved draw changes the data of every round after it.
    std::mt19937 random(Seed::fromEnvironment("SearchAgreesWithAPlainScanForRandomLines", 3));
    // Even rounds draw only from the first three characters, "abA", so matches and near matches
    // are frequent; odd rounds use the whole set, which has several pairs 32 apart that are not
    // small and capital letters of a to z. The order of the characters therefore matters.
    const std::string alphabet = "abAB[{@`_\x7f\xe1\xc1 ";
    auto plainFind = [](const std::string& line, const std::string& needle,
                        bool exact) -> long long {
        // Only a to z are shifted. A byte above 0x7F stays as it is whether char is signed or not,
        // since it is then either below 'a' or above 'z'.
        auto fold = [exact](char c) {
            return !exact && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        };
        // The sum is compared instead of subtracting the sizes, because these are unsigned: with a
        // line of two and a string of three, the difference would wrap to a huge number and the
        // scan would read past the line.
        for (std::size_t p = 0; p + needle.size() <= line.size(); ++p) {
            std::size_t k = 0;
            while (k < needle.size() && fold(line[p + k]) == fold(needle[k])) {
                ++k;
            }
            if (k == needle.size()) {
                return static_cast<long long>(p) + 1;
            }
        }
        return 0;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string line;
        const std::size_t length = random() % 200;
        for (std::size_t k = 0; k < length; ++k) {
            line += alphabet[random() % (round % 2 == 0 ? 3 : alphabet.size())];
        }
        std::string needle;
        // The string has one to four characters and is never empty; the plain scan would report an
        // empty one at position 1 of any line. The line itself may be empty.
        const std::size_t needleLength = 1 + random() % 4;
        for (std::size_t k = 0; k < needleLength; ++k) {
            needle += alphabet[random() % (round % 2 == 0 ? 3 : alphabet.size())];
        }
        const bool exact = round % 3 == 0;
        vectorSearch = round % 4 != 0;
        job(needle, exact ? 'Y' : 'N');
        EXPECT_EQ(LineMatcher::findFrom(search, line, 1), plainFind(line, needle, exact))
            << "round " << round << ": [" << line << "] [" << needle << "]";
        // A stretch of bytes is searched the same way; it answers its length for none.
        const long long first = plainFind(line, needle, exact);
        // findCandidate counts from 0 where findFrom counts from 1. For "ab" in "Bab", findFrom
        // answers 2 and this answers 1. The length can stand for a miss because a string of at
        // least one character can't start there.
        EXPECT_EQ(LineMatcher::findCandidate(search, line),
                  first == 0 ? line.size() : static_cast<std::size_t>(first - 1))
            << "round " << round;
    }
}

// A stretch of a file is searched by the case rule from the start: a case-insensitive
// string in small letters finds its capitals at once.
TEST_F(MatcherTest, CandidatesFollowTheCaseRule) {
    job("gosub", 'N');
    EXPECT_EQ(LineMatcher::findCandidate(search, "no such thing here"), 18u);
    // The stretch is not split into lines first: the offset 3 counts the "a", the carriage return
    // and the line feed.
    EXPECT_EQ(LineMatcher::findCandidate(search, "a\r\nGoSub 10"), 3u);
    job("GOSUB", 'N');
    EXPECT_EQ(LineMatcher::findCandidate(search, "10 gosub 20"), 3u);
    job("gosub", 'Y');
    EXPECT_EQ(LineMatcher::findCandidate(search, "10 GOSUB 20"), 11u);
}

struct HitCase {
    const char* name;
    std::string fileName;
    std::vector<long long> numbers;
    std::vector<std::string> lines;
};

TEST_F(MatcherTest, HitLinesWrapPast73Characters) {
    // The name fills at least 21 columns, and a continuation line has blanks in their place. Each
    // number follows a blank and is set right in five columns, or takes more if it has more
    // digits.
    const std::string blanks(21, ' ');
    // A line is full once it is longer than 73 characters. A 25-character name with eight numbers
    // makes 25 + 8 * 6 = 73, so a ninth still fits; with 26 characters the eighth makes 74 and
    // ends the line. Six-digit numbers take seven columns each: 21 + 7 * 7 = 70 goes on, and the
    // eighth makes 77.
    const std::vector<HitCase> cases = {
        {"the example of eleven hits",
         "MAIN.BAS",
         {3, 10, 12, 15, 20, 31, 44, 52, 60, 71, 105},
         {"MAIN.BAS                  3    10    12    15    20    31    44    52    60",
          blanks + "    71   105"}},
        {"one hit", "UTIL.BAS", {7}, {"UTIL.BAS                  7"}},
        {"exactly nine hits leave a line of blanks",
         "A.BAT",
         {1, 2, 3, 4, 5, 6, 7, 8, 9},
         {"A.BAT                     1     2     3     4     5     6     7     8     9", blanks}},
        {"continuation lines hold nine numbers",
         "B",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
         {"B                         1     2     3     4     5     6     7     8     9",
          blanks + "    10    11    12    13    14    15    16    17    18", blanks + "    19"}},
        {"a name of 21 characters",
         "C:\\SRC\\VERYLONG12.BAS",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         {"C:\\SRC\\VERYLONG12.BAS     1     2     3     4     5     6     7     8     9",
          blanks + "    10"}},
        {"a name of 30 characters wraps after eight",
         "C:\\WORK\\SOURCES\\PROGRAMS\\A.BAS",
         {1, 2, 3, 4, 5, 6, 7, 8, 9},
         {"C:\\WORK\\SOURCES\\PROGRAMS\\A.BAS     1     2     3     4     5     6     7     8",
          blanks + "     9"}},
        {"a name of 25 characters takes nine",
         "C:\\WORK\\SOURCES\\PROGR.BAS",
         {1, 2, 3, 4, 5, 6, 7, 8, 9},
         {"C:\\WORK\\SOURCES\\PROGR.BAS     1     2     3     4     5     6     7     8     9",
          blanks}},
        {"a name of 26 characters takes eight",
         "C:\\WORK\\SOURCES\\PROGRA.BAS",
         {1, 2, 3, 4, 5, 6, 7, 8, 9},
         {"C:\\WORK\\SOURCES\\PROGRA.BAS     1     2     3     4     5     6     7     8",
          blanks + "     9"}},
        {"numbers of six digits and more",
         "BIG.TXT",
         {99999, 100000, 1234567},
         {"BIG.TXT               99999 100000 1234567"}},
        {"numbers of six digits wrap after eight",
         "BIG.TXT",
         {100001, 100002, 100003, 100004, 100005, 100006, 100007, 100008},
         {"BIG.TXT               100001 100002 100003 100004 100005 100006 100007 100008", blanks}},
        {"no hits, no lines", "NONE.BAS", {}, {}},
    };
    for (const HitCase& c : cases) {
        HitList hits;
        EXPECT_EQ(hitLinesOf(hits, c.fileName, c.numbers), c.lines) << c.name;
        // Flushing ends the file's hits, so the flag is down again even for the cases that had
        // some.
        EXPECT_FALSE(hits.fileHadHits()) << c.name;
    }
}

TEST_F(MatcherTest, FirstHitOfAFileOverwritesTheLastFilesHitLine) {
    HitList hits;
    EXPECT_EQ(hitLinesOf(hits, "FIRST.BAS", {1}),
              (std::vector<std::string>{"FIRST.BAS                 1"}));
    hits.startFile();
    // Neither the flush nor the start of the next file clears the text; the flag, not the text,
    // tells whether the current file has hits.
    EXPECT_EQ(hits.hitLine(), "FIRST.BAS                 1");
    EXPECT_FALSE(hits.fileHadHits());
    // One hit doesn't fill the line, so nothing is returned, and the new text shows only through
    // hitLine until the flush.
    EXPECT_FALSE(hits.addHit("SECOND.BAS", 2));
    EXPECT_EQ(hits.hitLine(), "SECOND.BAS                2");
    EXPECT_EQ(hits.flushFile(), "SECOND.BAS                2");
}

// Through the reader: numbers count every line, examined or not, and a line holds one hit.
TEST_F(MatcherTest, LinesNotExaminedStillCount) {
    std::string bytes;
    for (int k = 1; k <= 9; ++k) {
        bytes += "ab\r\n";
    }
    bytes += "xx GOSUB GOSUB GOSUB\r\n\r\nGOSUB";
    scratch.write("F.BAS", bytes);
    // Both callbacks below use `search` by reference, so the string must be prepared before the
    // reader starts.
    job("GOSUB", 'Y');
    std::vector<long long> numbers;
    LineReader::Reader reader;
    reader.searchFile(
        scratch.pathOf("F.BAS"),
        [&](const Line& line) {
            if (LineMatcher::examineLine(search, line.text).found) {
                numbers.push_back(line.number);
            }
            return Next::proceed;
        },
        [&](std::string_view bytes) { return LineMatcher::findCandidate(search, bytes); });
    HitList hits;
    EXPECT_EQ(hitLinesOf(hits, "F.BAS", numbers),
              (std::vector<std::string>{"F.BAS                    10    12"}));
}

} // namespace
