#include "screens/SettingsScreen.h"

#include "host/Console.h"
#include "rules/Key.h"
#include "screens/ColourScheme.h"
#include "screens/FieldEditor.h"
#include "screens/MainScreen.h"
#include "settings/SettingsFile.h"

#include <string>

namespace SettingsScreen {
namespace {

using ColourScheme::Role;
using SettingsFile::Settings;

constexpr int boxColumn = 20;
constexpr int boxTop = 6;
constexpr int boxBottom = 15;
constexpr int labelColumn = 23;
constexpr int valueColumn = 44;
constexpr int flagRow = 7;
constexpr int specRow = 8;
constexpr int outputRow = 9;
constexpr int messageBlanks = 64;

constexpr std::string_view flagLabel = "Color Monitor (Y/N)  ";
constexpr std::string_view specLabel = "Default Path & Files ";
constexpr std::string_view outputLabel = "     Default Output  ";

// Sets the role only in colour mode; a monochrome screen keeps the colour in force.
void setInColourMode(Console& screen, const Settings& settings, Role role) {
    if (settings.colourMode()) {
        ColourScheme::set(screen, role, true);
    }
}

// A box row: blank, left character, 40 fillers, right character.
std::string boxRow(char left, char fill, char right) {
    std::string row(1, ' ');
    row += left;
    row.append(40, fill);
    row += right;
    return row;
}

// The box and its three lines with the values as the buffer holds them. The bottom row is
// first written as a side row, then again as the border.
void drawBox(Console& screen, const Settings& settings) {
    screen.Locate(boxTop, boxColumn);
    screen.Print(boxRow('\xC9', '\xCD', '\xBB'));
    const std::string side = boxRow('\xBA', ' ', '\xBA');
    for (int row = boxTop + 1; row <= boxBottom; ++row) {
        screen.Locate(row, boxColumn);
        screen.Print(side);
    }
    screen.Locate(boxBottom, boxColumn);
    screen.Print(boxRow('\xC8', '\xCD', '\xBC'));
    screen.Locate(flagRow, labelColumn);
    screen.Print(std::string(flagLabel) + settings.ColourFlag());
    screen.Locate(specRow, labelColumn);
    screen.Print(std::string(specLabel) + settings.DefaultSpec());
    screen.Locate(outputRow, labelColumn);
    screen.Print(std::string(outputLabel) + settings.DefaultOutput());
}

// Takes Y or N until Enter; false when Esc left the screen. The flag shows at each key, but
// the mode changes on screen only after Enter.
bool takeColourFlag(Console& screen, Settings& settings) {
    for (;;) {
        const Key key = screen.PollKeyboard();
        if (key == Key::enter) {
            return true;
        }
        if (key == Key::esc) {
            return false;
        }
        const unsigned char typed = Keys::characterOf(key);
        if (typed == 'N' || typed == 'n') {
            settings.assignColourFlag("N");
        } else if (typed == 'Y' || typed == 'y') {
            settings.assignColourFlag("Y");
        } else {
            continue;
        }
        screen.Locate(flagRow, valueColumn);
        ColourScheme::set(screen, Role::echo, settings.colourMode());
        screen.PrintLine(std::string(1, settings.ColourFlag()));
    }
}

// Edits one default over its stored value.
FieldEditor::Edit editDefault(Console& screen, const Settings& settings, int row) {
    FieldEditor::Edit edit =
        FieldEditor::edit(screen, {row, valueColumn, 12}, settings.colourMode());
    setInColourMode(screen, settings, Role::panel);
    return edit;
}

// Asks for one default under prompt; an answer that is not empty is kept as typed (the
// field's blank padding holds no trailing blanks apart), and the default's line shows the
// value then held. False when Esc left the screen.
bool takeDefault(Console& screen, Settings& settings, int row, std::string_view label,
                 std::string_view prompt, std::string (Settings::*value)() const,
                 void (Settings::*assign)(std::string_view)) {
    setInColourMode(screen, settings, Role::base);
    MainScreen::writeMessage(screen, MainScreen::promptColumn, messageBlanks, prompt, false);
    const FieldEditor::Edit edit = editDefault(screen, settings, row);
    if (edit.EditResult == Key::esc) {
        return false;
    }
    if (!edit.FieldText.empty()) {
        (settings.*assign)(edit.FieldText);
    }
    screen.Locate(row, labelColumn);
    screen.Print(std::string(label) + (settings.*value)());
    return true;
}

} // namespace

// Works on the record buffer of file 1; only a run confirmed to the end writes it, so Esc
// at any stage leaves the file as it was.
void run(Console& screen, Settings& settings) {
    if (settings.fileLength() == 0) {
        settings.assignColourFlag("Y");
        settings.assignDefaultSpec(std::string(12, ' '));
        settings.assignDefaultOutput(std::string(12, ' '));
    }
    setInColourMode(screen, settings, Role::panel);
    drawBox(screen, settings);
    setInColourMode(screen, settings, Role::base);
    MainScreen::writeMessage(screen, MainScreen::promptColumn, messageBlanks,
                             "Select Y for Color, or N for Monochrome monitor", false);
    setInColourMode(screen, settings, Role::panel);

    const char oldFlag = settings.ColourFlag();
    if (!takeColourFlag(screen, settings)) {
        return;
    }
    if (settings.ColourFlag() != oldFlag) {
        // The base colour of the new mode, set in either mode.
        ColourScheme::set(screen, Role::base, settings.colourMode());
        screen.Cls();
        MainScreen::DrawMainFrame(screen);
        setInColourMode(screen, settings, Role::panel);
        drawBox(screen, settings);
    }
    setInColourMode(screen, settings, Role::panel);
    screen.Locate(flagRow, valueColumn);
    screen.Print(std::string(1, settings.ColourFlag()));

    if (!takeDefault(screen, settings, specRow, specLabel,
                     "Enter or change the default file path & wilcard structure",
                     &Settings::DefaultSpec, &Settings::assignDefaultSpec)) {
        return;
    }
    if (!takeDefault(screen, settings, outputRow, outputLabel,
                     "Enter or change the default output file name or device",
                     &Settings::DefaultOutput, &Settings::assignDefaultOutput)) {
        return;
    }
    SettingsFile::SaveSettings(settings);
}

} // namespace SettingsScreen
