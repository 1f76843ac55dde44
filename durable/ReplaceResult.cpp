#include "durable/ReplaceResult.h"

namespace FileReplace {

Result failed(Kind kind, std::string_view name) {
    return Result{kind, std::string(name), 0};
}

Result fromErrno(int errorNumber, std::string_view name) {
    const RunError::Failure failure = RunError::fromErrno(errorNumber, name);
    return Result{failure.kind, failure.name, failure.errorNumber};
}

RunError::Failure failureOf(const Result& result) {
    if (result.kind == Kind::none || result.kind == Kind::hostError) {
        return RunError::fromErrno(result.errorNumber, result.name);
    }
    RunError::Failure failure;
    // To the user a missing source is a file not found like any other.
    failure.kind = result.kind == Kind::sourceMissing ? Kind::fileNotFound : result.kind;
    failure.name = result.name;
    return failure;
}

void raise(const Result& result) {
    throw failureOf(result);
}

} // namespace FileReplace
