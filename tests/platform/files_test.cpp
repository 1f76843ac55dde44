/*
 * Exercises the numbered file channels of Files: fixed-length records, items read from text, and
 * line output. Each test opens a channel by a DOS name, works through it, and compares the results
 * or the bytes left on disk. Channels are shared state outside the fixture, so they are closed
 * after each test.
 */
#include "platform/Files.h"

#include "platform/DosNames.h"
#include "platform/RunError.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Runs body and returns the run-time error's message, or "" when none was raised.
template <typename Body>
std::string failureOf(Body body) {
    try {
        body();
    } catch (const RunError::Failure& failure) {
        return failure.message;
    }
    return "";
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override { DosNames::forgetCache(); }
    // The write limit is lifted first so that it cannot disturb the closing. A failure while
    // closing is dropped, since the test's own checks are already done.
    void TearDown() override {
        Files::failWritesAfter(-1);
        try {
            Files::closeAll();
        } catch (const RunError::Failure&) {
        }
    }
    TempDirectory scratch;
};

TEST_F(FilesTest, RecordReadsReportBytesDeliveredAndFillWithZeros) {
    scratch.write("data.bin", std::string("ABCDEFGHIJ"));
    Files::openRecord(Files::readFile, "DATA.BIN", 4);
    EXPECT_EQ(Files::length(Files::readFile), 10);
    char buffer[4];
    struct Case {
        long long record;
        int delivered;
        std::string bytes;
    };
    // Records count from 1, so with length 4 record 3 starts at byte 8 and finds only "IJ", and
    // record 4 starts at 12, past the end. Reading 2 after the short 3 shows that a partial read
    // does not spoil later ones.
    for (const Case& c : {Case{1, 4, "ABCD"}, Case{3, 2, std::string("IJ\0\0", 4)},
                          Case{2, 4, "EFGH"}, Case{4, 0, std::string(4, '\0')}}) {
        // The filler proves that the zeros come from getRecord and not from an earlier read.
        std::fill(buffer, buffer + 4, 'x');
        EXPECT_EQ(Files::getRecord(Files::readFile, c.record, buffer), c.delivered) << c.record;
        EXPECT_EQ(std::string(buffer, 4), c.bytes) << c.record;
    }
}

TEST_F(FilesTest, OpenRecordCreatesAMissingFileEmptyWithTheSpellingGiven) {
    Files::openRecord(Files::settingsFile, "orv.cfg", 64);
    EXPECT_EQ(Files::length(Files::settingsFile), 0);
    std::string record(64, 'S');
    Files::putRecord(Files::settingsFile, 1, record.data());
    Files::close(Files::settingsFile);
    EXPECT_EQ(scratch.read("orv.cfg"), record);
}

TEST_F(FilesTest, ItemsFollowTheWorkFileRules) {
    // A comma, CR LF or lone CR ends an item and outer blanks are dropped, so "1,234" splits in
    // two. An empty CR LF line gives "", but the tab and lone LF before X give nothing.
    scratch.write("tstmp.txt", std::string("\r\n  MAIN     BAS     1,234 01-02-93  \r\n\t\nX,Y\rZ   \r\n\r\nlast  "));
    Files::openInput(Files::workFile, "TSTMP.TXT");
    std::vector<std::string> items;
    while (!Files::atEnd(Files::workFile)) {
        items.push_back(Files::readItem(Files::workFile));
    }
    const std::vector<std::string> expected = {"", "MAIN     BAS     1", "234 01-02-93", "X", "Y", "Z", "", "last"};
    EXPECT_EQ(items, expected);
}

TEST_F(FilesTest, OutputAndAppendWriteLinesWithCarriageReturnAndLineFeed) {
    Files::openOutput(Files::reportFile, "REPORT.TXT");
    Files::writeLine(Files::reportFile, "one");
    Files::close(Files::reportFile);
    Files::openAppend(Files::reportFile, "report.txt");
    Files::writeLine(Files::reportFile, "two");
    Files::closeAll();
    EXPECT_EQ(scratch.read("REPORT.TXT"), "one\r\ntwo\r\n");
    // Opening for output empties the existing file, found here under a third spelling.
    Files::openOutput(Files::reportFile, "Report.Txt");
    Files::close(Files::reportFile);
    EXPECT_EQ(scratch.read("REPORT.TXT"), "");
}

} // namespace
