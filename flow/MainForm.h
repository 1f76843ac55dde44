// The main form loop: each pass loads the settings, draws the form and asks the six
// questions, until every answer is in or the user ends the program.
#pragma once

namespace MainForm {

// Runs passes until the answers are in (true: searchJob is filled and the run may begin)
// or Esc or F1 at the first question ended the program (false: the screen is cleared).
bool run();

} // namespace MainForm
