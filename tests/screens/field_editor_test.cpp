// The field editor as the user meets it: key scripts against the text, the ending, the
// beeps, the cells of the field and the cursor, in both colour modes.
#include "host/Console.h"
#include "host/HostText.h"
#include "screens/FieldEditor.h"
#include "support/Seed.h"
#include "support/TestConsole.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string enter = "\r";
const std::string esc = "\x1b";
const std::string backspace = "\b";

std::string extended(int scanCode) {
    std::string key(1, '\0');
    key += static_cast<char>(scanCode);
    return key;
}

// Keys given as one string each; plain text stands for one key per byte.
std::vector<std::string> keys(std::initializer_list<std::string> parts) {
    std::vector<std::string> all;
    for (const std::string& part : parts) {
        if (part.size() == 2 && part[0] == '\0') {
            all.push_back(part);
        } else {
            for (char character : part) {
                all.emplace_back(1, character);
            }
        }
    }
    return all;
}

struct Case {
    const char* name;
    int length;
    std::vector<std::string> script;
    std::string text;
    int result;
    int beeps;
    std::string cells;   // the field's characters; '#' is the bar character 219
    std::string colours; // 'e' the entry colour, 'b' the bar colour
    bool cursorShown;
};

std::vector<Case> cases() {
    return {
        {"EnterOnUntouchedFieldBlanksTheBar", 5, keys({enter}), "", 0, 0, "     ", "eeeee", false},
        {"TypedTextKeepsItsCase", 6, keys({"aBc", enter}), "aBc", 0, 0, "aBc   ", "eeeeee", false},
        {"BackspaceOnEmptyFieldBeeps", 4, keys({backspace, esc}), "", 27, 1, "####", "bbbb", true},
        {"BackspaceRedrawsABarCellInEntryColour", 5, keys({"abc", backspace, esc}), "ab", 27, 0,
         "ab###", "eeebb", true},
        {"BackspaceEmptiesThenBeeps", 4,
         keys({"abc", backspace, backspace, backspace, backspace, enter}), "", 0, 1, "    ", "eeee",
         false},
        {"LengthOneTakesTheFirstKeyOnly", 1, keys({"xyz", enter}), "x", 0, 2, "x", "e", false},
        {"LengthOneAcceptsAgainAfterBackspace", 1, keys({"xy", backspace, "z", enter}), "z", 0, 1,
         "z", "e", false},
        {"FullFieldBeepsAndKeepsText", 3, keys({"abcd", enter}), "abc", 0, 1, "abc", "eee", false},
        {"ControlCharactersBeep", 4, keys({"\t\x01\x1a", std::string(1, '\0'), "\x7f", enter}),
         "\x7f", 0, 4, "\x7f   ", "eeee", false},
        {"CodePageCharactersAbove127Accepted", 4, keys({"\x80\xE1\xFF", enter}), "\x80\xE1\xFF", 0,
         0, "\x80\xE1\xFF ", "eeee", false},
        {"EscKeepsWhatWasTyped", 5, keys({"hi", esc}), "hi", 27, 0, "hi###", "eebbb", true},
        {"F1EndsWith59", 4, keys({"ab", extended(59)}), "ab", 59, 0, "ab##", "eebb", true},
        {"F3EndsWith61", 4, keys({extended(61)}), "", 61, 0, "####", "bbbb", true},
        {"CursorKeyEndsWithItsScanCode", 4, keys({"q", extended(72)}), "q", 72, 0, "q###", "ebbb",
         true},
        {"F2EndsWith60", 3, keys({extended(60)}), "", 60, 0, "###", "bbb", true},
    };
}

class FieldEditorTest : public ::testing::TestWithParam<std::tuple<Case, bool>> {
  protected:
    void SetUp() override { TestConsole::install(); }
    void TearDown() override { TestConsole::uninstall(); }
};

TEST_P(FieldEditorTest, KeyScript) {
    const auto& [c, colour] = GetParam();
    for (const std::string& key : c.script) {
        TestConsole::pressKey(key);
    }
    const int row = 10;
    const int column = 30;
    const FieldEditor::Edit edit = FieldEditor::edit({row, column, c.length}, colour);

    EXPECT_EQ(edit.FieldText, c.text);
    EXPECT_EQ(edit.EditResult, c.result);
    EXPECT_EQ(TestConsole::beepCount(), c.beeps);
    EXPECT_EQ(TestConsole::keysLeft(), 0);
    EXPECT_EQ(Console::cursorVisible(), c.cursorShown);
    // The base colour of the mode is left in force.
    EXPECT_EQ(Console::foreground(), colour ? 3 : 7);
    EXPECT_EQ(Console::background(), colour ? 1 : 0);

    const int entryBackground = colour ? 1 : 0;
    for (int i = 0; i < c.length; ++i) {
        const Console::Cell& cell = Console::cellAt(row, column + i);
        const unsigned char expected =
            c.cells[i] == '#' ? 0xDB : static_cast<unsigned char>(c.cells[i]);
        EXPECT_EQ(cell.character, expected) << "cell " << i;
        EXPECT_EQ(cell.foreground, 15) << "cell " << i;
        EXPECT_EQ(cell.background, c.colours[i] == 'e' ? entryBackground : 0) << "cell " << i;
    }
    // Nothing is written beside the field.
    EXPECT_EQ(Console::cellAt(row, column - 1), (Console::Cell{' ', 7, 0}));
    EXPECT_EQ(Console::cellAt(row, column + c.length), (Console::Cell{' ', 7, 0}));
}

INSTANTIATE_TEST_SUITE_P(Scripts, FieldEditorTest,
                         ::testing::Combine(::testing::ValuesIn(cases()), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Colour" : "_Monochrome");
                         });

// A host that notes the console state at every poll, and has nothing pressed for a few
// polls before each key.
struct PollRecord {
    int row, column;
    bool cursor;
    int foreground, background;
};

class RecordingHost final : public Console::ConsoleHost {
  public:
    std::deque<std::string> script;
    std::vector<PollRecord> polls;
    int beeps = 0;

    void refresh() override {}
    std::string pollKey(int) override {
        polls.push_back({Console::writeRow(), Console::writeColumn(), Console::cursorVisible(),
                         Console::foreground(), Console::background()});
        if (++idle % 3 != 0 || script.empty()) {
            return {};
        }
        std::string key = script.front();
        script.pop_front();
        return key;
    }
    void beep() override { ++beeps; }

  private:
    int idle = 0;
};

TEST(FieldEditorKeyWait, EveryPollHasEntryColourAndCursorAtInsertionPoint) {
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "colour" : "monochrome");
        Console::reset();
        RecordingHost host;
        host.script = {"a", "b", "c", backspace, "d", enter};
        Console::attachHost(&host);
        const FieldEditor::Edit edit = FieldEditor::edit({4, 17, 10}, colour);
        Console::attachHost(nullptr);

        EXPECT_EQ(edit.FieldText, "abd");
        // Three polls per key; the insertion point follows the text typed so far.
        const std::vector<int> lengths = {0, 1, 2, 3, 2, 3};
        ASSERT_EQ(host.polls.size(), lengths.size() * 3);
        for (std::size_t i = 0; i < host.polls.size(); ++i) {
            const PollRecord& poll = host.polls[i];
            EXPECT_EQ(poll.row, 4) << "poll " << i;
            EXPECT_EQ(poll.column, 17 + lengths[i / 3]) << "poll " << i;
            EXPECT_TRUE(poll.cursor) << "poll " << i;
            EXPECT_EQ(poll.foreground, 15) << "poll " << i;
            EXPECT_EQ(poll.background, colour ? 1 : 0) << "poll " << i;
        }
        EXPECT_EQ(host.beeps, 0);
    }
}

// Random keys of every kind, in fields of every length: the text never outgrows the field,
// always equals what the keys typed, and nothing outside the field changes.
TEST(FieldEditorRandomKeys, TextStaysWithinTheFieldAndNothingElseIsWritten) {
    std::mt19937 random(Seed::fromEnvironment(
        "FieldEditorRandomKeys.TextStaysWithinTheFieldAndNothingElseIsWritten", 20240611));
    TestConsole::install();
    for (int round = 0; round < 300; ++round) {
        const bool colour = round % 2 != 0;
        const int length = std::uniform_int_distribution<int>(1, 40)(random);
        const int column = std::uniform_int_distribution<int>(1, 81 - length)(random);
        const int row = std::uniform_int_distribution<int>(1, 25)(random);
        Console::reset();
        std::vector<Console::Cell> before;
        for (int r = 1; r <= 25; ++r) {
            for (int col = 1; col <= 80; ++col) {
                before.push_back(Console::cellAt(r, col));
            }
        }

        std::string model;
        int expectedBeeps = 0;
        const int beepsBefore = TestConsole::beepCount();
        int presses = std::uniform_int_distribution<int>(0, 80)(random);
        for (int i = 0; i < presses; ++i) {
            const int kind = std::uniform_int_distribution<int>(0, 9)(random);
            if (kind <= 4) {
                const char character =
                    static_cast<char>(std::uniform_int_distribution<int>(32, 255)(random));
                TestConsole::pressKey(std::string(1, character));
                if (static_cast<int>(model.size()) < length) {
                    model += character;
                } else {
                    ++expectedBeeps;
                }
            } else if (kind <= 7) {
                TestConsole::pressKey(backspace);
                if (model.empty()) {
                    ++expectedBeeps;
                } else {
                    model.pop_back();
                }
            } else {
                int code = std::uniform_int_distribution<int>(0, 31)(random);
                if (code == 8 || code == 13 || code == 27) {
                    code = 1;
                }
                TestConsole::pressKey(std::string(1, static_cast<char>(code)));
                ++expectedBeeps;
            }
        }
        const std::vector<std::string> endings = {enter,        esc,          extended(59),
                                                  extended(61), extended(80), extended(133)};
        const std::string ending = endings[round % endings.size()];
        TestConsole::pressKey(ending);

        const FieldEditor::Edit edit = FieldEditor::edit({row, column, length}, colour);

        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_LE(static_cast<int>(edit.FieldText.size()), length);
        ASSERT_EQ(edit.FieldText, model);
        ASSERT_EQ(TestConsole::beepCount() - beepsBefore, expectedBeeps);
        ASSERT_EQ(TestConsole::keysLeft(), 0);
        for (int r = 1; r <= 25; ++r) {
            for (int col = 1; col <= 80; ++col) {
                if (r == row && col >= column && col < column + length) {
                    continue;
                }
                ASSERT_EQ(Console::cellAt(r, col),
                          before[static_cast<std::size_t>((r - 1) * 80 + col - 1)])
                    << "row " << r << ", column " << col;
            }
        }
        for (int i = 0; i < static_cast<int>(model.size()); ++i) {
            ASSERT_EQ(Console::cellAt(row, column + i).character,
                      static_cast<unsigned char>(model[i]));
        }
    }
    TestConsole::uninstall();
}

} // namespace

namespace {

// What the field keeps of a script in a host character set: 0x82 is é, which Latin-1 holds,
// 0xDB the full block and 0xE0 alpha, which it does not; UTF-8 and the C locale take all.
TEST(FieldEditorHostSet, CharactersTheHostCannotHoldAreRefusedWithABeep) {
    struct HostCase {
        const char* set;
        std::string text;
        int beeps;
    };
    const std::vector<HostCase> hostCases = {
        {"ISO-8859-1", "caf\x82!", 2},
        {"UTF-8", "caf\x82\xdb\xe0!", 0},
        {"", "caf\x82\xdb\xe0!", 0}, // the tests' C locale: code page 437 bytes stand
    };
    for (const HostCase& c : hostCases) {
        SCOPED_TRACE(c.set);
        HostText::useCharacterSet(c.set);
        TestConsole::install();
        for (const char* key : {"c", "a", "f", "\x82", "\xdb", "\xe0", "!", "\r"}) {
            TestConsole::pressKey(key);
        }
        const FieldEditor::Edit edit = FieldEditor::edit({4, 17, 20}, false);
        EXPECT_EQ(edit.FieldText, c.text);
        EXPECT_EQ(TestConsole::beepCount(), c.beeps);
        TestConsole::uninstall();
    }
    HostText::useCharacterSet("");
}

} // namespace
