/*
 * Takes the seed from the environment, else from the caller or the random device, and prints it
 * before handing it back.
 */
#include "Seed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

namespace Seed {

unsigned fromEnvironment(std::string_view testName, std::optional<unsigned> fallback) {
    unsigned seed = 0;
    const char* given = std::getenv("SCRIVORA_SEED");
    if (given != nullptr && *given != '\0') {
        char* end = nullptr;
        const unsigned long value = std::strtoul(given, &end, 10);
        // Text left over after the digits, as in 12x, or a value above 32 bits fails the test
        // without ending it.
        if (*end != '\0' || value > 0xFFFFFFFFUL) {
            ADD_FAILURE() << "SCRIVORA_SEED is no seed: " << given;
        }
        seed = static_cast<unsigned>(value);
    } else {
        seed = fallback ? *fallback : std::random_device{}();
    }
    std::cout << testName << ": seed " << seed << " (SCRIVORA_SEED=" << seed << " replays it)"
              << std::endl;
    return seed;
}

} // namespace Seed
