// The line printer: every byte printed in a run, through the printer channel or the PRN and
// LPT devices, goes into one print job that is handed to the host's spooler (lp, or lpr)
// when the program ends.
#pragma once

#include <string_view>

namespace Printer {

// Names the device the printer channel prints on, as the user gave it ("LPT1:", "COM1:"),
// for the error line; "PRN" until named.
void nameDevice(std::string_view device);

// Prints text followed by carriage return and line feed.
void printLine(std::string_view text);

// Adds raw bytes to the job (device writes in file mode), naming the device they were
// written to as the user gave it.
void write(std::string_view bytes, std::string_view device = "");

// Hands the job to the spooler, if anything was printed; the job is then done. No spooler,
// or a job it refuses, is the run-time error "Printer not ready", naming the device and
// adding the spooler's own reason: "Printer not ready: LPT1: (lp: ...)".
void submit();

// Throws the job away unsent (tests).
void reset();

} // namespace Printer
