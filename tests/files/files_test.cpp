/*
 * Exercises a table of numbered files against a real temporary directory: fixed-length records,
 * comma-separated items, text lines, listed opens, device names and the errors that host failures
 * become. A test puts bytes on disk through scratch, opens them in files under a number, and
 * compares what the table returns with what scratch reads back. An open number has to be closed
 * before it is opened again, so loops close their files at the end of each round. Failures are
 * checked by their message text, which carries the file name as the caller spelled it.
 */
#include "files/Files.h"

#include "files/FileTable.h"

#include "host/Console.h"
#include "host/RunError.h"
#include "support/HostFaults.h"
#include "support/RunFailure.h"
#include "support/Seed.h"
#include "support/Skip.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

class FilesTest : public ::testing::Test {
  protected:
    // closeAll can throw, because a buffered write may fail only at the close. The catch keeps a
    // failure left over from a test's injected fault from surfacing again here.
    void TearDown() override {
        try {
            files.closeAll();
        } catch (const RunError::Failure&) {
        }
    }
    // Declared before files so that it is destroyed after it: members go in reverse order, and the
    // table is gone before the directory is.
    TempDirectory scratch;
    Files::Table files;
};

TEST_F(FilesTest, RecordReadsReportBytesDeliveredAndFillWithZeros) {
    scratch.write("data.bin", std::string("ABCDEFGHIJ"));
    // The file on disk is data.bin: an open that reads an existing file finds it under another
    // case.
    files.openRecord(Files::inputFile, "DATA.BIN", 4);
    EXPECT_EQ(files.length(Files::inputFile), 10);
    char buffer[4];
    struct Case {
        long long record;
        int delivered;
        std::string bytes;
    };
    // Ten bytes in records of 4: record 3 starts at byte 8, so it delivers 2 bytes and two zeros,
    // and record 4 would start at byte 12, past the end, so it delivers 0 and is all zeros. Record
    // 2 comes after record 3 to make the reads step backwards. The string with NULs needs its
    // explicit length, or it would stop at "IJ".
    for (const Case& c : {Case{1, 4, "ABCD"}, Case{3, 2, std::string("IJ\0\0", 4)},
                          Case{2, 4, "EFGH"}, Case{4, 0, std::string(4, '\0')}}) {
        // Refilled before each read, so that zeros in the buffer can come only from getRecord and
        // not from an earlier case.
        std::fill(buffer, buffer + 4, 'x');
        EXPECT_EQ(files.getRecord(Files::inputFile, c.record, buffer), c.delivered) << c.record;
        EXPECT_EQ(std::string(buffer, 4), c.bytes) << c.record;
    }
}

// A listed host path is opened once and told apart by the opened file: only a file stays open,
// with the identity the host gives it; a FIFO is passed over without waiting for a writer.
TEST_F(FilesTest, OpenListedTellsWhatTheNameReachesFromTheOpenedFile) {
    scratch.write("main.bas", "10 PRINT\r\n");
    scratch.write("src/util.bas", "20 END\r\n");
    scratch.makeDirectory("sub.bas");
    ASSERT_EQ(::mkfifo(scratch.pathOf("pipe.bas").c_str(), 0600), 0);
    struct Case {
        std::string name;
        Files::Kind kind;
        std::string hostName;
    };
    // A missing directory counts as missing, just like a missing file, and does not throw. An
    // empty hostName marks the cases whose device and inode are not compared.
    for (const Case& c :
         {Case{"main.bas", Files::Kind::file, "main.bas"},
          Case{"src/util.bas", Files::Kind::file, "src/util.bas"},
          Case{"sub.bas", Files::Kind::directory, "sub.bas"},
          Case{"pipe.bas", Files::Kind::device, ""}, Case{"gone.bas", Files::Kind::missing, ""},
          Case{"nope/gone.bas", Files::Kind::missing, ""}}) {
        const Files::Status status = files.openListed(Files::inputFile, c.name, c.name, 1024);
        EXPECT_EQ(status.kind, c.kind) << c.name;
        EXPECT_EQ(files.isOpen(Files::inputFile), c.kind == Files::Kind::file) << c.name;
        if (!c.hostName.empty()) {
            struct stat host {};
            ASSERT_EQ(::stat(scratch.pathOf(c.hostName).c_str(), &host), 0) << c.name;
            EXPECT_EQ(status.device, static_cast<std::uint64_t>(host.st_dev)) << c.name;
            EXPECT_EQ(status.inode, static_cast<std::uint64_t>(host.st_ino)) << c.name;
        }
        if (c.kind == Files::Kind::file) {
            // One record of 1024 spans either file, 10 or 8 bytes. getRecords returns just the
            // bytes that exist, without the zero filling getRecord does.
            EXPECT_EQ(files.getRecords(Files::inputFile, 1, 1), scratch.read(c.hostName)) << c.name;
            files.close(Files::inputFile);
        }
    }
}

// The length of 0 shows that the open itself creates the file without writing a record. The file
// is read back after the close, under the same lower-case name.
TEST_F(FilesTest, OpenRecordCreatesAMissingFileEmptyWithTheSpellingGiven) {
    files.openRecord(Files::settingsFile, "orv.cfg", 64);
    EXPECT_EQ(files.length(Files::settingsFile), 0);
    std::string record(64, 'S');
    files.putRecord(Files::settingsFile, 1, record.data());
    files.close(Files::settingsFile);
    EXPECT_EQ(scratch.read("orv.cfg"), record);
}

TEST_F(FilesTest, ItemsFollowTheWorkFileRules) {
    // The first CR LF gives an empty item. Leading and trailing blanks are dropped but inner ones
    // stay, and a comma splits "1,234" into two items. The tab and line feed before X are skipped
    // and make no empty item, while the lone CR after Y does end one. Blanks after "last" are
    // trimmed at the end of the file and leave no further item.
    scratch.write(
        "tstmp.txt",
        std::string("\r\n  MAIN     BAS     1,234 01-02-93  \r\n\t\nX,Y\rZ   \r\n\r\nlast  "));
    files.openInput(Files::workFile, "TSTMP.TXT");
    std::vector<std::string> items;
    while (!files.atEnd(Files::workFile)) {
        items.push_back(files.readItem(Files::workFile));
    }
    const std::vector<std::string> expected = {
        "", "MAIN     BAS     1", "234 01-02-93", "X", "Y", "Z", "", "last"};
    EXPECT_EQ(items, expected);
}

// A file that is written is found only under exactly its name: another spelling is
// another file.
TEST_F(FilesTest, OutputAndAppendWriteLinesEndedByALineFeed) {
    files.openOutput(Files::reportFile, "REPORT.TXT");
    files.writeTextLine(Files::reportFile, "one");
    files.close(Files::reportFile);
    files.openAppend(Files::reportFile, "REPORT.TXT");
    files.writeTextLine(Files::reportFile, "two");
    files.closeAll();
    EXPECT_EQ(scratch.read("REPORT.TXT"), "one\ntwo\n");
    // Opening for output creates a second, empty file, and the append below creates a third. This
    // needs a host file system that tells upper from lower case.
    files.openOutput(Files::reportFile, "Report.Txt");
    files.close(Files::reportFile);
    files.openAppend(Files::reportFile, "report.txt");
    files.writeTextLine(Files::reportFile, "three");
    files.close(Files::reportFile);
    EXPECT_EQ(scratch.read("REPORT.TXT"), "one\ntwo\n");
    EXPECT_EQ(scratch.read("Report.Txt"), "");
    EXPECT_EQ(scratch.read("report.txt"), "three\n");
}

TEST_F(FilesTest, SequentialRecordReadsServeTheSameBytesAsSingleReads) {
    std::mt19937 random(
        Seed::fromEnvironment("SequentialRecordReadsServeTheSameBytesAsSingleReads", 1234));
    // The sizes lie on and just below 1024 and 262144 bytes, besides empty, one byte and a much
    // larger file. The record lengths run from a single byte to one longer than 262144, so records
    // fall both inside and across such boundaries.
    for (const int recordLength : {1, 7, 1024, 4096, 300000}) {
        for (const std::size_t size :
             {std::size_t{0}, std::size_t{1}, std::size_t{1023}, std::size_t{1024},
              std::size_t{262143}, std::size_t{262144}, std::size_t{700001}}) {
            std::string bytes(size, '\0');
            for (char& byte : bytes) {
                byte = static_cast<char>(random());
            }
            scratch.write("random.bin", bytes);
            files.openRecord(Files::inputFile, "RANDOM.BIN", recordLength);
            // The same file under a second number: it is read one record at a time and serves as
            // the reference for the grouped reads on inputFile.
            files.openRecord(Files::rewriteFile, "random.bin", recordLength);
            // Reads of varying counts from front to back, as a reader walks a file.
            std::string joined;
            long long record = 1;
            for (;;) {
                const long long count = 1 + static_cast<long long>(random() % 300);
                const std::string_view view = files.getRecords(Files::inputFile, record, count);
                std::string single;
                std::vector<char> buffer(static_cast<std::size_t>(recordLength));
                for (long long index = 0; index < count; ++index) {
                    const int delivered =
                        files.getRecord(Files::rewriteFile, record + index, buffer.data());
                    // Only the delivered bytes are joined, since the zeros getRecord adds after
                    // the end are not part of the view.
                    single.append(buffer.data(), static_cast<std::size_t>(delivered));
                    if (delivered < recordLength) {
                        break;
                    }
                }
                ASSERT_EQ(view, single) << "record length " << recordLength << ", size " << size
                                        << ", record " << record;
                joined += view;
                // A short view means the end was reached. If the size is an exact multiple, the
                // last full view does not end the loop; the next round gets an empty view and
                // does. With 1024 bytes in records of 1024 and a count of 1, record 2 comes back
                // empty.
                if (view.size() < static_cast<std::size_t>(count * recordLength)) {
                    break;
                }
                record += count;
            }
            EXPECT_EQ(joined, bytes) << "record length " << recordLength << ", size " << size;
            // Both numbers must be free before the next round opens them again.
            files.closeAll();
        }
    }
}

TEST_F(FilesTest, RecordWritesAreSeenByLaterReads) {
    scratch.write("orv.cfg", std::string(128, 'a'));
    files.openRecord(Files::settingsFile, "ORV.CFG", 64);
    // Read before anything is written, so that the same read after putRecord would show old bytes
    // if the table served them from an earlier read.
    EXPECT_EQ(files.getRecords(Files::settingsFile, 1, 2), std::string(128, 'a'));
    const std::string record(64, 'b');
    files.putRecord(Files::settingsFile, 2, record.data());
    EXPECT_EQ(files.getRecords(Files::settingsFile, 1, 2), std::string(64, 'a') + record);
    // The file holds 2 records of 64 bytes, so writing record 4 extends it to 4 * 64 = 256. Record
    // 3, bytes 128 to 191, was never written; it reads as zeros and counts as fully delivered.
    files.putRecord(Files::settingsFile, 4, record.data());
    EXPECT_EQ(files.length(Files::settingsFile), 256);
    char buffer[64];
    EXPECT_EQ(files.getRecord(Files::settingsFile, 3, buffer), 64);
    EXPECT_EQ(std::string(buffer, 64), std::string(64, '\0'));
}

TEST_F(FilesTest, AFileThatMayOnlyBeReadIsOpenedForReadingOnly) {
    scratch.write("main.bas", "10 PRINT\r\n");
    SKIP_UNLESS(scratch.makeUnwritable("main.bas"), "cannot make a file unwritable here");
    files.openRecord(Files::inputFile, "MAIN.BAS", 1024);
    char buffer[1024];
    EXPECT_EQ(files.getRecord(Files::inputFile, 1, buffer), 10);
    // The open and the read succeed without write permission; the refusal comes only with the
    // first write.
    EXPECT_EQ(failureOf([&] { files.putRecord(Files::inputFile, 1, buffer); }),
              "Permission denied: MAIN.BAS");
    EXPECT_EQ(failureOf([this] { files.openOutput(Files::reportFile, "main.bas"); }),
              "Permission denied: main.bas");
    files.closeAll();
    scratch.makeWritable("main.bas");
    // The refused open for output must not have emptied the file.
    EXPECT_EQ(scratch.read("main.bas"), "10 PRINT\r\n");
}

TEST_F(FilesTest, HostFailuresAreRunTimeErrorsNamingTheDosName) {
    scratch.makeDirectory("src");
    struct Case {
        std::function<void()> action;
        std::string message;
    };
    // A missing file and a missing directory on the way to it give different messages. The
    // directory is named src: openRecord reaches it as "SRC", but remove takes only the exact
    // spelling, so "SRC" is not found there. PRN cannot be opened for input.
    const std::vector<Case> cases = {
        {[this] { files.openInput(Files::workFile, "TSTMP.TXT"); }, "File not found: TSTMP.TXT"},
        {[this] { files.openInput(Files::workFile, "NOPE\\TSTMP.TXT"); },
         "Path not found: NOPE\\TSTMP.TXT"},
        {[this] { files.openOutput(Files::reportFile, "C:\\NOPE\\REPORT.TXT"); },
         "Path not found: C:\\NOPE\\REPORT.TXT"},
        {[this] { files.openRecord(Files::inputFile, "SRC", 1024); },
         "Path/File access error: SRC"},
        {[this] { files.openInput(Files::inputFile, "src"); }, "Path/File access error: src"},
        {[] { Files::remove("TSTMP.TXT"); }, "File not found: TSTMP.TXT"},
        {[] { Files::remove("src"); }, "Path/File access error: src"},
        {[] { Files::remove("SRC"); }, "File not found: SRC"},
        {[this] { files.openInput(Files::inputFile, "PRN"); }, "Bad file mode: PRN"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf(c.action), c.message);
        // The first two cases open under workFile; a failed open must leave the number free.
        EXPECT_FALSE(files.isOpen(Files::workFile));
    }
}

TEST_F(FilesTest, FileNumbersAreCheckedAndOneNameMayBeOpenTwice) {
    scratch.write("tstmp.txt", "A\r\n");
    files.openInput(Files::workFile, "TSTMP.TXT");
    // Each number keeps its own position, so both read "A" although they share one file.
    files.openInput(Files::inputFile, "tstmp.TXT");
    EXPECT_EQ(files.readItem(Files::inputFile), "A");
    EXPECT_EQ(files.readItem(Files::workFile), "A");
    EXPECT_EQ(failureOf([this] { files.openInput(Files::workFile, "TSTMP.TXT"); }),
              "File already open: TSTMP.TXT");
    EXPECT_EQ(failureOf([this] { files.openInput(0, "TSTMP.TXT"); }), "Bad file number: 0");
    // The valid numbers run from 1 to highestNumber, which the message shows to be 15.
    EXPECT_EQ(failureOf([this] { files.openInput(Files::highestNumber + 1, "TSTMP.TXT"); }),
              "Bad file number: 16");
    EXPECT_EQ(failureOf([this] { files.writeTextLine(Files::workFile, "x"); }),
              "Bad file mode: TSTMP.TXT");
    EXPECT_EQ(failureOf([this] { files.readItem(Files::reportFile); }), "Bad file number: 4");
    files.close(Files::reportFile); // not open: nothing happens
    files.closeAll();
    EXPECT_FALSE(files.isOpen(Files::workFile));
    EXPECT_FALSE(files.isOpen(Files::inputFile));
    Files::remove("tstmp.txt");
    EXPECT_FALSE(scratch.exists("tstmp.txt"));
}

TEST_F(FilesTest, EveryWriteErrorIsReportedEvenTheOneAtClose) {
    // Small output waits in the buffer: the full disk shows at the close.
    std::optional<HostFaults::FailWritesAfter> fault(std::in_place, 10);
    // The line takes 101 bytes with its line feed and the fault lets 10 through, yet writeTextLine
    // must return normally. The close reports the error and still frees the number.
    files.openOutput(Files::rewriteFile, "MAIN.OLD");
    files.writeTextLine(Files::rewriteFile, std::string(100, 'x'));
    EXPECT_EQ(failureOf([this] { files.close(Files::rewriteFile); }), "Disk full: MAIN.OLD");
    EXPECT_FALSE(files.isOpen(Files::rewriteFile));
    // Large output fails while it is written.
    fault.emplace(100000);
    // emplace destroys the old fault before it makes the new one, so two are never active
    // together. The loop would write 10000 * 71 = 710000 bytes against a limit of 100000, so it
    // throws partway.
    files.openAppend(Files::reportFile, "REPORT.TXT");
    EXPECT_EQ(failureOf([this] {
                  for (int line = 0; line < 10000; ++line) {
                      files.writeTextLine(Files::reportFile, std::string(70, 'r'));
                  }
              }),
              "Disk full: REPORT.TXT");
    // closeAll closes every file and still reports the failure.
    fault.emplace(0);
    files.openOutput(Files::reportFile + 1, "A.TXT");
    files.openOutput(Files::reportFile + 2, "B.TXT");
    files.writeTextLine(Files::reportFile + 1, "a");
    files.writeTextLine(Files::reportFile + 2, "b");
    // Both closes fail, and the message names the file with the lower number.
    EXPECT_EQ(failureOf([this] { files.closeAll(); }), "Disk full: A.TXT");
    for (int number = 1; number <= Files::highestNumber; ++number) {
        EXPECT_FALSE(files.isOpen(number)) << number;
    }
    fault.reset();
    files.openRecord(Files::settingsFile, "ORV.CFG", 64);
    const std::string record(64, 's');
    // One byte short of the 64-byte record. Unlike buffered text, a record reports the failure in
    // putRecord itself and does not wait for the close.
    fault.emplace(63);
    EXPECT_EQ(failureOf([&] { files.putRecord(Files::settingsFile, 1, record.data()); }),
              "Disk full: ORV.CFG");
}

TEST_F(FilesTest, TheNullDeviceDiscardsAndTheConsoleDeviceWritesOnTheScreen) {
    Console screen;
    // Hides the fixture's table, which was given no screen. The first argument is the print job,
    // not needed here.
    Files::Table files(nullptr, &screen);
    for (const char* name : {"NUL", "nul:", "Nul"}) {
        files.openOutput(Files::reportFile, name);
        files.writeTextLine(Files::reportFile, "gone");
        files.close(Files::reportFile);
        files.openInput(Files::workFile, name);
        EXPECT_TRUE(files.atEnd(Files::workFile)) << name;
        files.close(Files::workFile);
    }
    EXPECT_FALSE(scratch.exists("NUL"));
    EXPECT_FALSE(scratch.exists("nul"));
    // A name with an extension is a file, whatever its base.
    for (const char* name : {"nul.txt", "CON.LOG", "prn.c"}) {
        files.openOutput(Files::reportFile, name);
        files.writeTextLine(Files::reportFile, "kept");
        files.close(Files::reportFile);
        EXPECT_EQ(scratch.read(name), "kept\n") << name;
    }
    // The text starts at the cursor, so "first" fills columns 5 to 9 of row 3, and its line end
    // moves "second" to column 1 of row 4. The loop below reads columns 5 to 10 and 1 to 6, hence
    // the blank after "first".
    screen.Locate(3, 5);
    files.openOutput(Files::reportFile, "CON");
    files.writeTextLine(Files::reportFile, "first");
    files.writeTextLine(Files::reportFile, "second");
    files.close(Files::reportFile);
    std::string row3;
    std::string row4;
    for (int column = 1; column <= 6; ++column) {
        row3 += static_cast<char>(screen.cellAt(3, 4 + column).character);
        row4 += static_cast<char>(screen.cellAt(4, column).character);
    }
    EXPECT_EQ(row3, "first ");
    EXPECT_EQ(row4, "second");
}

TEST_F(FilesTest, ASerialPortTheHostLacksIsNamedInTheError) {
    for (const auto& [name, node] :
         {std::pair{"COM2", "/dev/ttyS1"}, std::pair{"COM4:", "/dev/ttyS3"}}) {
        // Where the port exists the open could reach real hardware, so that name is passed over.
        // COM numbers start at 1 and ttyS numbers at 0.
        if (std::filesystem::exists(node)) {
            continue;
        }
        // The init capture copies the structured binding into an ordinary variable, because C++17
        // lambdas cannot capture a binding directly. The message keeps the colon of "COM4:".
        EXPECT_EQ(failureOf([this, name = name] { files.openOutput(Files::reportFile, name); }),
                  std::string("Device unavailable: ") + name);
    }
}

} // namespace
