// The main form: its frame and labels, the title, the default hint, and the message line
// (row 23) on which every prompt and progress line is written.
#pragma once

#include "Version.h"
#include "settings/SettingsFile.h"

#include <string_view>

class Console;

namespace MainScreen {

// The title over the top border and the prompt of the first question.
constexpr std::string_view title = " Scrivora  V " SCRIVORA_VERSION " ";
constexpr std::string_view firstPrompt =
    "Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End";

// The message line, and the columns its messages start in.
constexpr int messageRow = 23;
constexpr int promptColumn = 5;
constexpr int progressColumn = 1;

// Draws the frame and its labels from the write position (row 1, column 1 after Cls).
void DrawMainFrame(Console& screen);

// Draws the whole form as a pass begins: colour, Cls, frame, title, hint, first prompt.
void drawMainForm(Console& screen, const SettingsFile::Settings& settings);

// Writes a message on row 23: blanks first from column, then the text from column.
void writeMessage(Console& screen, int column, int blanks, std::string_view text, bool newline);

} // namespace MainScreen
