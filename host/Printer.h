// The line printer: every byte printed in a run, through the printer channel or the PRN and
// LPT devices, goes into one print job that is handed to the host's spooler (lp, or lpr)
// when the program ends. main owns the job and hands it to what prints.
#pragma once

#include <string>
#include <string_view>

namespace Printer {

class Job {
  public:
    Job() = default;
    // A job not submitted is thrown away unsent.
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Names the device the printer channel prints on, as the user gave it ("LPT1:", "COM1:"),
    // for the error line; "PRN" until named.
    void nameDevice(std::string_view device);

    // Prints text followed by carriage return and line feed.
    void printLine(std::string_view text);

    // Adds raw bytes to the job (device writes in file mode), naming the device they were
    // written to as the user gave it.
    void write(std::string_view bytes, std::string_view device = "");

    // Hands the job to the spooler, if anything was printed; the job is then done (a new,
    // empty one follows). No spooler, or a job it refuses, is the run-time error "Printer not
    // ready", naming the device and adding the spooler's own reason:
    // "Printer not ready: LPT1: (lp: ...)".
    void submit();

    // Throws the job away unsent.
    void discard();

  private:
    [[noreturn]] void notReady(std::string_view reason = "") const;
    void startJob();
    int spool(const char* const* command, int errors) const;

    // The job so far: an unlinked temporary file, so a long run holds no printout in memory
    // and nothing is left behind however the program ends. -1 until the first byte.
    int jobFile = -1;
    bool anythingPrinted = false;
    // The device of the job as the user gave it, for the error line.
    std::string deviceName = "PRN";
};

} // namespace Printer
