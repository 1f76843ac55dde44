// The scanners under the reader: a byte at a time, or where the processor has them with
// vector instructions, which the tests hold against the plain code with the same cases.
#include "text/LineEnds.h"

#include "host/Cpu.h"

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SCRIVORA_VECTOR_SCAN 1
#endif

namespace LineEnds {

namespace {

constexpr char carriageReturn = '\r';
constexpr char lineFeed = '\n';
constexpr long long maxLineLength = LineEnds::longestLine;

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

} // namespace

const char* find(const char* from, const char* to, bool vector) {
#ifdef SCRIVORA_VECTOR_SCAN
    if (vector && Cpu::hasVectorScan()) {
        return findLineEndVector(from, to);
    }
#else
    static_cast<void>(vector);
#endif
    return findLineEndPlain(from, to);
}

namespace {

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

} // namespace

Counted count(const char* from, const char* to, bool vector) {
#ifdef SCRIVORA_VECTOR_SCAN
    if (vector && Cpu::hasVectorScan()) {
        return countPlainVector(from, to);
    }
#else
    static_cast<void>(vector);
#endif
    return countPlain(from, to, from, 0, false);
}

} // namespace LineEnds
