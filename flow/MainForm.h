// The main form loop: each pass loads the settings, draws the form and asks the six
// questions, until every answer is in or the user ends the program.
#pragma once

#include "job/SearchJob.h"

#include <optional>

class Console;

namespace MainForm {

// Runs passes until the answers are in (the job for the run) or Esc or F1 at the first
// question ended the program (no job; the screen is cleared).
std::optional<SearchJob> run(Console& screen);

} // namespace MainForm
