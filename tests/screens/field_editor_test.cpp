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

constexpr Key enter = Key::enter;
constexpr Key esc = Key::esc;
constexpr Key backspace = Key::backspace;

// A piece of a script: a key, or text for one character key per byte.
struct Part {
    // The constructors are not explicit, so that a braced list can mix keys and text, as in
    // {"abc", backspace, esc}.
    std::vector<Key> keys;
    Part(Key key) : keys{key} {}
    // The length comes with the view, so a zero byte can be part of a script. As a plain literal
    // "\0" would end at once and press nothing.
    Part(std::string_view text) {
        for (char character : text) {
            // Where char is signed, bytes from 128 up are negative; the cast brings them back to
            // 128 to 255.
            keys.push_back(Keys::ofCharacter(static_cast<unsigned char>(character)));
        }
    }
    // Needed for plain literals: going from a literal to a view and then to a Part would be two
    // conversions of class type, and the language makes only one by itself.
    Part(const char* text) : Part(std::string_view(text)) {}
};

// Joins the parts in order: {"abc", backspace, esc} gives five keys.
std::vector<Key> keys(std::initializer_list<Part> parts) {
    std::vector<Key> all;
    for (const Part& part : parts) {
        all.insert(all.end(), part.keys.begin(), part.keys.end());
    }
    return all;
}

// cells and colours must each have as many characters as length says, because the test reads one
// of each for every cell of the field.
struct Case {
    const char* name;
    int length;
    std::vector<Key> script;
    std::string text;
    Key result;
    // Counts the keys refused, in any order.
    int beeps;
    std::string cells;   // the field's characters; '#' is the bar character 219
    std::string colours; // 'e' the entry colour, 'b' the bar colour
    // In the table the cursor is hidden after Enter and still shown after the other endings.
    bool cursorShown;
};

// Enter blanks what is left of the bar, while the other endings leave it: "aBc" in six cells ends
// as "aBc   ", but "hi" and Esc in five as "hi###". A cell typed in and then erased shows the bar
// character again but keeps the entry colour, hence "ab###" with "eeebb". Among the control
// characters Tab, the unheld key, 0x1A and 0 beep, four in all, while 0x7F is taken as text.
std::vector<Case> cases() {
    return {
        {"EnterOnUntouchedFieldBlanksTheBar", 5, keys({enter}), "", enter, 0, "     ", "eeeee",
         false},
        {"TypedTextKeepsItsCase", 6, keys({"aBc", enter}), "aBc", enter, 0, "aBc   ", "eeeeee",
         false},
        {"BackspaceOnEmptyFieldBeeps", 4, keys({backspace, esc}), "", esc, 1, "####", "bbbb", true},
        {"BackspaceRedrawsABarCellInEntryColour", 5, keys({"abc", backspace, esc}), "ab", esc, 0,
         "ab###", "eeebb", true},
        {"BackspaceEmptiesThenBeeps", 4,
         keys({"abc", backspace, backspace, backspace, backspace, enter}), "", enter, 1, "    ",
         "eeee", false},
        {"LengthOneTakesTheFirstKeyOnly", 1, keys({"xyz", enter}), "x", enter, 2, "x", "e", false},
        {"LengthOneAcceptsAgainAfterBackspace", 1, keys({"xy", backspace, "z", enter}), "z", enter,
         1, "z", "e", false},
        {"FullFieldBeepsAndKeepsText", 3, keys({"abcd", enter}), "abc", enter, 1, "abc", "eee",
         false},
        {"ControlCharactersBeep", 4,
         keys({Key::tab, Key::unheld, "\x1a", std::string_view("\0", 1), "\x7f", enter}), "\x7f",
         enter, 4, "\x7f   ", "eeee", false},
        {"CodePageCharactersAbove127Accepted", 4, keys({"\x80\xE1\xFF", enter}), "\x80\xE1\xFF",
         enter, 0, "\x80\xE1\xFF ", "eeee", false},
        {"EscKeepsWhatWasTyped", 5, keys({"hi", esc}), "hi", esc, 0, "hi###", "eebbb", true},
        {"F1EndsWithF1", 4, keys({"ab", Key::f1}), "ab", Key::f1, 0, "ab##", "eebb", true},
        {"F3EndsWithF3", 4, keys({Key::f3}), "", Key::f3, 0, "####", "bbbb", true},
        {"CursorKeyEndsWithItself", 4, keys({"q", Key::up}), "q", Key::up, 0, "q###", "ebbb", true},
        {"F2EndsWithF2", 3, keys({Key::f2}), "", Key::f2, 0, "###", "bbb", true},
    };
}

class FieldEditorTest : public ::testing::TestWithParam<std::tuple<Case, bool>> {
  protected:
    TestConsole keyboard;
    // Refers to the console inside keyboard, which must therefore be declared first.
    Console& screen = keyboard.console();
};

TEST_P(FieldEditorTest, KeyScript) {
    const auto& [c, colour] = GetParam();
    // The whole script is queued before edit is called, as edit returns only once it meets a key
    // that ends it. A script therefore needs such a key at its end.
    for (const Key key : c.script) {
        keyboard.press(key);
    }
    const int row = 10;
    const int column = 30;
    const FieldEditor::Edit edit = FieldEditor::edit(screen, {row, column, c.length}, colour);

    EXPECT_EQ(edit.FieldText, c.text);
    EXPECT_EQ(edit.EditResult, c.result) << Keys::nameOf(edit.EditResult);
    EXPECT_EQ(keyboard.beepCount(), c.beeps);
    // Nothing left over shows that the editor did not stop at an earlier key.
    EXPECT_EQ(keyboard.keysLeft(), 0);
    EXPECT_EQ(screen.cursorVisible(), c.cursorShown);
    // The base colour of the mode is left in force.
    EXPECT_EQ(screen.foreground(), colour ? 3 : 7);
    EXPECT_EQ(screen.background(), colour ? 1 : 0);

    // In monochrome both the entry colour and the bar colour have background 0, so only the colour
    // runs can tell an 'e' cell from a 'b' cell.
    const int entryBackground = colour ? 1 : 0;
    for (int i = 0; i < c.length; ++i) {
        const Console::Cell& cell = screen.cellAt(row, column + i);
        const unsigned char expected =
            c.cells[i] == '#' ? 0xDB : static_cast<unsigned char>(c.cells[i]);
        EXPECT_EQ(cell.character, expected) << "cell " << i;
        EXPECT_EQ(cell.foreground, 15) << "cell " << i;
        EXPECT_EQ(cell.background, c.colours[i] == 'e' ? entryBackground : 0) << "cell " << i;
    }
    // Nothing is written beside the field.
    EXPECT_EQ(screen.cellAt(row, column - 1), (Console::Cell{' ', 7, 0}));
    // The first cell behind the field. Like the one in front of it, it must still be the blank of
    // a fresh console.
    EXPECT_EQ(screen.cellAt(row, column + c.length), (Console::Cell{' ', 7, 0}));
}

INSTANTIATE_TEST_SUITE_P(Scripts, FieldEditorTest,
                         ::testing::Combine(::testing::ValuesIn(cases()), ::testing::Bool()),
                         [](const auto& info) {
                             // The mode is added because each script runs twice, and GoogleTest
                             // wants different names.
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
    explicit RecordingHost(const Console& screen) : screen(screen) {}
    std::deque<Key> script;
    std::vector<PollRecord> polls;
    int beeps = 0;

    void refresh() override {}
    // Notes the state before any key is handed out, so each record shows the field as it stands
    // while waiting. Two polls give no key and the third gives one. An empty script gives no key
    // at all, so without an ending key edit would go on polling.
    Key pollKey(int) override {
        polls.push_back({screen.writeRow(), screen.writeColumn(), screen.cursorVisible(),
                         screen.foreground(), screen.background()});
        if (++idle % 3 != 0 || script.empty()) {
            return Key::none;
        }
        const Key key = script.front();
        script.pop_front();
        return key;
    }
    void beep() override { ++beeps; }

  private:
    // The console and this host refer to each other, so both must live until edit has returned.
    const Console& screen;
    int idle = 0;
};

TEST(FieldEditorKeyWait, EveryPollHasEntryColourAndCursorAtInsertionPoint) {
    // Console and host are made anew for each mode, so polls and beeps start from nothing.
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "colour" : "monochrome");
        Console screen;
        RecordingHost host(screen);
        const std::vector<Key> script = keys({"abc", backspace, "d", enter});
        host.script.assign(script.begin(), script.end());
        screen.attachHost(&host);
        const FieldEditor::Edit edit = FieldEditor::edit(screen, {4, 17, 10}, colour);

        EXPECT_EQ(edit.FieldText, "abd");
        // Three polls per key; the insertion point follows the text typed so far.
        const std::vector<int> lengths = {0, 1, 2, 3, 2, 3};
        // Six keys at three polls each make 18. This has to be an ASSERT, because with more polls
        // the loop below would read beyond the end of lengths.
        ASSERT_EQ(host.polls.size(), lengths.size() * 3);
        for (std::size_t i = 0; i < host.polls.size(); ++i) {
            const PollRecord& poll = host.polls[i];
            EXPECT_EQ(poll.row, 4) << "poll " << i;
            // Poll 13 belongs to the fifth key, the "d": the backspace before it has left two
            // characters, so the cursor waits in column 19.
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
    // One console serves all rounds. That is why each round resets the screen and measures beeps
    // from a count taken at its start.
    TestConsole keyboard;
    Console& screen = keyboard.console();
    for (int round = 0; round < 300; ++round) {
        const bool colour = round % 2 != 0;
        const int length = std::uniform_int_distribution<int>(1, 40)(random);
        // The last cell must not pass column 80: a field of 40 starts in column 41 at the latest
        // and ends in 80.
        const int column = std::uniform_int_distribution<int>(1, 81 - length)(random);
        const int row = std::uniform_int_distribution<int>(1, 25)(random);
        screen.reset();
        // Holds the screen row by row, 80 cells to a row, so row r and column col are found at (r
        // - 1) * 80 + col - 1. Row 2, column 1 is at 80.
        std::vector<Console::Cell> before;
        for (int r = 1; r <= 25; ++r) {
            for (int col = 1; col <= 80; ++col) {
                before.push_back(screen.cellAt(r, col));
            }
        }

        // Follows the keys by the plain rules: a character is added while there is room, backspace
        // takes the last one, and anything else only beeps.
        std::string model;
        int expectedBeeps = 0;
        const int beepsBefore = keyboard.beepCount();
        // Up to 80 keys for at most 40 cells, so that many fields fill up and refuse more.
        int presses = std::uniform_int_distribution<int>(0, 80)(random);
        for (int i = 0; i < presses; ++i) {
            const int kind = std::uniform_int_distribution<int>(0, 9)(random);
            // Of ten kinds five type a character, three erase and two are refused. More typing
            // than erasing lets the text grow to the limit.
            if (kind <= 4) {
                const char character =
                    static_cast<char>(std::uniform_int_distribution<int>(32, 255)(random));
                keyboard.press(Keys::ofCharacter(static_cast<unsigned char>(character)));
                if (static_cast<int>(model.size()) < length) {
                    model += character;
                } else {
                    ++expectedBeeps;
                }
            } else if (kind <= 7) {
                keyboard.press(backspace);
                if (model.empty()) {
                    ++expectedBeeps;
                } else {
                    model.pop_back();
                }
            } else {
                // A control character, Tab, or one the code page cannot hold.
                const int code = std::uniform_int_distribution<int>(0, 32)(random);
                // 32 itself would be a blank and accepted, so that number is used for the unheld
                // key. The codes below it go in as characters: 13 made this way is not Key::enter,
                // so it beeps and does not end the edit.
                keyboard.press(code == 32 ? Key::unheld
                                          : Keys::ofCharacter(static_cast<unsigned char>(code)));
                ++expectedBeeps;
            }
        }
        const std::vector<Key> endings = {enter, esc, Key::f1, Key::f3, Key::down, Key::f11};
        // Pressed last, this is the one key of the round that ends the edit. The rounds take the
        // six endings in turn.
        keyboard.press(endings[round % endings.size()]);

        const FieldEditor::Edit edit = FieldEditor::edit(screen, {row, column, length}, colour);

        SCOPED_TRACE("round " + std::to_string(round));
        // ASSERT ends the test at the first round that goes wrong, where EXPECT could report
        // thousands of cells.
        ASSERT_LE(static_cast<int>(edit.FieldText.size()), length);
        ASSERT_EQ(edit.FieldText, model);
        ASSERT_EQ(keyboard.beepCount() - beepsBefore, expectedBeeps);
        ASSERT_EQ(keyboard.keysLeft(), 0);
        for (int r = 1; r <= 25; ++r) {
            for (int col = 1; col <= 80; ++col) {
                // The field's own cells are left out here, since they are meant to change.
                if (r == row && col >= column && col < column + length) {
                    continue;
                }
                ASSERT_EQ(screen.cellAt(r, col),
                          before[static_cast<std::size_t>((r - 1) * 80 + col - 1)])
                    << "row " << r << ", column " << col;
            }
        }
        // Only the typed part is compared. Behind it the cells depend on the ending, blank after
        // Enter and bar otherwise.
        for (int i = 0; i < static_cast<int>(model.size()); ++i) {
            ASSERT_EQ(screen.cellAt(row, column + i).character,
                      static_cast<unsigned char>(model[i]));
        }
    }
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
    // In Latin-1 the two characters that are refused cost a beep each, and the "!" after them is
    // still taken: a refusal does not end the edit.
    const std::vector<HostCase> hostCases = {
        {"ISO-8859-1", "caf\x82!", 2},
        {"UTF-8", "caf\x82\xdb\xe0!", 0},
        {"", "caf\x82\xdb\xe0!", 0}, // the tests' C locale: code page 437 bytes stand
    };
    for (const HostCase& c : hostCases) {
        SCOPED_TRACE(c.set);
        // The set is chosen before the keys are typed, and it holds beyond this test's own
        // objects.
        HostText::useCharacterSet(c.set);
        TestConsole keyboard;
        Console& screen = keyboard.console();
        // The carriage return is the Enter that ends the edit, so it is not part of the expected
        // text.
        keyboard.typeKeys("caf\x82\xdb\xe0!\r");
        const FieldEditor::Edit edit = FieldEditor::edit(screen, {4, 17, 20}, false);
        EXPECT_EQ(edit.FieldText, c.text);
        EXPECT_EQ(keyboard.beepCount(), c.beeps);
    }
    // Puts the tests' own set back for whatever runs next. The checks in the loop are EXPECTs, so
    // a failed one does not return before this line.
    HostText::useCharacterSet("");
}

} // namespace
