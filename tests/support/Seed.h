// The seed of a random test: SCRIVORA_SEED when it is set, else the test's own (a fixed one,
// or one drawn afresh). It is printed either way, so that a failing run can be replayed.
#pragma once

#include <optional>
#include <string_view>

namespace Seed {

// The seed for the named test, printed as "name: seed N (SCRIVORA_SEED=N replays it)".
// Without SCRIVORA_SEED it is fallback, or one drawn afresh when there is none.
unsigned fromEnvironment(std::string_view testName,
                         std::optional<unsigned> fallback = std::nullopt);

} // namespace Seed
