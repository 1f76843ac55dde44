// The reader takes the file in views of many records at once (Files::getRecords, without a
// copy) and keeps the record rules where they matter: a full record that begins with a
// zero byte ends the line in progress, and Ctrl-Z counts only in the short record. Lines
// are handed on as views into the file's bytes; only a line that runs from one view into
// the next is assembled in the line buffer. A carriage return that is a view's last byte
// may be the first half of CR LF, so its line waits in the buffer for the next view.
#include "text/LineReader.h"

#include "files/Files.h"
#include "host/RunError.h"
#include "text/LineEnds.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace LineReader {

// Everything the reader keeps about the file being read from one view to the next; made
// afresh for each file, around the reader's own line buffer.
struct Reader::Reading {
    std::string_view fileName;
    const Sink& sink;
    const CandidateFinder* finder; // null: every line is handed on
    // The line in progress when a view ends inside it: the reader's buffer, kept.
    std::string& lineText;
    // Where the line in progress starts in the file.
    long long lineOffset = 0;
    // The file offset of the view being read, and its first byte.
    long long viewOffset = 0;
    const char* viewData = nullptr;
    // lineText is a whole line whose carriage return was the last byte of the view; a line
    // feed first in the next view belongs to its end.
    bool returnPending = false;
    // The same for a line that was counted, not handed on: a line feed first in the next
    // view is part of its end and no line of its own.
    bool feedJoins = false;
    // The sink asked to stop: nothing more is handed on.
    bool stopped = false;
    long long lineNumber = 1;
    // The scanners may use the processor's vector instructions (the reader's choice).
    bool vectorScan = true;
};

namespace {

using Reading = Reader::Reading;

constexpr char carriageReturn = '\r';
constexpr char lineFeed = '\n';
constexpr char controlZ = '\x1a';
// Records per view: large enough that a view costs little, small enough to stay in cache.
constexpr long long recordsPerView = 64;

// The line ends handed on; literals, so that they outlive every view.
constexpr std::string_view returnAndFeed = "\r\n";
constexpr std::string_view feedAlone = "\n";
constexpr std::string_view returnAlone = "\r";
constexpr std::string_view noEnd = "";

[[noreturn]] void lineTooLong(const Reading& reading) {
    RunError::Failure failure;
    failure.kind = RunError::Kind::lineTooLong;
    failure.name.assign(reading.fileName);
    failure.lineNumber = reading.lineNumber;
    throw failure;
}

// Hands on one line and counts it.
void hand(Reading& reading, std::string_view text, std::string_view lineEnd, long long offset) {
    if (text.size() > static_cast<std::size_t>(maxLineLength)) {
        lineTooLong(reading);
    }
    if (!reading.stopped &&
        reading.sink(Line{text, lineEnd, reading.lineNumber, offset}) == Next::stop) {
        reading.stopped = true;
    }
    ++reading.lineNumber;
}

// The file offset of a byte of the view.
long long offsetOf(const Reading& reading, const char* at) {
    return reading.viewOffset + (at - reading.viewData);
}

// Hands on the line in the buffer and starts the next one.
void handBuffered(Reading& reading, std::string_view lineEnd) {
    reading.returnPending = false;
    hand(reading, reading.lineText, lineEnd, reading.lineOffset);
    reading.lineText.clear();
}

// Appends raw bytes, none of them a line end, to the line in progress.
void appendToLine(Reading& reading, const char* begin, const char* end) {
    const auto count = static_cast<std::size_t>(end - begin);
    if (reading.lineText.empty()) {
        reading.lineOffset = offsetOf(reading, begin);
    }
    if (reading.lineText.size() + count > static_cast<std::size_t>(maxLineLength)) {
        lineTooLong(reading);
    }
    reading.lineText.append(begin, count);
}

// The first carriage return or line feed in [from, to), or to.
const char* findLineEnd(const Reading& reading, const char* from, const char* to) {
    return LineEnds::find(from, to, reading.vectorScan);
}

// The end that starts at the line-end byte at, and where the next line starts. Pending: a
// carriage return that is the last byte of the view, with more of the file to come.
struct EndFound {
    std::string_view lineEnd;
    const char* next = nullptr;
    bool pending = false;
};

EndFound endAt(const char* at, const char* end, bool nextKnown) {
    if (*at == lineFeed) {
        return {feedAlone, at + 1};
    }
    if (at + 1 < end) {
        return at[1] == lineFeed ? EndFound{returnAndFeed, at + 2} : EndFound{returnAlone, at + 1};
    }
    return nextKnown ? EndFound{returnAlone, at + 1} : EndFound{noEnd, end, true};
}

// Hands on the line that starts at pos, no line in progress, or leaves it in progress when
// nothing ends it before end; returns where the next line starts (end when none).
// nextKnown: the byte at end, if any, is no line feed.
const char* takeLine(Reading& reading, const char* pos, const char* end, bool nextKnown) {
    const char* at = findLineEnd(reading, pos, end);
    if (at == end) {
        appendToLine(reading, pos, end);
        return end;
    }
    const EndFound found = endAt(at, end, nextKnown);
    if (found.pending) {
        appendToLine(reading, pos, at);
        reading.returnPending = true;
        return end;
    }
    hand(reading, std::string_view(pos, static_cast<std::size_t>(at - pos)), found.lineEnd,
         offsetOf(reading, pos));
    return found.next;
}

// Goes on with the line in progress from pos; returns where the next line starts.
const char* continueLine(Reading& reading, const char* pos, const char* end, bool nextKnown) {
    const char* at = findLineEnd(reading, pos, end);
    appendToLine(reading, pos, at);
    if (at == end) {
        return end;
    }
    const EndFound found = endAt(at, end, nextKnown);
    if (found.pending) {
        reading.returnPending = true;
        return end;
    }
    handBuffered(reading, found.lineEnd);
    return found.next;
}

using LineEnds::Counted;

// Counts the lines that end between the line start from and to.
Counted countPlainLines(const Reading& reading, const char* from, const char* to) {
    return LineEnds::count(from, to, reading.vectorScan);
}

// Reads [pos, end) from a line start, no line in progress: every line is handed on, or,
// with a finder, only the lines it points into. A last line without its end is left in
// progress.
void scanLines(Reading& reading, const char* pos, const char* end, bool nextKnown) {
    if (reading.finder == nullptr) {
        while (pos < end && !reading.stopped) {
            pos = takeLine(reading, pos, end, nextKnown);
        }
        return;
    }
    const char* candidate = nullptr;
    while (pos < end && !reading.stopped) {
        if (candidate == nullptr || candidate < pos) {
            candidate =
                pos + (*reading.finder)(std::string_view(pos, static_cast<std::size_t>(end - pos)));
        }
        const Counted counted = countPlainLines(reading, pos, candidate);
        reading.lineNumber += counted.lineEnds;
        pos = counted.stop;
        if (pos >= end) {
            // A carriage return last in the view may have its line feed in the next.
            reading.feedJoins = !nextKnown && end[-1] == carriageReturn;
            return;
        }
        pos = takeLine(reading, pos, end, nextKnown);
    }
}

// Settles what the last view left open, from the start pos of this one; returns where
// reading goes on.
const char* settleOpenEnd(Reading& reading, const char* pos, const char* end, bool nextKnown) {
    if (reading.feedJoins && (pos < end || nextKnown)) {
        reading.feedJoins = false;
        if (pos < end && *pos == lineFeed) {
            ++pos;
        }
    }
    if (reading.returnPending) {
        if (pos < end && *pos == lineFeed) {
            handBuffered(reading, returnAndFeed);
            ++pos;
        } else if (pos < end || nextKnown) {
            handBuffered(reading, returnAlone);
        }
    }
    return pos;
}

// Reads the bytes [begin, end) of one view, in which no record boundary ends a line.
void scanSegment(Reading& reading, const char* begin, const char* end, bool nextKnown) {
    const char* pos = settleOpenEnd(reading, begin, end, nextKnown);
    if (reading.returnPending || reading.stopped) {
        return;
    }
    if (!reading.lineText.empty()) {
        pos = continueLine(reading, pos, end, nextKnown);
    }
    if (!reading.returnPending) {
        scanLines(reading, pos, end, nextKnown);
    }
}

// Reads one view of the file: the lines in it, the records that begin with a zero byte
// ending the line in progress; in the last view, the short record's Ctrl-Z ends the text
// and what follows it is handed back as the tail.
void readView(Reading& reading, std::string_view view, bool last, Summary& summary) {
    const std::size_t fullRecords = view.size() / recordLength;
    const char* data = view.data();
    const char* textEnd = data + view.size();
    if (!summary.heldZeroByte && !view.empty() && std::memchr(data, '\0', view.size()) != nullptr) {
        summary.heldZeroByte = true;
    }
    if (last) {
        const char* shortRecord = data + fullRecords * recordLength;
        const auto* end = static_cast<const char*>(
            std::memchr(shortRecord, controlZ, static_cast<std::size_t>(textEnd - shortRecord)));
        if (end != nullptr) {
            summary.tail.assign(end, static_cast<std::size_t>(textEnd - end));
            textEnd = end;
        }
    }
    const char* segment = data;
    for (std::size_t k = 0; k < fullRecords && !reading.stopped; ++k) {
        const char* recordStart = data + k * recordLength;
        if (*recordStart == '\0') {
            scanSegment(reading, segment, recordStart, true);
            if (reading.lineText.empty()) {
                reading.lineOffset = offsetOf(reading, recordStart);
            }
            handBuffered(reading, noEnd);
            segment = recordStart;
        }
    }
    if (!reading.stopped) {
        scanSegment(reading, segment, textEnd, last);
    }
}

} // namespace

Reader::Reader(int fileNumber, bool vectorScan) : fileNumber(fileNumber), vectorScan(vectorScan) {
    lineText.reserve(static_cast<std::size_t>(maxLineLength));
}

Reader::~Reader() {
    if (isOpen) {
        files.close(fileNumber);
    }
}

Summary Reader::read(std::string_view name, const Sink& sink, const CandidateFinder* finder,
                     bool opened) {
    lineText.clear();
    Reading reading{name, sink, finder, lineText};
    reading.vectorScan = vectorScan;
    Summary summary;
    // Only searchOpened comes with the file open already, left so by openListed.
    if (!opened) {
        if (isOpen) {
            files.close(fileNumber);
            isOpen = false;
        }
        files.openRecord(fileNumber, name, recordLength);
        isOpen = true;
    } else if (!isOpen && descriptor < 0) {
        return summary;
    }
    for (long long record = 1; !reading.stopped; record += recordsPerView) {
        const std::string_view view = viewAt(name, record);
        reading.viewData = view.data();
        reading.viewOffset = (record - 1) * recordLength;
        summary.bytesRead = reading.viewOffset + static_cast<long long>(view.size());
        const bool last = view.size() < static_cast<std::size_t>(recordsPerView * recordLength);
        readView(reading, view, last, summary);
        if (last) {
            break;
        }
    }
    if (!reading.lineText.empty() && !reading.stopped) {
        handBuffered(reading, noEnd);
    }
    lineText.clear();
    if (descriptor < 0) {
        files.close(fileNumber);
        isOpen = false;
    }
    return summary;
}

std::string_view Reader::viewAt(std::string_view name, long long record) {
    if (descriptor < 0) {
        return files.getRecords(fileNumber, record, recordsPerView);
    }
    constexpr auto viewSize = static_cast<std::size_t>(recordsPerView * recordLength);
    if (window.size() < viewSize) {
        window.resize(viewSize);
    }
    const long long got =
        Files::readOpened(descriptor, window.data(), viewSize, (record - 1) * recordLength);
    if (got < 0) {
        RunError::raiseFromErrno(errno, name);
    }
    return std::string_view(window.data(), static_cast<std::size_t>(got));
}

Summary Reader::searchDescriptor(std::string_view name, int opened, const Sink& sink,
                                 const CandidateFinder& finder) {
    // Whatever way the read ends, the reader is back to reading through its file number.
    struct Restore {
        int& descriptor;
        ~Restore() { descriptor = -1; }
    } restore{descriptor};
    descriptor = opened;
    return read(name, sink, &finder, true);
}

Files::Status Reader::openListed(const std::string& hostPath, std::string_view name) {
    if (isOpen) {
        files.close(fileNumber);
        isOpen = false;
    }
    const Files::Status status = files.openListed(fileNumber, hostPath, name, recordLength);
    isOpen = status.kind == Files::Kind::file;
    openedName = isOpen ? std::string(name) : std::string();
    return status;
}

void Reader::passOver() {
    if (isOpen) {
        files.close(fileNumber);
        isOpen = false;
    }
}

Summary Reader::searchOpened(const Sink& sink, const CandidateFinder& finder) {
    return read(openedName, sink, &finder, true);
}

Summary Reader::readOpened(const Sink& sink) {
    return read(openedName, sink, nullptr, true);
}

Summary Reader::readFile(std::string_view name, const Sink& sink) {
    return read(name, sink, nullptr, false);
}

Summary Reader::searchFile(std::string_view name, const Sink& sink, const CandidateFinder& finder) {
    return read(name, sink, &finder, false);
}

} // namespace LineReader
