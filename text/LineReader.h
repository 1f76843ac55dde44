// Turns one file into numbered text lines: record access in 1024-byte records; a carriage
// return, a line feed, or the two together end a line, and each line is handed on with the
// end it had; Ctrl-Z ends the text only in the short record, whose rest is handed back.
// A search can instead ask for only the lines that may hold its string.
#pragma once

#include "files/FileTable.h"
#include "files/Files.h"
#include "job/Line.h"
#include "text/LineEnds.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace LineReader {

constexpr int recordLength = 1024;
constexpr int maxLineLength = static_cast<int>(LineEnds::longestLine);

// One line as the file holds it: its text without its end, the end exactly as it stood
// ("\r\n", "\n", "\r", or empty for a last line without one, and for a line ended by a
// record that begins with a zero byte), its number, counted from 1, and where its text
// starts in the file. The views stay valid only while the sink runs.
using Line = ::Line;

// Receives each line in file order; Next::stop ends the reading of the file there.
using Sink = std::function<Next(const Line& line)>;

// What a read leaves beside the lines.
struct Summary {
    // The bytes from the short record's Ctrl-Z to the end of the file (empty without one):
    // not text, but part of the file, so a rewrite puts them back unchanged.
    std::string tail;
    // Some byte of the file is a zero byte: the file is not text.
    bool heldZeroByte = false;
    // How far the file was read: its size as the read found it, when read to its end.
    long long bytesRead = 0;
};

// Finds the first place in a stretch of the file's bytes, as they stand in the file, where
// a line may hold what the caller looks for: its offset, or bytes.size() when there is
// none. An offset that turns out to hold nothing costs only time; passing over a place
// where it stands loses a line. What is looked for never holds a carriage return or a line
// feed.
using CandidateFinder = std::function<std::size_t(std::string_view bytes)>;

// A reader: it opens each file it reads under a number of its own file table, closes it
// when the file is read, and keeps its line buffer from one file to the next. Nothing of one
// file's reading is left for the next; two readers never share anything.
class Reader {
  public:
    // fileNumber: the number this reader opens its files under. vectorScan lets it use the
    // processor's vector instructions where it has them, or keeps it to plain code, so that
    // tests can hold both against the same cases.
    explicit Reader(int fileNumber = Files::inputFile, bool vectorScan = true);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Opens name (record access, so a missing name is created empty), hands every line to
    // sink in file order until it answers stop, and closes the file. A line longer than
    // maxLineLength is a run-time error naming the file and the line.
    Summary readFile(std::string_view name, const Sink& sink);

    // As readFile, but hands on only the lines that finder points into, and every line that
    // runs across two stretches of the file or is too long; the numbers are those readFile
    // gives. The lines left out are exactly those in which finder finds nothing.
    Summary searchFile(std::string_view name, const Sink& sink, const CandidateFinder& finder);

    // Opens a listed file by its host path under the reader's number (Files::openListed;
    // name is what a failure names) and tells what it reached; only a file stays open, for
    // searchOpened or readOpened to read.
    Files::Status openListed(const std::string& hostPath, std::string_view name);

    // Closes the file openListed left open, unread.
    void passOver();

    // As searchFile, for the file openListed left open.
    Summary searchOpened(const Sink& sink, const CandidateFinder& finder);

    // As readFile, for the file openListed left open: every line handed on.
    Summary readOpened(const Sink& sink);

    // As searchOpened, for a file Files::openListedFile opened: the descriptor is read into
    // the reader's own window and left open, and nothing of the file service's table is
    // touched, so readers on other threads may each read their own file. name is the one a
    // failure names.
    Summary searchDescriptor(std::string_view name, int descriptor, const Sink& sink,
                             const CandidateFinder& finder);

    // True while the reader holds a file open (openListed's, until it is read or passed over).
    bool holdsFile() const { return isOpen; }

    // The state of one file's reading; made afresh by each read.
    struct Reading;

  private:
    Summary read(std::string_view name, const Sink& sink, const CandidateFinder* finder,
                 bool opened);
    // The records from record on, as many as a view holds: from the file service, or with
    // a descriptor given, from the reader's own window.
    std::string_view viewAt(std::string_view name, long long record);

    Files::Table files; // the reader's own: it holds only the file being read
    int fileNumber;
    bool vectorScan;
    int descriptor = -1;      // searchDescriptor's file while it reads it
    std::vector<char> window; // what searchDescriptor reads into
    std::string openedName;   // the name openListed left open
    bool isOpen = false;
    std::string lineText; // the line that runs from one view into the next
};

} // namespace LineReader
