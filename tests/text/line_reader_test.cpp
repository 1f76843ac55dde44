// The line reader: a table of files as bytes against the lines they must give, a
// randomized comparison with a plain one-byte-at-a-time model of the record rules, and the
// search-only reading held against reading every line.
#include "text/LineReader.h"

#include "files/Files.h"
#include "host/RunError.h"
#include "job/SearchJob.h"
#include "support/RunFailure.h"
#include "support/Seed.h"
#include "support/TempDirectory.h"
#include "text/HitList.h"
#include "text/LineMatcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

struct TextLine {
    std::string text;
    std::string lineEnd;
    long long number;
    bool operator==(const TextLine&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TextLine& line) {
    auto quoted = [&out](const std::string& text) {
        out << "\"";
        for (unsigned char byte : text) {
            if (byte < 32 || byte > 126) {
                out << "\\x" << std::hex << static_cast<int>(byte) << std::dec;
            } else {
                out << byte;
            }
        }
        out << "\"";
    };
    out << line.number << ":";
    quoted(line.text);
    out << "+";
    quoted(line.lineEnd);
    return out;
}

// The rules, one byte at a time over 1024-byte records, as plainly as they can be written:
// a carriage return ends a line, with the line feed right after it (in whatever record) as
// part of its end; a line feed alone ends a line.
struct Model {
    std::vector<TextLine> lines;
    std::string tail;
};

// Cuts the bytes into records and scans them in turn; line, number and afterReturn live outside
// the loop, so a line or a CR LF may span records. It checks no line length and so tells nothing
// of the reader's limit.
Model modelOf(const std::string& bytes) {
    Model model;
    std::string line;
    long long number = 1;
    bool afterReturn = false; // the last byte scanned ended a line with a carriage return
    auto endLine = [&](const char* lineEnd) {
        model.lines.push_back(TextLine{line, lineEnd, number++});
        line.clear();
    };
    auto scan = [&](const std::string& record) {
        for (char byte : record) {
            // The line feed amends the line already stored, which is there because afterReturn is
            // set only after a carriage return has stored one. The bytes "a\r\n" thus give one
            // line, whose end changes from CR to CR LF.
            if (byte == '\n' && afterReturn) {
                model.lines.back().lineEnd = "\r\n";
            } else if (byte == '\r') {
                endLine("\r");
            } else if (byte == '\n') {
                endLine("\n");
            } else {
                line += byte;
            }
            // Set anew for each byte, so a line feed pairs only with a carriage return directly
            // before it: in CR LF LF the second line feed ends an empty line of its own.
            afterReturn = byte == '\r';
        }
    };
    // The loop ends at the first record shorter than 1024 bytes, so a file of 2048 bytes has a
    // third, empty record.
    for (std::size_t offset = 0;; offset += 1024) {
        std::string record = offset < bytes.size() ? bytes.substr(offset, 1024) : std::string();
        if (record.size() == 1024) {
            // A zero byte that opens a full record ends the pending line without any end bytes,
            // also when nothing is pending, which gives an empty line. The zero byte is not
            // dropped: scan then puts it first in the next line's text.
            if (record[0] == '\0') {
                endLine("");
                afterReturn = false;
            }
            scan(record);
            continue;
        }
        // Ctrl-Z is looked for in the short record alone; in a full record it is ordinary text.
        // The tail begins with the Ctrl-Z itself and takes whatever follows it, line ends
        // included.
        const std::size_t controlZ = record.find('\x1a');
        if (controlZ != std::string::npos) {
            model.tail = record.substr(controlZ);
            record.resize(controlZ);
        }
        scan(record);
        break;
    }
    // Text left over is a last line without an end. Nothing left over gives no line, so "AB\r\n"
    // has one line and not an empty second.
    if (!line.empty()) {
        endLine("");
    }
    return model;
}

std::vector<TextLine> modelLines(const std::string& bytes) {
    return modelOf(bytes).lines;
}

// Gives each test a scratch directory and a sink that collects lines. rebuilt() joins handedOn and
// summary, which read() sets together, so it is of use only after a read(). collect only appends,
// so a test that runs a reader itself more than once clears handedOn in between.
class LineReaderTest : public ::testing::Test {
  protected:
    void SetUp() override { handedOn.clear(); }

    // Reads bytes as a file and returns the lines handed on.
    std::vector<TextLine> read(const std::string& bytes) {
        scratch.write("T.TXT", bytes);
        handedOn.clear();
        summary = LineReader::Reader(Files::inputFile, vectorScan)
                      .readFile(scratch.pathOf("T.TXT"), collect);
        return handedOn;
    }

    // The lines read last, their ends and the tail, put back together.
    std::string rebuilt() const {
        std::string bytes;
        for (const TextLine& line : handedOn) {
            bytes += line.text + line.lineEnd;
        }
        return bytes + summary.tail;
    }

    TempDirectory scratch{TempDirectory::Entry::stayOutside};
    // The lines the reader handed on through collect, the test's own.
    std::vector<TextLine> handedOn;
    const LineReader::Sink collect = [this](const LineReader::Line& line) {
        handedOn.push_back(
            TextLine{std::string(line.text), std::string(line.lineEnd), line.number});
        return Next::proceed;
    };
    LineReader::Summary summary;
    // The reader's and the matcher's choice of vector instructions for what a test reads.
    bool vectorScan = true;
    bool vectorSearch = true;
};

std::string repeated(char byte, std::size_t count) {
    return std::string(count, byte);
}

// Text of the given length whose characters say where they stand, so that a byte lost or
// doubled at a record boundary shows.
std::string numbered(std::size_t length, char first = 'a') {
    std::string text;
    for (std::size_t k = 0; k < length; ++k) {
        // The letters repeat every 23 characters, and 1024 is 44 times 23 plus 12, so a whole lost
        // or doubled record shifts the pattern by 12 letters and shows just as a single lost byte
        // does.
        text += static_cast<char>(first + k % 23);
    }
    return text;
}

struct ReadCase {
    const char* name;
    std::string bytes;
    std::vector<TextLine> lines;
};

// Strings with a zero byte are built with an explicit length, as a plain literal would end at the
// zero. "\x1a" stands apart from a following A or B because these are hex digits and would join
// the escape. The cases at a view boundary have 30000 + 1 + 30000 + 1 + 5533 = 65535 bytes before
// the carriage return, which is thus byte 65536.
std::vector<ReadCase> readCases() {
    const std::string x1000 = numbered(1000);
    const std::string line100 = numbered(100, 'A');
    const std::string line3000 = numbered(3000);
    const std::string limit = repeated('L', LineReader::maxLineLength);
    // 1022 bytes of text and CR LF: exactly one record.
    const std::string record = numbered(1022) + "\r\n";
    const std::string crlf = "\r\n";
    return {
        {"empty file", "", {}},
        {"Ctrl-Z first in a short file",
         "\x1a"
         "AB\r\n",
         {}},
        {"three CR LF lines",
         "AB\r\nCD\r\nEF\r\n",
         {{"AB", crlf, 1}, {"CD", crlf, 2}, {"EF", crlf, 3}}},
        {"last line without line end", "AB\r\nCD", {{"AB", crlf, 1}, {"CD", "", 2}}},
        {"carriage returns alone", "AB\rCD\r", {{"AB", "\r", 1}, {"CD", "\r", 2}}},
        {"line feeds alone", "A\nB\nC\n", {{"A", "\n", 1}, {"B", "\n", 2}, {"C", "\n", 3}}},
        {"only line feeds give empty lines",
         "\n\n\n",
         {{"", "\n", 1}, {"", "\n", 2}, {"", "\n", 3}}},
        {"LF file without final end", "A\nB", {{"A", "\n", 1}, {"B", "", 2}}},
        {"LF CR is two ends", "A\n\rB\n", {{"A", "\n", 1}, {"", "\r", 2}, {"B", "\n", 3}}},
        {"mixed ends",
         "a\r\nb\nc\rd\n\r\ne",
         {{"a", crlf, 1},
          {"b", "\n", 2},
          {"c", "\r", 3},
          {"d", "\n", 4},
          {"", crlf, 5},
          {"e", "", 6}}},
        {"empty lines count", "X\r\n\r\n\r\n", {{"X", crlf, 1}, {"", crlf, 2}, {"", crlf, 3}}},
        {"control characters pass", "a\tb\x01\x7f\xe9\r\n", {{"a\tb\x01\x7f\xe9", crlf, 1}}},
        {"file of exactly one record", record, {{numbered(1022), crlf, 1}}},
        {"line across the first record boundary",
         repeated('x', 999) + "\n" + line100 + "\n",
         {{repeated('x', 999), "\n", 1}, {line100, "\n", 2}}},
        {"line across the second record boundary",
         x1000 + "\r\n" + numbered(1040) + "\r\n" + line100,
         {{x1000, crlf, 1}, {numbered(1040), crlf, 2}, {line100, "", 3}}},
        {"line of 3000 characters over three records",
         "\n" + line3000 + "\nZ",
         {{"", "\n", 1}, {line3000, "\n", 2}, {"Z", "", 3}}},
        {"CR LF split by the record boundary (CR at byte 1024)",
         repeated('y', 1023) + "\r\nNEXT\r\n",
         {{repeated('y', 1023), crlf, 1}, {"NEXT", crlf, 2}}},
        {"CR at byte 1024 and no LF after it",
         repeated('y', 1023) + "\rNEXT\n",
         {{repeated('y', 1023), "\r", 1}, {"NEXT", "\n", 2}}},
        {"CR LF split by a view boundary",
         repeated('v', 30000) + "\n" + repeated('w', 30000) + "\n" + repeated('v', 5533) +
             "\r\nw\r\n",
         {{repeated('v', 30000), "\n", 1},
          {repeated('w', 30000), "\n", 2},
          {repeated('v', 5533), crlf, 3},
          {"w", crlf, 4}}},
        {"CR last byte of a view, then text",
         repeated('v', 30000) + "\n" + repeated('w', 30000) + "\n" + repeated('v', 5533) + "\rw\r",
         {{repeated('v', 30000), "\n", 1},
          {repeated('w', 30000), "\n", 2},
          {repeated('v', 5533), "\r", 3},
          {"w", "\r", 4}}},
        {"CR last byte of a view, then an empty line",
         repeated('v', 30000) + "\n" + repeated('w', 30000) + "\n" + repeated('v', 5533) + "\r\r\n",
         {{repeated('v', 30000), "\n", 1},
          {repeated('w', 30000), "\n", 2},
          {repeated('v', 5533), "\r", 3},
          {"", crlf, 4}}},
        {"line from the last full record into the short one",
         record + numbered(1000) + "\n" + numbered(50) + "\nlast",
         {{numbered(1022), crlf, 1},
          {numbered(1000), "\n", 2},
          {numbered(50), "\n", 3},
          {"last", "", 4}}},
        {"line of exactly 32,767 characters ended by LF",
         "a\n" + limit + "\nb",
         {{"a", "\n", 1}, {limit, "\n", 2}, {"b", "", 3}}},
        {"Ctrl-Z in the short record ends the text",
         numbered(2499) + "\x1a" + numbered(500),
         {{numbered(2499), "", 1}}},
        {"Ctrl-Z in the short record of an LF file",
         numbered(2100) + "\nkept\n\x1alost\n",
         {{numbered(2100), "\n", 1}, {"kept", "\n", 2}}},
        {"Ctrl-Z right after a CR", numbered(2100) + "\r\x1a\n", {{numbered(2100), "\r", 1}}},
        {"Ctrl-Z first in the short record",
         numbered(2046) + "\r\n" + "\x1a",
         {{numbered(2046), crlf, 1}}},
        {"Ctrl-Z as the last byte of a full record",
         numbered(2045) + "\r\n\x1a",
         {{numbered(2045), crlf, 1}, {"\x1a", "", 2}}},
        {"Ctrl-Z inside a full record stays",
         "A\x1a"
         "B\n" +
             numbered(1100),
         {{"A\x1a"
           "B",
           "\n", 1},
          {numbered(1100), "", 2}}},
        {"zero byte at a record start ends the line",
         numbered(1024) + std::string("\0cd\r\n", 5) + numbered(1100),
         {{numbered(1024), "", 1}, {std::string("\0cd", 3), crlf, 2}, {numbered(1100), "", 3}}},
        {"zero byte at a record start after a line end",
         numbered(1022) + "\r\n" + std::string("\0z", 2) + numbered(1022),
         {{numbered(1022), crlf, 1}, {"", "", 2}, {std::string("\0z", 2) + numbered(1022), "", 3}}},
        {"zero byte at a record start after a CR",
         numbered(1023) + "\r" + std::string("\0z", 2) + numbered(1022),
         {{numbered(1023), "\r", 1}, {"", "", 2}, {std::string("\0z", 2) + numbered(1022), "", 3}}},
        {"zero byte at the start of the short record",
         numbered(1024) + std::string("\0ab", 3),
         {{numbered(1024) + std::string("\0ab", 3), "", 1}}},
        {"zero byte first in a full first record",
         std::string("\0", 1) + numbered(1023),
         {{"", "", 1}, {std::string("\0", 1) + numbered(1023), "", 2}}},
        {"zero byte inside a record",
         std::string("a\0b\r\n", 5),
         {{std::string("a\0b", 3), crlf, 1}}},
    };
}

// Holds the table against the reader, with and without vector code, and against the model. The
// check of the model is what lets the random tests below lean on it.
TEST_F(LineReaderTest, FilesGiveTheirLinesWithTheirEnds) {
    for (bool vector : {true, false}) {
        vectorScan = vector;
        for (const ReadCase& c : readCases()) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(read(c.bytes), c.lines) << c.name << (vector ? "" : " (plain code)");
            // Every byte of the file is handed on or handed back, once and in order.
            EXPECT_EQ(rebuilt(), c.bytes) << c.name;
            EXPECT_EQ(summary.heldZeroByte, c.bytes.find('\0') != std::string::npos) << c.name;
            // The table itself is checked against the model of the rules.
            EXPECT_EQ(modelLines(c.bytes), c.lines) << c.name << " (model)";
        }
    }
}

// The first Ctrl-Z stands at offset 3001, in the third record, which is short, so the tail runs
// from there to the end of the file, the second Ctrl-Z included.
TEST_F(LineReaderTest, CtrlZTailIsHandedBack) {
    read(numbered(3000) + "\n\x1a"
                          "after\r\n\x1a");
    EXPECT_EQ(summary.tail, "\x1a"
                            "after\r\n\x1a");
    read("ab\n");
    EXPECT_EQ(summary.tail, "");
    EXPECT_FALSE(summary.heldZeroByte);
}

// The reader is a temporary and gone after its statement, so the checks see what it leaves on
// disk: a missing input is no error here but an empty file from then on.
TEST_F(LineReaderTest, MissingFileIsCreatedEmptyAndGivesNoLines) {
    LineReader::Reader(Files::inputFile, vectorScan).readFile(scratch.pathOf("NEW.TXT"), collect);
    EXPECT_TRUE(handedOn.empty());
    EXPECT_TRUE(scratch.exists("NEW.TXT"));
    EXPECT_EQ(scratch.read("NEW.TXT"), "");
}

TEST_F(LineReaderTest, LinesAreFoundWithoutRegardToCaseAndTheFileIsNotChanged) {
    const std::string bytes = "one\r\ntwo\r\n";
    scratch.write("Mixed.Txt", bytes);
    LineReader::Reader(Files::inputFile, vectorScan).readFile(scratch.pathOf("MIXED.TXT"), collect);
    EXPECT_EQ(handedOn, (std::vector<TextLine>{{"one", "\r\n", 1}, {"two", "\r\n", 2}}));
    EXPECT_EQ(scratch.read("Mixed.Txt"), bytes);
}

// Random files biased to the bytes with a meaning, with lengths near record multiples and
// near the reader's view size, against the model; both with and without vector code.
TEST_F(LineReaderTest, RandomFilesGiveWhatTheModelGives) {
    std::mt19937 random(Seed::fromEnvironment("RandomFilesGiveWhatTheModelGives", 20240611));
    const std::string special = std::string("\r\n\x1a\0", 4);
    for (int round = 0; round < 400; ++round) {
        std::size_t length;
        // Every fortieth round makes a file within about a thousand bytes of 256 or 512 KiB; the
        // others stay within four bytes of 0 to 4 records.
        if (round % 40 == 39) {
            length = 256 * 1024 * (1 + random() % 2) + random() % 2100 - 1050;
        } else {
            length = 1024 * (random() % 5) + random() % 9 - 4;
            // The length is unsigned: with no full record and a draw of 1 it would be 1 - 4, which
            // wraps to a huge number. Such a length becomes 0 to 3 instead.
            if (length > 1u << 30) {
                length = random() % 4;
            }
        }
        // Between 5 and 94 percent of the bytes are letters. Of the rest, one in eight is any byte
        // at all and the others are CR, LF, Ctrl-Z or zero, so the files range from long lines to
        // runs of line ends.
        const int textShare = static_cast<int>(random() % 90) + 5;
        std::string bytes;
        for (std::size_t k = 0; k < length; ++k) {
            if (static_cast<int>(random() % 100) < textShare) {
                bytes += static_cast<char>('a' + random() % 26);
            } else if (random() % 8 == 0) {
                bytes += static_cast<char>(random() % 256);
            } else {
                bytes += special[random() % special.size()];
            }
        }
        // Zero bytes at some record starts.
        for (std::size_t start = 0; start < bytes.size(); start += 1024) {
            if (random() % 4 == 0) {
                bytes[start] = '\0';
            }
        }
        const std::vector<TextLine> expected = modelLines(bytes);
        vectorScan = round % 2 == 0;
        ASSERT_EQ(read(bytes), expected) << "round " << round << ", " << bytes.size() << " bytes";
        ASSERT_EQ(rebuilt(), bytes) << "round " << round;
    }
}

TEST_F(LineReaderTest, LineLongerThanTheLimitIsARunTimeErrorAfterTheLinesBefore) {
    const std::string limit(LineReader::maxLineLength, 'L');
    struct Case {
        const char* name;
        std::string bytes;
        std::string failure; // "" when the file is read, else the words before its name
        // The number of lines handed on; for a file read without failure that is its whole count.
        // 20000 letters, 20000 line feeds and a line at the limit give 1 + 19999 + 1 = 20001, as
        // the first line feed ends the letters.
        std::size_t linesBefore;
    };
    const std::vector<Case> cases = {
        {"a line at the limit", "a\r\n" + limit + "\r\nb", "", 3},
        {"at the limit, last line without end", limit, "", 1},
        {"one more, ended", "a\r\nb\r\n" + limit + "L\r\n", "Line too long (line 3): ", 2},
        {"one more, last line", "a\r\n" + limit + "L", "Line too long (line 2): ", 1},
        {"LF: a line at the limit", limit + "\n", "", 1},
        {"LF: one more", "a\n" + limit + "L\n", "Line too long (line 2): ", 1},
        {"LF: long lines are fine when ends split them",
         limit.substr(0, 20000) + repeated('\n', 20000) + limit + "\r\n", "", 20001},
        {"no line end at all", repeated('q', 100000), "Line too long (line 1): ", 0},
        {"the limit reached across views", "x\r\n" + repeated('v', 262140) + "\r\n",
         "Line too long (line 2): ", 1},
    };
    for (bool vector : {true, false}) {
        vectorScan = vector;
        for (const Case& c : cases) {
            scratch.write("T.TXT", c.bytes);
            handedOn.clear();
            // handedOn is cleared outside this call and filled by collect, so it still holds the
            // lines given before the error once failureOf has returned.
            const std::string failure = failureOf([this] {
                LineReader::Reader(Files::inputFile, vectorScan)
                    .readFile(scratch.pathOf("T.TXT"), collect);
            });
            EXPECT_EQ(failure, c.failure.empty() ? "" : c.failure + scratch.pathOf("T.TXT"))
                << c.name;
            EXPECT_EQ(handedOn.size(), c.linesBefore) << c.name;
            EXPECT_EQ(scratch.read("T.TXT"), c.bytes) << c.name;
        }
    }
}

// The search reading: the hits (line numbers and positions) of a search-only reading must be
// those of examining every line, for random files, search strings and both case rules.
struct Hit {
    long long number;
    long long position;
    bool operator==(const Hit&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Hit& hit) {
    return out << hit.number << "@" << hit.position;
}

// At namespace scope because examineAndNote is a plain function without captures.
// SearchReadingTest::search clears it before each reading, and after an error it keeps the hits
// noted up to then.
std::vector<Hit> hits;

// Set by search before the reader runs; the sink and the candidate finder both read it, so they
// look for the same string under the same case rule.
LineMatcher::SearchString searched;

Next examineAndNote(const LineReader::Line& line) {
    const Match match = LineMatcher::examineLine(searched, line.text);
    if (match.found) {
        hits.push_back(Hit{line.number, match.position});
    }
    return Next::proceed;
}

// The hits straight from the model's lines and the matching rules.
std::vector<Hit> modelHits(const std::string& bytes, const std::string& needle, bool exact) {
    // Raises a to z only, 32 apart from A to Z in ASCII, so the result does not depend on the
    // locale and bytes above 127 stay as they are.
    auto upper = [](std::string text) {
        for (char& c : text) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 32);
            }
        }
        return text;
    };
    std::vector<Hit> found;
    for (const TextLine& line : modelLines(bytes)) {
        // A shortcut that changes no result, as a line shorter than the needle cannot hold it. The
        // 2 is added on the left because needle.size() - 2 would wrap for a needle of one
        // character.
        if (line.text.size() + 2 < needle.size()) {
            continue;
        }
        const std::string text = exact ? line.text : upper(line.text);
        // The leftmost place counts, turned from an index into a position from 1: "ab" in "xxab"
        // is found at 2 and noted as 3.
        const std::size_t at = text.find(exact ? needle : upper(needle));
        if (at != std::string::npos) {
            found.push_back(Hit{line.number, static_cast<long long>(at) + 1});
        }
    }
    return found;
}

class SearchReadingTest : public LineReaderTest {
  protected:
    void SetUp() override { LineReaderTest::SetUp(); }

    // Returns the hits of one reading of bytes. Both ways use the same sink and the same prepared
    // string; with skipping the reader also gets a finder, so a difference between the two results
    // comes from the skipping.
    std::vector<Hit> search(const std::string& bytes, const std::string& needle, bool exact,
                            bool skipping) {
        scratch.write("T.TXT", bytes);
        searched =
            LineMatcher::prepare(needle, exact ? CaseRule::exact : CaseRule::ignored, vectorSearch);
        hits.clear();
        LineReader::Reader reader(Files::inputFile, vectorScan);
        if (skipping) {
            // A candidate is not yet a hit: only examineAndNote adds to hits, after examining the
            // line. A finder that points at a line in vain adds nothing, while one that passes
            // over a real hit leaves it missing from the list.
            reader.searchFile(scratch.pathOf("T.TXT"), examineAndNote,
                              [](std::string_view stretch) {
                                  return LineMatcher::findCandidate(searched, stretch);
                              });
        } else {
            reader.readFile(scratch.pathOf("T.TXT"), examineAndNote);
        }
        return hits;
    }
};

TEST_F(SearchReadingTest, RandomFilesGiveTheHitsOfExaminingEveryLine) {
    std::mt19937 random(Seed::fromEnvironment("RandomFilesGiveTheHitsOfExaminingEveryLine", 7));
    // Few characters make hits and near misses frequent. The explicit lengths, 12 and 7, keep the
    // zero byte in the strings, and the needles hold no CR or LF.
    const std::string alphabet = std::string("abAB \r\n\x1a\0xyz", 12);
    const std::string needleAlphabet = std::string("abAB \x1a\0", 7);
    for (int round = 0; round < 600; ++round) {
        std::size_t length = round % 50 == 49 ? 256 * 1024 + random() % 3000 - 1500
                                              : 1024 * (random() % 4) + random() % 300;
        std::string bytes;
        // Of every three line feeds about this many stay: with 0 each becomes an x, so that no CR
        // LF is left, and with 2 two in three are kept.
        const int lineFeedShare = static_cast<int>(random() % 3);
        for (std::size_t k = 0; k < length; ++k) {
            char byte = alphabet[random() % alphabet.size()];
            if (byte == '\n' && static_cast<int>(random() % 3) >= lineFeedShare) {
                byte = 'x';
            }
            bytes += byte;
        }
        for (std::size_t start = 0; start < bytes.size(); start += 1024) {
            if (random() % 6 == 0) {
                bytes[start] = '\0';
            }
        }
        std::string needle;
        // One to eight characters in every third round, otherwise one to three, as a long random
        // needle is seldom found. The characters are a, b, A and B except in every fifth round,
        // when space, Ctrl-Z and zero join them.
        const std::size_t needleLength = 1 + random() % (round % 3 == 0 ? 8 : 3);
        for (std::size_t k = 0; k < needleLength; ++k) {
            needle += needleAlphabet[random() % (round % 5 == 0 ? needleAlphabet.size() : 4)];
        }
        // The three switches turn over with periods of 2, 4 and 3 rounds, so twelve rounds in a
        // row meet all eight combinations of case rule, reader code and matcher code.
        const bool exact = round % 2 == 0;
        vectorScan = round % 4 < 2;
        vectorSearch = round % 3 != 0;
        const std::vector<Hit> expected = modelHits(bytes, needle, exact);
        ASSERT_EQ(search(bytes, needle, exact, false), expected)
            << "round " << round << " every line";
        ASSERT_EQ(search(bytes, needle, exact, true), expected) << "round " << round << " skipping";
    }
}

// Source-like text with hits here and there, long enough for the vector code to run.
TEST_F(SearchReadingTest, SourceTextGivesTheHitsOfExaminingEveryLine) {
    std::mt19937 random(Seed::fromEnvironment("SourceTextGivesTheHitsOfExaminingEveryLine", 11));
    // GOSU and OSUB are the needle without its last or first letter, near misses for a search that
    // tests only part of it. gosub and GoSub count as hits only when case is ignored.
    const std::vector<std::string> words = {"int",   "count",  "=",  "return", "GOSUB",
                                            "gosub", "GoSub",  "if", "(x)",    "{",
                                            "}",     "buffer", "\t", "GOSU",   "OSUB"};
    for (int round = 0; round < 40; ++round) {
        std::string bytes;
        while (bytes.size() < 300000) {
            const int wordCount = static_cast<int>(random() % 14);
            for (int k = 0; k < wordCount; ++k) {
                bytes += words[random() % words.size()];
                bytes += ' ';
            }
            bytes += round % 7 == 6 && random() % 50 == 0 ? "\n" : "\r\n";
        }
        const bool exact = round % 2 == 0;
        vectorScan = round % 4 < 2;
        const std::vector<Hit> expected = modelHits(bytes, "GOSUB", exact);
        // Two empty lists would agree and prove nothing.
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(search(bytes, "GOSUB", exact, true), expected) << "round " << round;
    }
}

TEST_F(SearchReadingTest, LongLineWithoutTheStringIsStillARunTimeError) {
    std::string shortLines;
    for (int k = 0; k < 100; ++k) {
        shortLines += "short line\r\n";
    }
    // The long line with a hit after it, and with none.
    for (const std::string& after : {shortLines + "GOSUB 20\r\n", shortLines}) {
        const std::string bytes = "GOSUB 10\r\n" + repeated('w', 40000) + "\r\n" + after;
        for (bool vector : {true, false}) {
            vectorScan = vector;
            const std::string failure = failureOf([&] { search(bytes, "GOSUB", true, true); });
            EXPECT_EQ(failure, "Line too long (line 2): " + scratch.pathOf("T.TXT"));
            EXPECT_EQ(hits, (std::vector<Hit>{{1, 1}}));
        }
    }
}

// Nothing of one file's reading is left for the next: two files read in turn through one
// reader, and through two readers taking turns, give each file's lines as read alone. The
// first file ends inside a line, with a carriage return last in a view, or at a Ctrl-Z, so
// that every kind of state a reading can be left in meets the next file.
TEST_F(LineReaderTest, FilesReadInTurnGiveWhatEachGivesAlone) {
    // Lines of 99 bytes and CR LF up to one byte before the end of the first view.
    std::string viewEnd;
    // Each line takes 101 bytes and 648 of them fit, 65448 bytes; 87 more v make 65535. The
    // carriage return put after viewEnd is then the last byte of the first 64 KiB.
    while (viewEnd.size() + 101 < 64 * 1024 - 1) {
        viewEnd += numbered(99) + "\r\n";
    }
    viewEnd += repeated('v', 64 * 1024 - 1 - viewEnd.size());
    const std::vector<std::pair<const char*, std::string>> firsts = {
        {"a line without its end", numbered(40) + "unended"},
        {"CR last in a view", viewEnd + "\r"},
        {"CR LF across the views", viewEnd + "\r\nnext\r\n"},
        {"Ctrl-Z in the short record", "x\r\n\x1a"
                                       "rest"},
        {"a record beginning with a zero byte",
         repeated('z', 1024) + std::string(1, '\0') + "z\r\n"},
    };
    // Begins with a line feed: a reader still remembering a carriage return from the file before
    // would take it as the rest of a CR LF and lose the empty first line. It also ends inside a
    // line, so that text is pending when the next file is read.
    const std::string second = "\nfirst of the second\r\n" + numbered(30);
    for (bool vector : {true, false}) {
        vectorScan = vector;
        for (const auto& [name, first] : firsts) {
            const std::vector<TextLine> firstAlone = read(first);
            const std::vector<TextLine> secondAlone = read(second);
            scratch.write("ONE.TXT", first);
            scratch.write("TWO.TXT", second);
            auto readWith = [&](LineReader::Reader& reader, const char* file) {
                handedOn.clear();
                reader.readFile(scratch.pathOf(file), collect);
                return handedOn;
            };
            LineReader::Reader shared(Files::inputFile, vectorScan);
            EXPECT_EQ(readWith(shared, "ONE.TXT"), firstAlone) << name;
            EXPECT_EQ(readWith(shared, "TWO.TXT"), secondAlone) << name;
            EXPECT_EQ(readWith(shared, "ONE.TXT"), firstAlone) << name;
            // Both readers exist at once and then swap files, so state shared between them would
            // show as well as state kept from a reader's own first file.
            LineReader::Reader one(Files::inputFile, vectorScan);
            LineReader::Reader two(Files::highestNumber, vectorScan);
            EXPECT_EQ(readWith(one, "ONE.TXT"), firstAlone) << name;
            EXPECT_EQ(readWith(two, "TWO.TXT"), secondAlone) << name;
            EXPECT_EQ(readWith(one, "TWO.TXT"), secondAlone) << name;
            EXPECT_EQ(readWith(two, "ONE.TXT"), firstAlone) << name;
        }
    }
}

// A sink that answers stop ends the reading there; the next file is read whole.
TEST_F(LineReaderTest, StopEndsTheReadingOfTheFile) {
    std::string lines;
    for (int k = 0; k < 500; ++k) {
        lines += numbered(10) + "\r\n";
    }
    scratch.write("T.TXT", lines);
    LineReader::Reader reader(Files::inputFile, vectorScan);
    std::vector<long long> numbers;
    reader.readFile(scratch.pathOf("T.TXT"), [&](const LineReader::Line& line) {
        numbers.push_back(line.number);
        return line.number == 3 ? Next::stop : Next::proceed;
    });
    EXPECT_EQ(numbers, (std::vector<long long>{1, 2, 3}));
    EXPECT_FALSE(reader.holdsFile());
    handedOn.clear();
    reader.readFile(scratch.pathOf("T.TXT"), collect);
    EXPECT_EQ(handedOn, modelLines(lines));
}

// Each line knows where its text starts in the file, also one assembled across views.
TEST_F(LineReaderTest, FileOffsetIsWhereTheTextStarts) {
    // The offsets counted out: ab at 0, the empty line at 4 after CR LF, cd at 5, w at 8, y at 8 +
    // 30000 + 1 = 30009, z at 30009 + 30000 + 2 = 60011, last at 60011 + 10000 + 2 = 70013. The
    // line of z runs across byte 65536, so its text comes from two views.
    const std::string bytes = "ab\r\n\ncd\r" + repeated('w', 30000) + "\r" + repeated('y', 30000) +
                              "\r\n" + repeated('z', 10000) + "\r\nlast";
    scratch.write("T.TXT", bytes);
    std::vector<long long> offsets;
    LineReader::Reader(Files::inputFile, vectorScan)
        .readFile(scratch.pathOf("T.TXT"), [&](const LineReader::Line& line) {
            offsets.push_back(line.fileOffset);
            EXPECT_EQ(bytes.substr(static_cast<std::size_t>(line.fileOffset), line.text.size()),
                      line.text);
            return Next::proceed;
        });
    EXPECT_EQ(offsets, (std::vector<long long>{0, 4, 5, 8, 30009, 60011, 70013}));
}

} // namespace
