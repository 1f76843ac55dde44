// What a run-time error says, for tests that expect one: the message of the RunError::Failure
// that body throws, or "" when it throws none.
#pragma once

#include "host/RunError.h"

#include <string>

template <typename Body> std::string failureOf(Body body) {
    try {
        body();
    } catch (const RunError::Failure& failure) {
        return RunError::message(failure);
    }
    return "";
}
