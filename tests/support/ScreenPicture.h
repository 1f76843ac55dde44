// Expected screens for the tests: the console grid, or a terminal screen read back from tmux,
// compared cell by cell (character, foreground, background) against an 80x25 picture kept as
// a fixture file under tests/fixtures/screens/.
//
// The picture format is plain text in UTF-8, in three blocks, each opened by its name alone
// on a line:
//
//     # optional comment lines, only at the top of the file
//     text
//     25 lines: the characters of rows 1 to 25, code page 437 shown as Unicode
//               (Cp437::toUnicode; box drawing, full block, ...); blanks at the end of a
//               line may be left out
//     foreground
//     25 lines of 80 hex digits, 0 to f: each cell's foreground colour
//     background
//     25 lines of 80 digits, 0 to 7: each cell's background colour
//
// Producing a fixture: run the test with SCRIVORA_UPDATE_PICTURES=1 in the environment; every
// comparison then writes the actual picture to its fixture file (keeping its comment lines)
// instead of comparing. A picture made that way only records what the program draws today:
// check it by eye, cell by cell, against the intended layout and colours before committing it.
//
// Use:
//     EXPECT_TRUE(ScreenPicture::matches(screen, "main_form_colour"));   //
//     screens/main_form_colour.txt EXPECT_EQ(ScreenPicture::rowText(screen, 23, 5, 20), "Enter File
//     Name ");
#pragma once

#include <gtest/gtest.h>

class Console;

#include <array>
#include <string>
#include <string_view>

namespace ScreenPicture {

constexpr int rows = 25;
constexpr int columns = 80;

// One cell as it looks: the character shown and its colours in the console's numbering.
struct Cell {
    char32_t character = U' ';
    int foreground = 7;
    int background = 0;
    bool operator==(const Cell&) const = default;
};

// A whole screen; cells[0][0] is row 1, column 1. A terminal smaller than the grid shows only
// its first shownRows rows (the program never draws below row 23); the rows below hold
// nothing seen and are not compared.
struct Picture {
    std::array<std::array<Cell, columns>, rows> cells{};
    int shownRows = rows;
};

// The console grid as it stands now.
Picture fromConsole(const Console& screen);

// A picture in the fixture format (without comment lines).
std::string render(const Picture& picture);

// Reads a picture in the fixture format; a malformed text is reported in the result's message.
::testing::AssertionResult parse(std::string_view text, Picture& picture);

// The fixture file for name: SCRIVORA_FIXTURES/screens/<name>.txt.
std::string fixturePath(std::string_view name);

// Reads the fixture name into picture.
::testing::AssertionResult load(std::string_view name, Picture& picture);

// How closely two pictures must agree.
enum class Match {
    exact, // every character and both colours of every cell
    asSeen // the same, except the foreground of a cell that is blank in both, which no one sees
           // (a terminal may clear a run of blanks with the background alone)
};

// Compares two pictures, with the message described for matches; label names the expected one.
// Only the rows both show are compared.
::testing::AssertionResult compare(const Picture& expected, const Picture& actual,
                                   std::string_view label, Match match = Match::exact);

// Compares actual with the fixture name; on a difference the message shows, for every row
// that differs, the expected and the actual row one above the other with the differing
// columns marked, and says whether text, foreground or background differs.
// With SCRIVORA_UPDATE_PICTURES=1 it writes actual to the fixture instead and succeeds.
::testing::AssertionResult matches(const Picture& actual, std::string_view name);

// The same for the console grid as it stands now.
::testing::AssertionResult matches(const Console& screen, std::string_view name);

// The console's characters of row from fromColumn to toColumn, both included, as the code
// page 437 bytes they are (so plain text reads as itself).
std::string rowText(const Console& screen, int row, int fromColumn = 1, int toColumn = columns);

// One row of a picture as UTF-8 text, from fromColumn to toColumn, both included.
std::string rowText(const Picture& picture, int row, int fromColumn = 1, int toColumn = columns);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t codePoint);

} // namespace ScreenPicture
