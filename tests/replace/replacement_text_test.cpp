// The replacement answer: a search only, a typed string, or a text file probed and loaded.
// The text file's lines come from a reader given here; what the real reader makes of a
// file's bytes is the form's test.
#include "RewriteHarness.h"

#include "job/SearchJob.h"
#include "replace/ReplacementText.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace RewriteHarness;

// Hands out the lines given for each name and notes which names were read.
struct FakeReader {
    // The key is the name exactly as the test expects it to be asked for. Another spelling of the
    // same file finds no lines here.
    std::map<std::string, std::vector<std::string>> files;
    std::vector<std::string> read;

    // The function returned holds a pointer to this reader, so the reader must outlive it. A name
    // with no entry in files is no error: the map's [] adds an empty one, and the caller simply
    // gets no lines.
    ReplacementText::ReadLines readLines() {
        return [this](std::string_view name, const ReplacementText::TakeLine& takeLine) {
            read.emplace_back(name);
            for (const std::string& line : files[std::string(name)]) {
                takeLine(line);
            }
        };
    }
};

std::vector<std::string> numberedLines(int count) {
    std::vector<std::string> lines;
    for (int k = 1; k <= count; ++k) {
        lines.push_back("line " + std::to_string(k));
    }
    return lines;
}

// GoogleTest builds a new fixture for each test, so the directory starts empty and the list of
// names read does too.
class ReplacementAnswer : public testing::Test {
  protected:
    ReplacementText::Answer take(std::string_view answer) {
        return ReplacementText::takeAnswer(answer, reader.readLines());
    }

    WorkDirectory work;
    FakeReader reader;
};

TEST_F(ReplacementAnswer, EmptyAnswerIsASearchOnly) {
    const ReplacementText::Answer answer = take("");
    EXPECT_TRUE(answer.accepted);
    EXPECT_EQ(answer.replacementLineCount, 0);
    EXPECT_TRUE(answer.replacement.lines.empty());
    EXPECT_FALSE(answer.replacement.fromFile);
    EXPECT_TRUE(answer.textFileName.empty());
}

TEST_F(ReplacementAnswer, TypedAnswersAreTakenAsTyped) {
    // The prefix counts only at the very front and with a name behind it. A bare "#T#", a blank
    // before the prefix and letters before it all leave the answer as plain text, and blanks at
    // either end are kept.
    const std::string answers[] = {
        "ABC", std::string(40, 'x'), "#T#", "#t#", " #T#seg.txt", "ab#T#seg.txt", "  mixed Case  ",
    };
    for (const std::string& typed : answers) {
        SCOPED_TRACE("answer \"" + typed + "\"");
        const ReplacementText::Answer answer = take(typed);
        EXPECT_TRUE(answer.accepted);
        EXPECT_EQ(answer.replacement.lines, std::vector<std::string>{typed});
        EXPECT_EQ(answer.replacementLineCount, 1);
        EXPECT_FALSE(answer.replacement.fromFile);
        EXPECT_TRUE(answer.textFileName.empty());
    }
    EXPECT_TRUE(reader.read.empty());
    // Where a typed answer taken for a file name would have made the file.
    EXPECT_FALSE(isThere("seg.txt"));
}

TEST_F(ReplacementAnswer, TextFileIsReadWithTheNameAsTyped) {
    // The bytes only keep the file from being empty; the text comes from the fake reader. The name
    // on disk is in capitals and the answer is not, so the test passes only if the file is found
    // without regard to case.
    writeBytes(work.at("SEG.TXT"), "anything not empty");
    const std::string typed = work.typed("seg.txt");
    reader.files[typed] = {"CALL PART1", "", "  CALL PART2"};
    const ReplacementText::Answer answer = take("#t#" + typed);
    EXPECT_TRUE(answer.accepted);
    EXPECT_EQ(answer.textFileName, typed);
    EXPECT_TRUE(answer.replacement.fromFile);
    EXPECT_EQ(answer.replacementLineCount, 3);
    EXPECT_EQ(answer.replacement.lines,
              (std::vector<std::string>{"CALL PART1", "", "  CALL PART2"}));
    // The reader must be asked once, and with the typed spelling instead of the one found on disk.
    EXPECT_EQ(reader.read, std::vector<std::string>{typed});
}

TEST_F(ReplacementAnswer, MissingFileIsCreatedEmptyAndRefusedUnread) {
    ReplacementText::Answer answer = take("#T#" + work.typed("nofile"));
    EXPECT_FALSE(answer.accepted);
    EXPECT_EQ(answer.textFileName, work.typed("nofile"));
    EXPECT_EQ(answer.replacementLineCount, 0);
    ASSERT_TRUE(isThere(work.at("nofile")));
    EXPECT_EQ(readBytes(work.at("nofile")), "");
    // The created file is still empty: asking again refuses again.
    answer = take("#T#" + work.typed("NOFILE"));
    EXPECT_FALSE(answer.accepted);
    EXPECT_TRUE(reader.read.empty());
}

// The name also becomes the end of the test's name, where GoogleTest takes only letters, digits
// and underscores.
struct LoadCase {
    const char* name;
    int fileLines;
    bool accepted;
};

void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

class TextFileLength : public ReplacementAnswer, public testing::WithParamInterface<LoadCase> {};

TEST_P(TextFileLength, FiftyLinesAtMost) {
    const LoadCase& c = GetParam();
    writeBytes(work.at("T.TXT"), "not empty");
    reader.files[work.typed("t.txt")] = numberedLines(c.fileLines);
    const ReplacementText::Answer answer = take("#T#" + work.typed("t.txt"));
    EXPECT_EQ(answer.accepted, c.accepted);
    // A refused file must look like no replacement at all. With 51 lines the expected count is 0
    // and the list is empty, not the first 50 lines.
    const int count = c.accepted ? c.fileLines : 0;
    EXPECT_EQ(answer.replacementLineCount, count);
    EXPECT_EQ(answer.replacement.lines, numberedLines(count));
    // The accepted file of no lines still counts as coming from a file, unlike the empty answer,
    // which leaves fromFile false.
    EXPECT_EQ(answer.replacement.fromFile, c.accepted);
    // Only a missing file is created; one that is there keeps its bytes, whether it is accepted or
    // refused.
    EXPECT_EQ(readBytes(work.at("T.TXT")), "not empty");
}

// A file of bytes that give no lines at all leaves a search only, accepted.
INSTANTIATE_TEST_SUITE_P(Files, TextFileLength,
                         testing::Values(LoadCase{"noLines", 0, true}, LoadCase{"oneLine", 1, true},
                                         LoadCase{"fiftyLines", 50, true},
                                         LoadCase{"fiftyOneLines", 51, false},
                                         LoadCase{"manyLines", 500, false}),
                         [](const testing::TestParamInfo<LoadCase>& info) {
                             return std::string(info.param.name);
                         });

// A refused long file leaves nothing that a later answer could pick up.
TEST_F(ReplacementAnswer, LongFileRefusedThenShorterOneAccepted) {
    writeBytes(work.at("LONG.TXT"), "x");
    writeBytes(work.at("SHORT.TXT"), "x");
    const std::string longName = work.typed("LONG.TXT");
    const std::string shortName = work.typed("SHORT.TXT");
    reader.files[longName] = numberedLines(51);
    reader.files[shortName] = {"a", "b"};
    EXPECT_FALSE(take("#T#" + longName).accepted);
    const ReplacementText::Answer answer = take("#T#" + shortName);
    EXPECT_TRUE(answer.accepted);
    EXPECT_EQ(answer.replacementLineCount, 2);
    EXPECT_EQ(answer.replacement.lines, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(answer.textFileName, shortName);
}

// Calls the loader directly, with no file on disk. Of 60 lines it keeps the first 50 but still
// counts to 60, which is how a caller can tell a text that is too long from one of exactly 50
// lines.
TEST(ReplacementLoad, LoadFileCountsButStoresAtMostFifty) {
    FakeReader reader;
    reader.files["MANY.TXT"] = numberedLines(60);
    const ReplacementText::Loaded loaded =
        ReplacementText::loadFile("MANY.TXT", reader.readLines());
    EXPECT_EQ(loaded.fileLineCount, 60);
    EXPECT_EQ(loaded.lines, numberedLines(50));
}

} // namespace
