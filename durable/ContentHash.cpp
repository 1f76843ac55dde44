/*
 * Mixes a text into four running lanes, 32 bytes at a time, and holds back a tail of at most 31
 * bytes until more arrives. How the text is split over add calls therefore does not change the
 * hash. value folds the lanes, the total length and the held tail together without altering them,
 * so it can be asked for midway.
 */
#include "durable/ContentHash.h"

#include <bit>
#include <cstring>

namespace {

// The lanes' start values in the class come from these, modulo 2^64: prime1 + prime2, prime2, 0
// and minus prime1. Changing one here means changing them there, and hashes stored earlier stop
// matching.
constexpr std::uint64_t prime1 = 0x9e3779b185ebca87ull;
constexpr std::uint64_t prime2 = 0xc2b2ae3d27d4eb4full;
constexpr std::uint64_t prime3 = 0x165667b19e3779f9ull;
constexpr std::uint64_t prime4 = 0x85ebca77c2b2ae63ull;
constexpr std::uint64_t prime5 = 0x27d4eb2f165667c5ull;

// Little-endian reads, whatever the host's order, so that a journal means the same on any.
std::uint64_t read64(const unsigned char* bytes) {
    std::uint64_t value = 0;
    // Starts at the last byte, so the first ends up lowest: 01 02 followed by zeros reads as
    // 0x0201.
    for (int k = 7; k >= 0; --k) {
        value = value << 8 | bytes[k];
    }
    return value;
}

std::uint32_t read32(const unsigned char* bytes) {
    std::uint32_t value = 0;
    for (int k = 3; k >= 0; --k) {
        value = value << 8 | bytes[k];
    }
    return value;
}

std::uint64_t round(std::uint64_t lane, std::uint64_t input) {
    lane += input * prime2;
    return std::rotl(lane, 31) * prime1;
}

std::uint64_t mergeRound(std::uint64_t hash, std::uint64_t lane) {
    hash ^= round(0, lane);
    return hash * prime1 + prime4;
}

void stripe(std::array<std::uint64_t, 4>& lanes, const unsigned char* bytes) {
    lanes[0] = round(lanes[0], read64(bytes));
    lanes[1] = round(lanes[1], read64(bytes + 8));
    lanes[2] = round(lanes[2], read64(bytes + 16));
    lanes[3] = round(lanes[3], read64(bytes + 24));
}

} // namespace

void ContentHash::add(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t size = text.size();
    total += size;
    // Strictly less, so a full stripe is never left waiting: with 20 bytes held, 11 more are only
    // stored, while 12 complete a stripe.
    if (heldSize + size < held.size()) {
        std::memcpy(held.data() + heldSize, bytes, size);
        heldSize += size;
        return;
    }
    if (heldSize > 0) {
        // With 20 held and 50 arriving, 12 fill the stripe; of the other 38, the loop below takes
        // 32 and 6 are held.
        const std::size_t taken = held.size() - heldSize;
        std::memcpy(held.data() + heldSize, bytes, taken);
        stripe(lanes, held.data());
        bytes += taken;
        size -= taken;
        heldSize = 0;
    }
    // Local lanes let the compiler keep them in registers over a long run of stripes.
    std::array<std::uint64_t, 4> running = lanes;
    for (; size >= 32; bytes += 32, size -= 32) {
        stripe(running, bytes);
    }
    lanes = running;
    std::memcpy(held.data(), bytes, size);
    heldSize = size;
}

std::uint64_t ContentHash::value() const {
    std::uint64_t hash = 0;
    // Decided by total, not heldSize: after exactly 32 bytes nothing is held, yet the lanes carry
    // the text.
    if (total >= 32) {
        hash = std::rotl(lanes[0], 1) + std::rotl(lanes[1], 7) + std::rotl(lanes[2], 12) +
               std::rotl(lanes[3], 18);
        for (const std::uint64_t lane : lanes) {
            hash = mergeRound(hash, lane);
        }
    } else {
        hash = prime5;
    }
    hash += total;
    const unsigned char* bytes = held.data();
    std::size_t size = heldSize;
    // A tail of 15 bytes goes in as one group of 8, one of 4 and three single bytes.
    for (; size >= 8; bytes += 8, size -= 8) {
        hash ^= round(0, read64(bytes));
        hash = std::rotl(hash, 27) * prime1 + prime4;
    }
    if (size >= 4) {
        hash ^= static_cast<std::uint64_t>(read32(bytes)) * prime1;
        hash = std::rotl(hash, 23) * prime2 + prime3;
        bytes += 4;
        size -= 4;
    }
    for (; size > 0; ++bytes, --size) {
        hash ^= *bytes * prime5;
        hash = std::rotl(hash, 11) * prime1;
    }
    // Shifting high bits down between the multiplications lets every input bit reach the low bits
    // too.
    hash ^= hash >> 33;
    hash *= prime2;
    hash ^= hash >> 29;
    hash *= prime3;
    hash ^= hash >> 32;
    return hash;
}

std::uint64_t ContentHash::of(std::string_view bytes) {
    ContentHash hash;
    hash.add(bytes);
    return hash.value();
}
