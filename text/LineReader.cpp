// The reader takes the file in views of many records at once (Files::getRecords, without a
// copy) and keeps the record rules where they matter: a full record that begins with a
// zero byte ends the line in progress, and Ctrl-Z counts only in the short record. Lines
// are handed on as views into the file's bytes; only a line that runs from one view into
// the next is assembled in the line buffer. A carriage return that is a view's last byte
// may be the first half of CR LF, so its line waits in the buffer for the next view.
#include "text/LineReader.h"

#include "files/Files.h"
#include "host/Cpu.h"
#include "host/RunError.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SCRIVORA_VECTOR_SCAN 1
#endif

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
const char* findLineEndPlain(const char* from, const char* to) {
    for (const char* p = from; p < to; ++p) {
        if (*p == carriageReturn || *p == lineFeed) {
            return p;
        }
    }
    return to;
}

#ifdef SCRIVORA_VECTOR_SCAN
// findLineEndPlain, 32 bytes at a time.
__attribute__((target("avx2"))) const char* findLineEndVector(const char* from, const char* to) {
    const __m256i returns = _mm256_set1_epi8(carriageReturn);
    const __m256i feeds = _mm256_set1_epi8(lineFeed);
    const char* p = from;
    for (; to - p >= 32; p += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i ends =
            _mm256_or_si256(_mm256_cmpeq_epi8(bytes, returns), _mm256_cmpeq_epi8(bytes, feeds));
        const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(ends));
        if (bits != 0) {
            return p + __builtin_ctz(bits);
        }
    }
    return findLineEndPlain(p, to);
}
#endif

const char* findLineEnd(const Reading& reading, const char* from, const char* to) {
#ifdef SCRIVORA_VECTOR_SCAN
    if (reading.vectorScan && Cpu::hasVectorScan()) {
        return findLineEndVector(from, to);
    }
#else
    static_cast<void>(reading);
#endif
    return findLineEndPlain(from, to);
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

// Where counting lines stopped: at the start of the line that holds the end of the
// stretch, or of the first line too long to be counted; and how many lines ended before it.
struct Counted {
    const char* stop;
    long long lineEnds;
};

// Counts the lines that end in [from, to) while none is longer than a line may be. A line's
// text is then exactly its bytes, so a search of the bytes sees what a search of the line
// would. lineStart is where the line in progress starts; returnBefore: the byte before from
// is a carriage return.
Counted countPlain(const char* from, const char* to, const char* lineStart, long long lineEnds,
                   bool returnBefore) {
    for (const char* p = from; p < to; ++p) {
        const char byte = *p;
        if (byte == carriageReturn || (byte == lineFeed && !returnBefore)) {
            if (p - lineStart > maxLineLength) {
                return {lineStart, lineEnds};
            }
            ++lineEnds;
            lineStart = p + 1;
        } else if (byte == lineFeed) {
            lineStart = p + 1;
        }
        returnBefore = byte == carriageReturn;
    }
    return {lineStart, lineEnds};
}

#ifdef SCRIVORA_VECTOR_SCAN
// The bytes of the two 32-byte halves that equal byte, as 64 bits.
__attribute__((target("avx2"))) inline std::uint64_t bytesEqual(__m256i low, __m256i high,
                                                                __m256i byte) {
    const auto lowBits =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, byte)));
    const auto highBits =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, byte)));
    return lowBits | static_cast<std::uint64_t>(highBits) << 32;
}

// countPlain, 64 bytes at a time: every carriage return ends a line, and every line feed
// that does not follow one.
__attribute__((target("avx2,popcnt"))) Counted countPlainVector(const char* from, const char* to) {
    const char* lineStart = from;
    long long lineEnds = 0;
    const __m256i returns = _mm256_set1_epi8(carriageReturn);
    const __m256i feeds = _mm256_set1_epi8(lineFeed);
    // Bit 0: the byte before the block is a carriage return.
    std::uint64_t returnBefore = 0;
    const char* p = from;
    for (; to - p >= 64; p += 64) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const std::uint64_t returnBits = bytesEqual(low, high, returns);
        const std::uint64_t feedBits = bytesEqual(low, high, feeds);
        const std::uint64_t ends = returnBits | (feedBits & ~(returnBits << 1 | returnBefore));
        if (ends != 0) {
            // Only the first line that ends here can be long; the others are shorter than 64.
            // (A line feed first in the block that completes CR LF is counted into that
            // line's length here, which only sends an exactly full line the slow way.)
            if (p + __builtin_ctzll(ends) - lineStart > maxLineLength) {
                return {lineStart, lineEnds};
            }
            lineEnds += __builtin_popcountll(ends);
        }
        const std::uint64_t endBytes = returnBits | feedBits;
        if (endBytes != 0) {
            lineStart = p + (64 - __builtin_clzll(endBytes));
        }
        returnBefore = returnBits >> 63;
    }
    return countPlain(p, to, lineStart, lineEnds, returnBefore != 0);
}
#endif

// Counts the lines that end between the line start from and to.
Counted countPlainLines(const Reading& reading, const char* from, const char* to) {
#ifdef SCRIVORA_VECTOR_SCAN
    if (reading.vectorScan && Cpu::hasVectorScan()) {
        return countPlainVector(from, to);
    }
#else
    static_cast<void>(reading);
#endif
    return countPlain(from, to, from, 0, false);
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
        const std::size_t fullRecords = view.size() / recordLength;
        const bool last = view.size() < static_cast<std::size_t>(recordsPerView * recordLength);
        const char* data = view.data();
        const char* textEnd = data + view.size();
        reading.viewData = data;
        reading.viewOffset = (record - 1) * recordLength;
        if (!summary.heldZeroByte && !view.empty() &&
            std::memchr(data, '\0', view.size()) != nullptr) {
            summary.heldZeroByte = true;
        }
        if (last) {
            const char* shortRecord = data + fullRecords * recordLength;
            const auto* end = static_cast<const char*>(std::memchr(
                shortRecord, controlZ, static_cast<std::size_t>(textEnd - shortRecord)));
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
