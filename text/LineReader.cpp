// The reader takes the file in views of many records at once (Files::getRecords, without a
// copy) and keeps the record rules where they matter: a full record that begins with a
// zero byte ends the line in progress, and Ctrl-Z counts only in the short record. Lines
// are handed on as views into the file's bytes; only a line that runs from one view into
// the next, or holds a line feed inside it, is assembled in the line buffer.
#include "text/LineReader.h"

#include "platform/Files.h"
#include "platform/RunError.h"

#include <cstdint>
#include <cstring>
#include <string>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SCRIVORA_VECTOR_SCAN 1
#endif

namespace LineReader {

namespace {

constexpr char carriageReturn = '\r';
constexpr char lineFeed = '\n';
constexpr char controlZ = '\x1a';
// Records per view: large enough that a view costs little, small enough to stay in cache.
constexpr long long recordsPerView = 64;

// The file being read.
std::string fileName;
LineAction lineAction = nullptr;
CandidateFinder candidateFinder = nullptr; // null: every line is handed on
// The line in progress when a view ends inside it, or when it holds a line feed.
std::string lineText;
long long lineNumber = 1;

bool vectorAllowed = true;
#ifdef SCRIVORA_VECTOR_SCAN
const bool vectorPresent = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
const bool vectorPresent = false;
#endif

[[noreturn]] void lineTooLong() {
    RunError::raise("Line too long (line " + std::to_string(lineNumber) + ")", fileName);
}

// Appends raw bytes to the line in progress, without their line feeds.
void appendToLine(const char* begin, const char* end) {
    while (begin < end) {
        const auto* feed = static_cast<const char*>(std::memchr(begin, lineFeed, static_cast<std::size_t>(end - begin)));
        const char* stop = feed == nullptr ? end : feed;
        const auto count = static_cast<std::size_t>(stop - begin);
        if (lineText.size() + count > static_cast<std::size_t>(maxLineLength)) {
            lineTooLong();
        }
        lineText.append(begin, count);
        begin = feed == nullptr ? end : feed + 1;
    }
}

// Hands on the line in progress and starts the next one.
void endLine() {
    lineAction(lineText, lineNumber);
    ++lineNumber;
    lineText.clear();
}

// Hands on the line whose bytes, up to its carriage return, are [begin, end); no line is
// in progress.
void handLine(const char* begin, const char* end) {
    while (begin < end && *begin == lineFeed) {
        ++begin;
    }
    const auto length = static_cast<std::size_t>(end - begin);
    if (std::memchr(begin, lineFeed, length) != nullptr) {
        appendToLine(begin, end);
        endLine();
        return;
    }
    if (length > static_cast<std::size_t>(maxLineLength)) {
        lineTooLong();
    }
    lineAction(std::string_view(begin, length), lineNumber);
    ++lineNumber;
}

// Where counting plain lines stopped: at the start of the line that holds the end of the
// stretch, or of the first line that is not plain; and how many lines ended before it.
struct Counted {
    const char* stop;
    long long lineEnds;
};

// Counts the lines that end in [from, to) while each is plain: no line feed after its
// first character that is not a line feed, and not longer than a line may be. Such a
// line's text is its bytes after its leading line feeds, so a search of the bytes sees
// exactly what a search of the line would. from is the start of a line.
Counted countPlain(const char* from, const char* to, const char* lineStart, long long lineEnds) {
    for (const char* p = from; p < to; ++p) {
        if (*p == carriageReturn) {
            if (p - lineStart > maxLineLength) {
                return {lineStart, lineEnds};
            }
            ++lineEnds;
            lineStart = p + 1;
        } else if (*p == lineFeed && p > lineStart && p[-1] != lineFeed) {
            return {lineStart, lineEnds};
        }
    }
    return {lineStart, lineEnds};
}

#ifdef SCRIVORA_VECTOR_SCAN
// The bytes of the two 32-byte halves that equal byte, as 64 bits.
__attribute__((target("avx2"))) inline std::uint64_t bytesEqual(__m256i low, __m256i high, __m256i byte) {
    const auto lowBits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, byte)));
    const auto highBits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, byte)));
    return lowBits | static_cast<std::uint64_t>(highBits) << 32;
}

// countPlain, 64 bytes at a time. A block with a line feed that follows neither a carriage
// return nor a line feed is left to the plain loop, which finds the line it belongs to.
__attribute__((target("avx2,popcnt"))) Counted countPlainVector(const char* from, const char* to) {
    const char* lineStart = from;
    long long lineEnds = 0;
    const __m256i returns = _mm256_set1_epi8(carriageReturn);
    const __m256i feeds = _mm256_set1_epi8(lineFeed);
    // Bit 0: the byte before the block ends a line or is a line feed; from starts a line.
    std::uint64_t endBefore = 1;
    const char* p = from;
    for (; to - p >= 64; p += 64) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const std::uint64_t returnBits = bytesEqual(low, high, returns);
        const std::uint64_t feedBits = bytesEqual(low, high, feeds);
        const std::uint64_t ends = returnBits | feedBits;
        if ((feedBits & ~(ends << 1 | endBefore)) != 0) {
            break;
        }
        endBefore = ends >> 63;
        if (returnBits != 0) {
            // Only the first line that ends here can be long; the others are shorter than 64.
            if (p + __builtin_ctzll(returnBits) - lineStart > maxLineLength) {
                return {lineStart, lineEnds};
            }
            lineEnds += __builtin_popcountll(returnBits);
            lineStart = p + (64 - __builtin_clzll(returnBits));
        }
    }
    return countPlain(p, to, lineStart, lineEnds);
}
#endif

// Counts plain lines from the line start from to to.
Counted countPlainLines(const char* from, const char* to) {
#ifdef SCRIVORA_VECTOR_SCAN
    if (vectorAllowed && vectorPresent) {
        return countPlainVector(from, to);
    }
#endif
    return countPlain(from, to, from, 0);
}

// Hands on the line that starts at pos, no line in progress, or leaves it in progress when
// no carriage return ends it before end; returns where the next line starts (end when none).
const char* takeLine(const char* pos, const char* end) {
    const auto* lineEnd = static_cast<const char*>(std::memchr(pos, carriageReturn, static_cast<std::size_t>(end - pos)));
    if (lineEnd == nullptr) {
        appendToLine(pos, end);
        return end;
    }
    handLine(pos, lineEnd);
    return lineEnd + 1;
}

// Reads [pos, end) from a line start, no line in progress: every line is handed on, or,
// with a finder, only the lines it points into and those that are not plain. A last line
// without its carriage return is left in progress.
void scanLines(const char* pos, const char* end) {
    if (candidateFinder == nullptr) {
        while (pos < end) {
            pos = takeLine(pos, end);
        }
        return;
    }
    const char* candidate = nullptr;
    while (pos < end) {
        if (candidate == nullptr || candidate < pos) {
            candidate = pos + candidateFinder(std::string_view(pos, static_cast<std::size_t>(end - pos)));
        }
        const Counted counted = countPlainLines(pos, candidate);
        lineNumber += counted.lineEnds;
        pos = counted.stop;
        if (pos >= end) {
            return;
        }
        pos = takeLine(pos, end);
    }
}

// Reads the bytes [begin, end) of one view, in which no record boundary ends a line.
void scanSegment(const char* begin, const char* end) {
    const char* pos = begin;
    if (!lineText.empty()) {
        const auto* lineEnd = static_cast<const char*>(std::memchr(pos, carriageReturn, static_cast<std::size_t>(end - pos)));
        if (lineEnd == nullptr) {
            appendToLine(pos, end);
            return;
        }
        appendToLine(pos, lineEnd);
        endLine();
        pos = lineEnd + 1;
    }
    scanLines(pos, end);
}

// Reads the whole file through the views.
void readRecords(int number, std::string_view name, LineAction action, CandidateFinder finder) {
    fileName.assign(name);
    lineAction = action;
    candidateFinder = finder;
    lineText.clear();
    lineText.reserve(static_cast<std::size_t>(maxLineLength));
    lineNumber = 1;
    Files::openRecord(number, name, recordLength);
    for (long long record = 1;; record += recordsPerView) {
        const std::string_view view = Files::getRecords(number, record, recordsPerView);
        const std::size_t fullRecords = view.size() / recordLength;
        const bool last = view.size() < static_cast<std::size_t>(recordsPerView * recordLength);
        const char* data = view.data();
        const char* textEnd = data + view.size();
        if (last) {
            const char* shortRecord = data + fullRecords * recordLength;
            const auto* end = static_cast<const char*>(std::memchr(shortRecord, controlZ, static_cast<std::size_t>(textEnd - shortRecord)));
            if (end != nullptr) {
                textEnd = end;
            }
        }
        const char* segment = data;
        for (std::size_t k = 0; k < fullRecords; ++k) {
            const char* recordStart = data + k * recordLength;
            if (*recordStart == '\0') {
                scanSegment(segment, recordStart);
                endLine();
                segment = recordStart;
            }
        }
        scanSegment(segment, textEnd);
        if (last) {
            break;
        }
    }
    if (!lineText.empty()) {
        endLine();
    }
}

} // namespace

void readFile(int number, std::string_view name, LineAction action) {
    readRecords(number, name, action, nullptr);
}

void searchFile(int number, std::string_view name, LineAction action, CandidateFinder finder) {
    readRecords(number, name, action, finder);
}

void useVectorScan(bool allowed) {
    vectorAllowed = allowed;
}

} // namespace LineReader
