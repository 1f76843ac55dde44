// The replacement answer: a search only, a typed string, or a text file probed and loaded.
#include "RewriteHarness.h"

#include "job/SearchJob.h"
#include "platform/Console.h"
#include "platform/TestConsole.h"
#include "replace/ReplacementText.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using namespace RewriteHarness;

constexpr std::string_view loadingMessage = "Reading the Text into Memory ... Please wait.";

class ReplacementAnswer : public testing::Test {
protected:
    void SetUp() override {
        resetAll();
        TestConsole::install();
    }
    void TearDown() override { TestConsole::uninstall(); }

    // Row 23 from column 5, as far as the loading message reaches.
    static std::string messageLine() {
        std::string text;
        for (std::size_t column = 5; column < 5 + loadingMessage.size(); ++column) {
            text += static_cast<char>(Console::cellAt(23, static_cast<int>(column)).character);
        }
        return text;
    }

    WorkDirectory work;
};

TEST_F(ReplacementAnswer, EmptyAnswerIsASearchOnly) {
    searchJob.replacementLineCount = 7;
    ReplacementText::fromFile = true;
    EXPECT_TRUE(ReplacementText::takeAnswer(""));
    EXPECT_EQ(searchJob.replacementLineCount, 0);
    EXPECT_FALSE(ReplacementText::fromFile);
    EXPECT_EQ(TestConsole::beepCount(), 0);
}

TEST_F(ReplacementAnswer, TypedAnswersAreTakenAsTyped) {
    const std::string answers[] = {
        "ABC",
        std::string(40, 'x'),
        "#T#",
        "#t#",
        " #T#seg.txt",
        "ab#T#seg.txt",
        "  mixed Case  ",
    };
    for (const std::string& answer : answers) {
        SCOPED_TRACE("answer \"" + answer + "\"");
        ReplacementText::fromFile = true;
        EXPECT_TRUE(ReplacementText::takeAnswer(answer));
        EXPECT_EQ(ReplacementText::lines[1], answer);
        EXPECT_EQ(searchJob.replacementLineCount, 1);
        EXPECT_FALSE(ReplacementText::fromFile);
    }
    EXPECT_EQ(TestConsole::beepCount(), 0);
    EXPECT_FALSE(isThere("seg.txt"));
}

TEST_F(ReplacementAnswer, TextFileIsLoadedWithTheMessageShown) {
    writeBytes("SEG.TXT", "CALL PART1\r\n\r\n  CALL PART2\r\n");
    EXPECT_TRUE(ReplacementText::takeAnswer("#t#seg.txt"));
    EXPECT_EQ(searchJob.textFileName, "seg.txt");
    EXPECT_TRUE(ReplacementText::fromFile);
    EXPECT_EQ(searchJob.replacementLineCount, 3);
    EXPECT_EQ(ReplacementText::lines[1], "CALL PART1");
    EXPECT_EQ(ReplacementText::lines[2], "");
    EXPECT_EQ(ReplacementText::lines[3], "  CALL PART2");
    EXPECT_EQ(messageLine(), loadingMessage) << TestConsole::screenText();
    EXPECT_EQ(TestConsole::beepCount(), 0);
}

TEST_F(ReplacementAnswer, MessageClearsSixtyOneColumnsFirst) {
    std::string previous(70, 'Q');
    Console::Locate(23, 5);
    Console::Print(previous);
    writeBytes("one.txt", "x\r\n");
    ASSERT_TRUE(ReplacementText::takeAnswer("#T#one.txt"));
    for (int column = 5 + static_cast<int>(loadingMessage.size()); column < 5 + 61; ++column) {
        EXPECT_EQ(Console::cellAt(23, column).character, ' ') << "column " << column;
    }
    EXPECT_EQ(Console::cellAt(23, 5 + 61).character, 'Q');
}

TEST_F(ReplacementAnswer, MissingFileIsCreatedEmptyAndAskedAgain) {
    EXPECT_FALSE(ReplacementText::takeAnswer("#T#nofile"));
    EXPECT_EQ(TestConsole::beepCount(), 1);
    ASSERT_TRUE(isThere("nofile"));
    EXPECT_EQ(readBytes("nofile"), "");
    EXPECT_EQ(searchJob.replacementLineCount, 0);
    EXPECT_NE(messageLine(), loadingMessage);
    // The created file is still empty: asking again beeps again.
    EXPECT_FALSE(ReplacementText::takeAnswer("#T#NOFILE"));
    EXPECT_EQ(TestConsole::beepCount(), 2);
}

struct LoadCase {
    const char* name;
    std::string content;
    int count;
    bool accepted;
    bool numbered = true; // the lines are "line 1", "line 2", ...; otherwise empty
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class TextFileContent : public ReplacementAnswer, public testing::WithParamInterface<LoadCase> {};

std::string numberedLines(int count) {
    std::string content;
    for (int k = 1; k <= count; ++k) {
        content += "line " + std::to_string(k) + "\r\n";
    }
    return content;
}

TEST_P(TextFileContent, StoresItsLines) {
    const LoadCase& c = GetParam();
    writeBytes("T.TXT", c.content);
    EXPECT_EQ(ReplacementText::takeAnswer("#T#t.txt"), c.accepted);
    EXPECT_EQ(TestConsole::beepCount(), c.accepted ? 0 : 1);
    EXPECT_EQ(searchJob.replacementLineCount, c.count);
    for (int k = 1; k <= c.count; ++k) {
        EXPECT_EQ(ReplacementText::lines[static_cast<std::size_t>(k)],
                  c.numbered ? "line " + std::to_string(k) : std::string());
    }
    if (c.accepted) {
        EXPECT_TRUE(ReplacementText::fromFile);
    } else {
        EXPECT_FALSE(ReplacementText::fromFile);
    }
    EXPECT_EQ(readBytes("T.TXT"), c.content);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TextFileContent,
    testing::Values(LoadCase{"oneLine", "line 1\r\n", 1, true},
                    LoadCase{"noLineEnd", "line 1\r\nline 2", 2, true},
                    LoadCase{"onlyLineFeeds", "\n\n\n", 3, true, false},
                    LoadCase{"lineFeedLines", "line 1\nline 2\n", 2, true},
                    LoadCase{"ctrlZFirst", "\x1aline 1\r\n", 0, true},
                    LoadCase{"fiftyLines", numberedLines(50), 50, true},
                    LoadCase{"fiftyOneLines", numberedLines(51), 0, false},
                    LoadCase{"manyLines", numberedLines(500), 0, false}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// A refused long file leaves nothing that a later answer could pick up.
TEST_F(ReplacementAnswer, LongFileRefusedThenShorterOneAccepted) {
    writeBytes("LONG.TXT", numberedLines(51));
    writeBytes("SHORT.TXT", "a\r\nb\r\n");
    EXPECT_FALSE(ReplacementText::takeAnswer("#T#LONG.TXT"));
    EXPECT_TRUE(ReplacementText::takeAnswer("#T#SHORT.TXT"));
    EXPECT_EQ(searchJob.replacementLineCount, 2);
    EXPECT_EQ(ReplacementText::lines[1], "a");
    EXPECT_EQ(ReplacementText::lines[2], "b");
    EXPECT_EQ(searchJob.textFileName, "SHORT.TXT");
}

TEST(ReplacementLoad, LoadFileCountsButStoresAtMostFifty) {
    WorkDirectory work;
    resetAll();
    writeBytes("MANY.TXT", numberedLines(60));
    EXPECT_EQ(ReplacementText::loadFile("MANY.TXT"), 50);
    EXPECT_EQ(ReplacementText::fileLineCount, 60);
    EXPECT_EQ(ReplacementText::lines[50], "line 50");
}

} // namespace
