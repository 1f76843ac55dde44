// Skipping a test whose dependency is missing, except in CI: there (SCRIVORA_CI=1, set by
// scripts/test.sh and the ci presets) the set-up installs every dependency, so a missing one
// is a fault of the set-up and the test fails instead of passing by skipping.
//
// Use, as the first statement of a test:
//     SKIP_UNLESS(PrinterQueue::available(), "no test print queue");
#pragma once

#include <gtest/gtest.h>

namespace Skip {

// True when SCRIVORA_CI is set to anything but "" or "0".
bool inCi();

} // namespace Skip

#define SKIP_UNLESS(present, why)                                                                  \
    if (present) {                                                                                 \
    } else if (Skip::inCi()) {                                                                     \
        FAIL() << why << " (SCRIVORA_CI is set: a CI run must have it)";                           \
    } else                                                                                         \
        GTEST_SKIP() << why
