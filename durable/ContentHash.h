// A fast 64-bit hash of a file's bytes, taken piece by piece as the bytes pass (the new text
// as it is written, the old text as it is read): the journal tells a file's old and new text
// apart by it. It is the XXH64 construction (seed 0), eight bytes at a time in four lanes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

class ContentHash {
  public:
    void add(std::string_view bytes);
    // The hash of every byte added so far; more may be added afterwards.
    std::uint64_t value() const;

    // The hash of bytes in one go.
    static std::uint64_t of(std::string_view bytes);

  private:
    std::array<std::uint64_t, 4> lanes{0x60ea27eeadc0b5d6ull, 0xc2b2ae3d27d4eb4full, 0,
                                       0x61c8864e7a143579ull};
    std::array<unsigned char, 32> held{};
    std::size_t heldSize = 0;
    std::uint64_t total = 0;
};
