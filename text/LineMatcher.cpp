// The matcher. A search is prepared once per search string: three of its bytes are the
// anchors, the rarest (by a rough table of how often bytes occur in source text) and the
// first and the last; a position is compared in full only where all three fit, so words
// that share only a part of the string seldom cost a comparison. In a case-insensitive run
// the anchors of letters accept both cases by setting bit 5 of the byte (only A and a, B
// and b, ... give the same byte that way), so the text is never copied or converted.
#include "text/LineMatcher.h"

#include "host/Cpu.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SCRIVORA_VECTOR_SEARCH 1
#endif

namespace LineMatcher {

namespace {

// Bytes by how often they stand in source text, most frequent first; the rest are rare.
constexpr std::string_view commonBytes =
    " etaoinsrlcdhu\r\npmf\tgy.b(),;=w_v\"k0x1-:>'/<{}[]*2j3#q+z4&5986!7|%$?\\@^~`";

// A score for each byte: higher is more frequent.
constexpr std::array<int, 256> makeFrequency() {
    std::array<int, 256> frequency{};
    for (std::size_t rank = 0; rank < commonBytes.size(); ++rank) {
        frequency[static_cast<unsigned char>(commonBytes[rank])] =
            static_cast<int>(2 * (commonBytes.size() - rank));
    }
    // Capitals are rarer than small letters in most code.
    for (int letter = 'A'; letter <= 'Z'; ++letter) {
        frequency[static_cast<std::size_t>(letter)] =
            frequency[static_cast<std::size_t>(letter) + 32] / 4;
    }
    return frequency;
}

constexpr std::array<int, 256> byteFrequency = makeFrequency();

// Upper case of a to z only.
constexpr std::array<unsigned char, 256> makeUpper() {
    std::array<unsigned char, 256> upper{};
    for (int byte = 0; byte < 256; ++byte) {
        upper[static_cast<std::size_t>(byte)] =
            static_cast<unsigned char>(byte >= 'a' && byte <= 'z' ? byte - 32 : byte);
    }
    return upper;
}

constexpr std::array<unsigned char, 256> upperOf = makeUpper();

// True for the letters A to Z, the only ones that case folding touches.
constexpr bool isCapital(unsigned char byte) {
    return byte >= 'A' && byte <= 'Z';
}

// How often the byte stands in text, both cases counted when folded.
int frequencyOf(unsigned char byte, bool folded) {
    if (folded && isCapital(byte)) {
        return byteFrequency[byte] + byteFrequency[byte + 32u];
    }
    return byteFrequency[byte];
}

// Chooses the anchors for needle as it is compared.
void chooseAnchors(SearchString& search) {
    const std::string& needle = search.compared;
    const bool folded = search.folded;
    const std::size_t length = needle.size();
    auto rarerThan = [&](std::size_t k, std::size_t other) {
        return frequencyOf(static_cast<unsigned char>(needle[k]), folded) <
               frequencyOf(static_cast<unsigned char>(needle[other]), folded);
    };
    std::size_t rarest = 0;
    for (std::size_t k = 1; k < length; ++k) {
        if (rarerThan(k, rarest)) {
            rarest = k;
        }
    }
    // The end farther from the rarest byte, then the other end; when the rarest byte is
    // itself an end, the next rarest byte between the ends. Short strings repeat anchors.
    const std::size_t last = length == 0 ? 0 : length - 1;
    const std::size_t farEnd = rarest >= last - rarest ? 0 : last;
    std::size_t third = farEnd == 0 ? last : 0;
    if (third == rarest) {
        third = farEnd;
        for (std::size_t k = 1; k < last; ++k) {
            if (k != rarest && (third == farEnd || rarerThan(k, third))) {
                third = k;
            }
        }
    }
    const std::size_t offsets[3] = {rarest, farEnd, third};
    for (int a = 0; a < 3; ++a) {
        Anchor& anchor = search.anchors[a];
        anchor.offset = offsets[a];
        const auto byte = offsets[a] < length ? static_cast<unsigned char>(needle[offsets[a]]) : 0;
        anchor.bits = folded && isCapital(byte) ? 0x20 : 0;
        anchor.byte = static_cast<unsigned char>(byte | anchor.bits);
    }
}

// True when the needle stands at text (which holds at least needle.size() bytes).
template <bool Folded> bool standsAt(const SearchString& search, const char* text) {
    const std::string& needle = search.compared;
    if constexpr (!Folded) {
        return std::memcmp(text, needle.data(), needle.size()) == 0;
    } else {
        for (std::size_t k = 0; k < needle.size(); ++k) {
            if (upperOf[static_cast<unsigned char>(text[k])] !=
                static_cast<unsigned char>(needle[k])) {
                return false;
            }
        }
        return true;
    }
}

// The first occurrence among the start positions from..last, in plain code.
template <bool Folded>
std::size_t findPlain(const SearchString& search, const char* data, std::size_t from,
                      std::size_t last) {
    const Anchor& anchor = search.anchors[0];
    for (std::size_t p = from; p <= last; ++p) {
        if constexpr (!Folded) {
            // memchr finds the next place where the rarest byte can stand.
            const void* hit = std::memchr(data + p + anchor.offset, anchor.byte, last - p + 1);
            if (hit == nullptr) {
                return std::string::npos;
            }
            p = static_cast<std::size_t>(static_cast<const char*>(hit) - data) - anchor.offset;
        } else if ((static_cast<unsigned char>(data[p + anchor.offset]) | anchor.bits) !=
                   anchor.byte) {
            continue;
        }
        if (standsAt<Folded>(search, data + p)) {
            return p;
        }
    }
    return std::string::npos;
}

#ifdef SCRIVORA_VECTOR_SEARCH
#define SCRIVORA_AVX2 __attribute__((target("avx2,bmi")))

// For one anchor and each of the 32 start positions from p on, all ones where it fits.
template <bool Folded>
SCRIVORA_AVX2 inline __m256i anchorFits(const char* data, std::size_t p, const Anchor& anchor) {
    __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + anchor.offset + p));
    if constexpr (Folded) {
        bytes = _mm256_or_si256(bytes, _mm256_set1_epi8(static_cast<char>(anchor.bits)));
    }
    return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(anchor.byte)));
}

// For each of the 32 start positions from p on, all ones where every anchor fits.
template <bool Folded>
SCRIVORA_AVX2 inline __m256i anchorsFit(const SearchString& search, const char* data,
                                        std::size_t p) {
    return _mm256_and_si256(_mm256_and_si256(anchorFits<Folded>(data, p, search.anchors[0]),
                                             anchorFits<Folded>(data, p, search.anchors[1])),
                            anchorFits<Folded>(data, p, search.anchors[2]));
}

// The first of the start positions p + bit, for the bits set in mask, where the needle
// stands; npos when it stands at none.
template <bool Folded>
SCRIVORA_AVX2 inline std::size_t firstStanding(const SearchString& search, const char* data,
                                               std::size_t p, std::uint32_t mask) {
    while (mask != 0) {
        const std::size_t candidate = p + _tzcnt_u32(mask);
        if (standsAt<Folded>(search, data + candidate)) {
            return candidate;
        }
        mask = _blsr_u32(mask);
    }
    return std::string::npos;
}

// The first occurrence among the start positions 0..last, 64 positions at a time: the
// anchors are compared for every position, and only where all fit is the rest compared.
template <bool Folded>
SCRIVORA_AVX2 std::size_t findVector(const SearchString& search, const char* data,
                                     std::size_t last) {
    // Positions p to p + 63 are start positions, and the loads stay inside the data.
    std::size_t p = 0;
    for (; p + 64 <= last + 1; p += 64) {
        const __m256i low = anchorsFit<Folded>(search, data, p);
        const __m256i high = anchorsFit<Folded>(search, data, p + 32);
        const __m256i either = _mm256_or_si256(low, high);
        if (_mm256_testz_si256(either, either)) {
            continue;
        }
        std::size_t found = firstStanding<Folded>(
            search, data, p, static_cast<std::uint32_t>(_mm256_movemask_epi8(low)));
        if (found == std::string::npos) {
            found = firstStanding<Folded>(search, data, p + 32,
                                          static_cast<std::uint32_t>(_mm256_movemask_epi8(high)));
        }
        if (found != std::string::npos) {
            return found;
        }
    }
    if (p + 32 <= last + 1) {
        const std::size_t found = firstStanding<Folded>(
            search, data, p,
            static_cast<std::uint32_t>(_mm256_movemask_epi8(anchorsFit<Folded>(search, data, p))));
        if (found != std::string::npos) {
            return found;
        }
        p += 32;
    }
    return p <= last ? findPlain<Folded>(search, data, p, last) : std::string::npos;
}
#endif

// The offset of the first occurrence of the prepared needle in text, or npos.
std::size_t findIn(const SearchString& search, std::string_view text) {
    const std::size_t length = search.compared.size();
    if (length == 0) {
        return 0;
    }
    if (length > text.size()) {
        return std::string::npos;
    }
    const std::size_t last = text.size() - length;
#ifdef SCRIVORA_VECTOR_SEARCH
    if (search.vectorSearch && Cpu::hasVectorScan() && last >= 64) {
        return search.folded ? findVector<true>(search, text.data(), last)
                             : findVector<false>(search, text.data(), last);
    }
#endif
    return search.folded ? findPlain<true>(search, text.data(), 0, last)
                         : findPlain<false>(search, text.data(), 0, last);
}

} // namespace

SearchString prepare(std::string_view searchText, CaseRule exactCase, bool vectorSearch) {
    SearchString search;
    search.vectorSearch = vectorSearch;
    search.typed.assign(searchText);
    search.folded = exactCase == CaseRule::ignored;
    search.compared = search.typed;
    if (search.folded) {
        for (char& byte : search.compared) {
            byte = static_cast<char>(upperOf[static_cast<unsigned char>(byte)]);
        }
    }
    chooseAnchors(search);
    return search;
}

Match examineLine(const SearchString& search, std::string_view lineText) {
    if (lineText.size() + 2 < search.compared.size()) {
        return {};
    }
    return matchLine(search, lineText);
}

Match matchLine(const SearchString& search, std::string_view lineText) {
    const std::size_t found = findIn(search, lineText);
    if (found == std::string::npos) {
        return {};
    }
    return {true, static_cast<long long>(found) + 1};
}

long long findFrom(const SearchString& search, std::string_view lineText, long long from) {
    if (from < 1 || static_cast<std::size_t>(from - 1) > lineText.size()) {
        return 0;
    }
    const std::size_t skipped = static_cast<std::size_t>(from - 1);
    const std::size_t found = findIn(search, lineText.substr(skipped));
    return found == std::string::npos ? 0 : static_cast<long long>(skipped + found) + 1;
}

std::size_t findCandidate(const SearchString& search, std::string_view bytes) {
    const std::size_t found = findIn(search, bytes);
    return found == std::string::npos ? bytes.size() : found;
}

} // namespace LineMatcher
