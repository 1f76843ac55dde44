// A print job that the spooler refuses, through the real binary: the error line names the
// device as the user gave it and holds the spooler's own reason.
#include "support/PrinterQueue.h"
#include "support/Tmux.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Points the spooler at another queue for the programs started while it lives.
class Destination {
  public:
    explicit Destination(const char* queue) {
        if (const char* old = std::getenv("LPDEST")) {
            previous = old;
        }
        ::setenv("LPDEST", queue, 1);
    }
    ~Destination() { ::setenv("LPDEST", previous.c_str(), 1); }

  private:
    std::string previous = "scrivora-test";
};

TEST(PrinterErrorEndToEnd, RefusedJobNamesTheTypedDeviceAndTheSpoolersReason) {
    ASSERT_TRUE(PrinterQueue::refusingAvailable())
        << "no refusing test queue (scripts/printer-queue.sh makes it)";
    Destination refusing(PrinterQueue::refusingQueue);
    struct Case {
        const char* typed;
        const char* named;
    };
    // The printer channel (a device with its colon) and the file channel (PRN without one).
    for (Case c : {Case{"lpt1:", "lpt1:"}, Case{"com1:", "com1:"}, Case{"prn", "prn"}}) {
        SCOPED_TRACE(c.typed);
        Tmux::Session session;
        session.writeFile("main.bas", "10 GOSUB 100\r\n");
        session.start();
        session.waitForText("Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End", 23);
        session.typeText("*.bas");
        session.sendKeys({"Enter"});
        session.waitForText("Enter search string or Esc to restart", 23);
        session.typeText("GOSUB");
        session.sendKeys({"Enter"});
        session.waitForText("Enter Y or N as required, or press Esc to Restart", 23);
        session.sendKeys({"Enter"});
        session.waitForText("Enter Replacement String", 23);
        session.sendKeys({"Enter"});
        session.waitForText("Enter Output Device/File Name", 23);
        session.typeText(c.typed);
        session.sendKeys({"Enter"});
        EXPECT_EQ(session.waitForExit(), 1);
        // The line is longer than the terminal is wide: its rows are joined again.
        const std::vector<std::string> lines = session.lines();
        std::string joined;
        for (std::size_t row = 0; row < lines.size(); ++row) {
            if (lines[row].rfind("scrivora: ", 0) == 0) {
                joined = lines[row] +
                         (lines[row].size() == 80 && row + 1 < lines.size() ? lines[row + 1] : "");
            }
        }
        EXPECT_EQ(joined, std::string("scrivora: Printer not ready: ") + c.named +
                              " (lp: Destination \"scrivora-refusing\" is not accepting jobs.)");
        EXPECT_TRUE(session.terminalRestored());
    }
}

} // namespace
