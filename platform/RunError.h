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
};

// The text with every byte that is not printable (control bytes, DEL, bytes that form no
// printable UTF-8 character) written as \xNN, so that a damaged name never reaches the
// terminal raw. Printable text, backslashes included, is left as it is.
std::string escaped(std::string_view text);

// Ends the run with "error: name", escaped.
[[noreturn]] void raise(std::string_view error, std::string_view name);

// Ends the run for a failed host call, naming the error after errno in the system's words
// ("File not found", "Path not found", "Permission denied", "Disk full", ...).
[[noreturn]] void raiseFromErrno(int errorNumber, std::string_view name);

} // namespace RunError
