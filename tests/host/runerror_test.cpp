#include "host/RunError.h"

#include "support/RunFailure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

TEST(RunErrorTest, BytesThatAreNotPrintableAreEscaped) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"C:\\NOPE\\*.C", "C:\\NOPE\\*.C"},     // backslashes stay as they are
        {"\x12X\\*.BAS", "\\x12X\\*.BAS"},      // a control byte
        {"A\x1B[2JB\x7F", "A\\x1b[2JB\\x7f"},   // Esc and DEL
        {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"}, // UTF-8 text is printable
        {"\xC2\x9B"
         "1m",
         "\\xc2\\x9b1m"},                    // a C1 control, in UTF-8 form
        {"\x82\xFF\xC3", "\\x82\\xff\\xc3"}, // bytes that are no UTF-8 at all
        {"\xE2\x82", "\\xe2\\x82"},          // a character cut short
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunError::escaped(c.text), c.shown);
        EXPECT_EQ(RunError::escaped(c.shown), c.shown) << "escaping twice changes the text";
    }
    EXPECT_EQ(failureOf([] { RunError::raise(RunError::Kind::pathNotFound, "\x12X\\*.BAS"); }),
              "Path not found: \\x12X\\*.BAS");
}

// The wording of every kind, as main prints it: one line per kind, with the name, the line
// number where there is one, and what became of the user's files.
TEST(RunErrorTest, EachKindHasItsPrintedLine) {
    using RunError::Kind;
    struct Case {
        Kind kind;
        std::string name;
        long long lineNumber;
        std::string detail;
        std::string printed;
    };
    const Case cases[] = {
        {Kind::fileNotFound, "SEG.TXT", 0, "MAIN.BAS unchanged",
         "File not found: SEG.TXT (MAIN.BAS unchanged)"},
        {Kind::pathNotFound, "NODIR\\R.TXT", 0, "", "Path not found: NODIR\\R.TXT"},
        {Kind::permissionDenied, "MAIN.BAS", 0, "unchanged",
         "Permission denied: MAIN.BAS (unchanged)"},
        {Kind::diskFull, "MAIN.BAS", 0, "", "Disk full: MAIN.BAS"},
        {Kind::tooManyFiles, "A.BAS", 0, "", "Too many files: A.BAS"},
        {Kind::accessError, "ADIR", 0, "", "Path/File access error: ADIR"},
        {Kind::badFileName, "X", 0, "", "Bad file name: X"},
        {Kind::deviceError, "LPT1", 0, "", "Device I/O error: LPT1"},
        {Kind::fileExists, "src/main.c.BAK", 0, "src/main.c unchanged",
         "File exists: src/main.c.BAK (src/main.c unchanged)"},
        {Kind::changedWhileRead, "MAIN.BAS", 0, "left as it is",
         "File changed while it was read: MAIN.BAS (left as it is)"},
        {Kind::changedWhileCopied, "MAIN.BAS", 0, "", "File changed while it was copied: MAIN.BAS"},
        {Kind::lineTooLong, "T.TXT", 2, "", "Line too long (line 2): T.TXT"},
        {Kind::noBackupPossible, "MAIN.BAS.BAK", 0, "MAIN.BAS unchanged",
         "No backup possible, the file is its own backup: MAIN.BAS.BAK (MAIN.BAS unchanged)"},
        {Kind::printerNotReady, "", 0, "", "Printer not ready"},
        {Kind::printerNotReady, "PRN", 0, "lp: no default destination",
         "Printer not ready: PRN (lp: no default destination)"},
        {Kind::badFileNumber, "7", 0, "", "Bad file number: 7"},
        {Kind::fileAlreadyOpen, "XREF.TXT", 0, "", "File already open: XREF.TXT"},
        {Kind::badFileMode, "XREF.TXT", 0, "", "Bad file mode: XREF.TXT"},
        {Kind::badRecordNumber, "ORV.CFG", 0, "", "Bad record number: ORV.CFG"},
        {Kind::badRecordLength, "ORV.CFG", 0, "", "Bad record length: ORV.CFG"},
        {Kind::deviceUnavailable, "COM3", 0, "", "Device unavailable: COM3"},
        {Kind::outOfMemory, "BIG.TXT", 0, "", "Out of memory: BIG.TXT"},
        {Kind::fileCreationError, "", 0, "", "File creation error"},
        {Kind::inputNotATerminal, "", 0, "", "Standard input is not a terminal"},
        {Kind::outputNotATerminal, "", 0, "", "Standard output is not a terminal"},
        {Kind::unknownTerminal, "vt52x", 0, "", "Unknown terminal type: vt52x"},
        {Kind::noTerminalDescription, "xterm", 0, "", "No terminal description: xterm"},
        {Kind::cannotPlaceCursor, "dumb", 0, "", "Terminal cannot place the cursor: dumb"},
        {Kind::terminalTooSmall, "80x20", 0, "", "Terminal too small (needs 80x24): 80x20"},
        {Kind::cannotUseTerminal, "xterm", 0, "", "Cannot use the terminal: xterm"},
        {Kind::diskFull, "\x12.OLD", 0, "", "Disk full: \\x12.OLD"},
    };
    for (const Case& c : cases) {
        RunError::Failure failure;
        failure.kind = c.kind;
        failure.name = c.name;
        failure.lineNumber = c.lineNumber;
        failure.detail = c.detail;
        EXPECT_EQ(RunError::message(failure), c.printed);
    }
}

// A host error becomes the kind it stands for; one the system has no name for keeps its
// errno and is printed in the host's words.
TEST(RunErrorTest, HostErrorsBecomeKinds) {
    EXPECT_EQ(RunError::fromErrno(ENOSPC, "A.OLD").kind, RunError::Kind::diskFull);
    EXPECT_EQ(RunError::fromErrno(EROFS, "A.OLD").kind, RunError::Kind::permissionDenied);
    // A program's text being run may not be written: refused as any file that may not be.
    EXPECT_EQ(RunError::message(RunError::fromErrno(ETXTBSY, "A.OUT")), "Permission denied: A.OUT");
    EXPECT_EQ(RunError::fromErrno(ENOTDIR, "A.OLD").kind, RunError::Kind::pathNotFound);
    const RunError::Failure other = RunError::fromErrno(EXDEV, "A.OLD");
    EXPECT_EQ(other.kind, RunError::Kind::hostError);
    EXPECT_EQ(other.errorNumber, EXDEV);
    EXPECT_EQ(other.name, "A.OLD");
    EXPECT_EQ(RunError::message(other), std::string(std::strerror(EXDEV)) + ": A.OLD");
}

} // namespace
