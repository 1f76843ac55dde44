// The search run: lists the files into the work file, hands each selected file to the
// reader, matcher, report and rewrite, and ends the program.
#pragma once

namespace SearchRun {

// Runs the search over every selected file of the listing; returns when the run has ended.
void run();

// Takes one waiting key without waiting: 27 for Esc, the code of an ordinary key, 0 for an
// extended key or none.
int PollKey();

} // namespace SearchRun
