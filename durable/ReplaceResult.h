// What a replace, a copy or a commit found wrong, as a value of the program's one error
// kind, the name it concerns and the host's errno: returned, never thrown, so that the
// caller, who knows where the old and the new text now are, adds that and raises it.
#pragma once

#include "host/RunError.h"

#include <string>
#include <string_view>

namespace FileReplace {

using Kind = RunError::Kind;

struct [[nodiscard]] Result {
    Kind kind = Kind::none;
    std::string name;    // the DOS name it concerns
    int errorNumber = 0; // the host's errno behind a hostError
    bool ok() const { return kind == Kind::none; }
};

// A failure of the kind, naming name.
Result failed(Kind kind, std::string_view name);

// The failure a host errno stands for (RunError's one table), naming name.
Result fromErrno(int errorNumber, std::string_view name);

// The run error a failed result stands for, naming the same file.
RunError::Failure failureOf(const Result& result);

// Ends the run with the error a failed result stands for (failureOf).
[[noreturn]] void raise(const Result& result);

} // namespace FileReplace
