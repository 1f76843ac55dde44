/*
 * Sends print jobs through the host's real lp and lpr commands to test queues and compares the
 * bytes and the number of jobs that arrive. Text reaches the job either directly through printJob
 * or through files opened on a printer device, and submit hands over what has gathered. The
 * environment picks the queue and the command, so each test sets its variables before it submits.
 * Tests that need the accepting queue are skipped where it is missing.
 */
#include "host/Printer.h"

#include "files/FileTable.h"
#include "host/RunError.h"
#include "support/PrinterQueue.h"
#include "support/RunFailure.h"
#include "support/Skip.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Sets an environment variable for one test and puts the old value back afterwards.
class EnvironmentValue {
  public:
    // The old value is copied into a string before setenv runs, since the pointer from getenv may
    // not survive the change.
    EnvironmentValue(const char* name, const std::string& value) : name(name) {
        if (const char* old = std::getenv(name)) {
            previous = old;
            hadValue = true;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvironmentValue() {
        if (hadValue) {
            ::setenv(name, previous.c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* name;
    std::string previous;
    // Tells a variable that was set but empty from one that was not set, which the destructor must
    // remove again.
    bool hadValue = false;
};

class PrinterTest : public ::testing::Test {
  protected:
    void TearDown() override {
        try {
            files.closeAll();
        } catch (const RunError::Failure&) {
        }
    }
    TempDirectory scratch{TempDirectory::Entry::stayOutside};
    Printer::Job printJob;
    // Holds a pointer to printJob and is therefore declared after it, so that it is destroyed
    // first.
    Files::Table files{&printJob};
};

TEST_F(PrinterTest, EveryBytePrintedInARunArrivesExactlyInOneJob) {
    SKIP_UNLESS(PrinterQueue::available(),
                "no test print queue (scripts/printer-queue.sh makes it)");
    EnvironmentValue destination("LPDEST", "scrivora-test");
    PrintSession session;
    std::string every(256, '\0');
    for (int code = 0; code < 256; ++code) {
        every[static_cast<std::size_t>(code)] = static_cast<char>(code);
    }
    printJob.printLine("Search for: \"x\"   File(s): *.BAS");
    // write passes all 256 byte values on unchanged, NUL and control codes included, while
    // printLine adds CR LF.
    printJob.write(every);
    // The printer devices go into the same job, across closes and re-opens.
    files.openOutput(Files::reportFile, "PRN");
    // On a printer device a text line ends with CR LF, where a disk file gets a line feed alone.
    files.writeTextLine(Files::reportFile, "MAIN.BAS  10 20");
    files.close(Files::reportFile);
    files.openAppend(Files::reportFile, "lpt1:");
    files.writeTextLine(Files::reportFile, "X.BAS  3");
    files.close(Files::reportFile);
    printJob.write("\f");
    printJob.submit();
    printJob.submit(); // nothing more was printed: no second job
    EXPECT_EQ(session.printed(), "Search for: \"x\"   File(s): *.BAS\r\n" + every +
                                     "MAIN.BAS  10 20\r\nX.BAS  3\r\n\f");
    EXPECT_EQ(session.jobs(), 1);
}

TEST_F(PrinterTest, WithoutLpTheJobGoesThroughLpr) {
    SKIP_UNLESS(PrinterQueue::available(),
                "no test print queue (scripts/printer-queue.sh makes it)");
    // A PATH that holds lpr (and what it needs) but no lp.
    scratch.makeDirectory("bin");
    std::filesystem::create_symlink("/usr/bin/lpr", scratch.pathOf("bin/lpr"));
    // Replaces the whole search path, so lp cannot be found even where it is installed.
    EnvironmentValue path("PATH", scratch.pathOf("bin"));
    EnvironmentValue printer("PRINTER", "scrivora-test");
    PrintSession session;
    printJob.printLine("through lpr");
    printJob.write("\f");
    printJob.submit();
    EXPECT_EQ(session.printed(), "through lpr\r\n\f");
    EXPECT_EQ(session.jobs(), 1);
}

TEST_F(PrinterTest, ARunThatPrintsNothingSubmitsNoJob) {
    SKIP_UNLESS(PrinterQueue::available(),
                "no test print queue (scripts/printer-queue.sh makes it)");
    EnvironmentValue destination("LPDEST", "scrivora-test");
    PrintSession session;
    // An empty write does not count as printing, so submit has nothing to send.
    printJob.write("");
    printJob.submit();
    EXPECT_EQ(session.jobs(), 0);
    printJob.write("thrown away");
    printJob.discard();
    printJob.submit();
    EXPECT_EQ(session.jobs(), 0);
}

TEST_F(PrinterTest, NoSpoolerOrARefusedJobIsPrinterNotReadyWithTheDeviceAndTheReason) {
    {
        scratch.makeDirectory("empty-bin");
        // Lives only in this block: the next case needs the old PATH back to find lp.
        EnvironmentValue path("PATH", scratch.pathOf("empty-bin"));
        printJob.printLine("lost");
        // No device has been named yet, so the message falls back to PRN.
        EXPECT_EQ(failureOf([this] { printJob.submit(); }),
                  "Printer not ready: PRN (no lp or lpr command)");
    }
    {
        // No such queue, in lp's own words.
        EnvironmentValue destination("LPDEST", "scrivora-no-such-queue");
        EnvironmentValue printer("PRINTER", "scrivora-no-such-queue");
        printJob.nameDevice("COM1:");
        printJob.printLine("refused");
        const std::string failure = failureOf([this] { printJob.submit(); });
        // Compared word for word, so an lp with other wording or another language fails here.
        EXPECT_EQ(failure,
                  "Printer not ready: COM1: (lp: Error - LPDEST environment variable names default "
                  "destination that does not exist.)");
    }
    // Reported as a failure and not skipped, because the checks above have already run; the return
    // leaves out the cases that need this queue.
    if (!PrinterQueue::refusingAvailable()) {
        ADD_FAILURE() << "no refusing test queue (scripts/printer-queue.sh makes it)";
        return;
    }
    // A queue that refuses the job; the device is named as the file service was given it.
    struct Case {
        const char* typed;
    };
    // Case and colon must come back as typed. "lpt2" shows that a second printer port also feeds
    // the same printJob.
    for (Case c : {Case{"LPT1:"}, Case{"prn"}, Case{"lpt2"}}) {
        SCOPED_TRACE(c.typed);
        EnvironmentValue destination("LPDEST", PrinterQueue::refusingQueue);
        files.openOutput(Files::reportFile, c.typed);
        files.writeTextLine(Files::reportFile, "MAIN.BAS  10");
        files.close(Files::reportFile);
        EXPECT_EQ(failureOf([this] { printJob.submit(); }),
                  std::string("Printer not ready: ") + c.typed +
                      " (lp: Destination \"scrivora-refusing\" is not "
                      "accepting jobs.)");
    }
}

} // namespace
