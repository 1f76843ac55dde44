// Run-time errors: every failure of a file, device, printer or command service ends the
// program with one line naming the error and the file. The platform raises them; main
// gives the terminal back, prints the line and exits with status 1.
#pragma once

#include <string>
#include <string_view>

namespace RunError {

// What travels from the point of failure to main: the whole line without the program name,
// for example "Permission denied: MAIN.BAS".
struct Failure {
    std::string message;
    int errorNumber = 0; // the host's errno, when a failed host call raised it
};

// Ends the run with "error: name".
[[noreturn]] void raise(std::string_view error, std::string_view name);

// Ends the run for a failed host call, naming the error after errno in the system's words
// ("File not found", "Path not found", "Permission denied", "Disk full", ...).
[[noreturn]] void raiseFromErrno(int errorNumber, std::string_view name);

} // namespace RunError
