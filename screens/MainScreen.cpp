#include "screens/MainScreen.h"

#include "host/Console.h"
#include "screens/ColourScheme.h"
#include "settings/SettingsFile.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace MainScreen {
namespace {

// Code page 437 double-line box characters.
constexpr char topLeft = '\xC9';
constexpr char horizontal = '\xCD';
constexpr char topRight = '\xBB';
constexpr char vertical = '\xBA';
constexpr char bottomLeft = '\xC8';
constexpr char bottomRight = '\xBC';

constexpr int frameWidth = 79; // columns 1 to 79; column 80 is never written

// A border row: blank, corner, 76 horizontals, corner.
std::string borderRow(char left, char right) {
    std::string row(1, ' ');
    row += left;
    row.append(frameWidth - 3, horizontal);
    row += right;
    return row;
}

// A side row with text placed at the given columns, as one 79-character piece.
std::string sideRow(std::initializer_list<std::pair<int, std::string_view>> labels) {
    std::string row(frameWidth, ' ');
    row[1] = vertical;
    row[frameWidth - 1] = vertical;
    for (const auto& [column, text] : labels) {
        row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
    }
    return row;
}

// A labelled row written as its text, then blanks to column 79, then the side.
void labelRow(Console& screen, std::string_view label) {
    std::string start(" ");
    start += vertical;
    start += ' ';
    screen.Print(start);
    screen.Print(label);
    screen.TabTo(frameWidth);
    screen.PrintLine(std::string(1, vertical));
}

} // namespace

// Writes the frame row by row from the write position; only row 19 ends without a newline,
// which leaves the write position in the bottom border.
void DrawMainFrame(Console& screen) {
    screen.PrintLine(borderRow(topLeft, topRight));
    const std::string empty = sideRow({});
    screen.PrintLine(empty);
    labelRow(screen, "Files to Search/Replace");
    screen.PrintLine(sideRow({{7, "Search #1"}, {59, "Exact Case"}, {72, "(y/N)"}}));
    labelRow(screen, "Replace with");
    screen.PrintLine(sideRow({{7, "Output to"}, {61, "BAK Files"}, {73, "(Y/n)"}}));
    for (int row = 7; row <= 18; ++row) {
        screen.PrintLine(empty);
    }
    screen.Print(borderRow(bottomLeft, bottomRight));
}

// In monochrome mode the screen is cleared in whatever colour is in force, so a colour left
// by the settings screen shows in the cleared screen and the frame.
void drawMainForm(Console& screen, const SettingsFile::Settings& settings) {
    const bool colour = settings.colourMode();
    if (colour) {
        ColourScheme::set(screen, ColourScheme::Role::base, colour);
    }
    screen.Cls();
    DrawMainFrame(screen);
    screen.Locate(1, 22);
    ColourScheme::set(screen, ColourScheme::Role::title, colour);
    screen.Print(title);
    ColourScheme::set(screen, ColourScheme::Role::base, colour);
    if (settings.fileLength() != 0) {
        screen.Locate(3, 50);
        screen.Print("(Default = " + settings.DefaultSpecCompact() + ")");
    }
    screen.Locate(messageRow, promptColumn);
    screen.Print(firstPrompt);
}

// The blanks clear what an earlier message left, as far as they reach.
void writeMessage(Console& screen, int column, int blanks, std::string_view text, bool newline) {
    screen.Locate(messageRow, column);
    screen.Print(std::string(static_cast<std::size_t>(blanks), ' '));
    screen.Locate(messageRow, column);
    if (newline) {
        screen.PrintLine(text);
    } else {
        screen.Print(text);
    }
}

} // namespace MainScreen
