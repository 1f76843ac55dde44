// The line printer: every byte printed in a run, through the printer channel or the PRN and
// LPT devices, goes into one print job that is handed to the host's spooler (lp, or lpr)
// when the program ends.
#pragma once

#include <string_view>

namespace Printer {

// Prints text followed by carriage return and line feed.
void printLine(std::string_view text);

// Adds raw bytes to the job (device writes in file mode).
void write(std::string_view bytes);

// Hands the job to the spooler, if anything was printed; the job is then done. No spooler,
// or a job it refuses, is the run-time error "Printer not ready".
void submit();

// Throws the job away unsent (tests).
void reset();

} // namespace Printer
