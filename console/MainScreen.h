// The main form: its frame and labels, the title, the default hint, and the message line
// (row 23) on which every prompt and progress line is written.
#pragma once

#include <string_view>

namespace MainScreen {

// Draws the frame and its labels from the write position (row 1, column 1 after Cls).
void DrawMainFrame();

// Draws the whole form as a pass begins: colour, Cls, frame, title, hint, first prompt.
void drawMainForm();

// Writes a message on row 23: blanks first from column, then the text from column.
void writeMessage(int column, int blanks, std::string_view text, bool newline);

} // namespace MainScreen
