// The CUPS queue "scrivora-test" that print tests use (scripts/printer-queue.sh makes it; ctest
// sends every test's jobs there through LPDEST). Its device appends each job's bytes to
// PrinterQueue::outputPath() and each job's number, one line per job, to jobsPath().
//
// Tests in other processes print on the same queue, so a test that prints holds a
// PrintSession while it does: the session locks the queue for its lifetime (a file lock,
// across processes), notes where the output stands, and then tells what was printed since.
//
// Use:
//     SKIP_UNLESS(PrinterQueue::available(), "no test print queue");
//     PrintSession session;
//     ... run what prints; Printer::submit() ...
//     EXPECT_EQ(session.printed(), "REPORT\r\n\f");
//     EXPECT_EQ(session.jobs(), 1);
#pragma once

#include <cstdint>
#include <string>

namespace PrinterQueue {

// The file the queue prints into.
std::string outputPath();

// The file that gets one line (the job number) per finished job.
std::string jobsPath();

// True when the queue exists and accepts jobs.
bool available();

// The queue "scrivora-refusing", which refuses every job; true when it exists and refuses.
constexpr const char* refusingQueue = "scrivora-refusing";
bool refusingAvailable();

// Waits until the queue has no job left to print; false when timeoutSeconds ran out first.
bool waitUntilIdle(int timeoutSeconds = 60);

} // namespace PrinterQueue

class PrintSession {
  public:
    // Waits for the queue lock and for the queue to be idle, then notes the output's end.
    PrintSession();
    ~PrintSession();
    PrintSession(const PrintSession&) = delete;
    PrintSession& operator=(const PrintSession&) = delete;

    // Waits until every job is printed, then returns the bytes printed since the session began.
    std::string printed(int timeoutSeconds = 60);

    // Waits like printed(), then returns how many jobs were printed since the session began.
    int jobs(int timeoutSeconds = 60);

  private:
    int lock = -1;
    std::uintmax_t outputMark = 0;
    std::uintmax_t jobsMark = 0;
};
