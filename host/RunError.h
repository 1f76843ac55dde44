// Run-time errors: every failure of a file, device, printer or command service ends the
// program with one line naming the error and the file. The platform raises them; main
// gives the terminal back, prints the line and exits with status 1.
#pragma once

#include <string>
#include <string_view>

namespace RunError {

// What went wrong, in the system's terms: the one list of kinds for the whole program, a
// thrown Failure's and a result's alike (FileReplace::Result).
enum class Kind {
    none, // nothing went wrong: the kind of a result that succeeded, never of a Failure
    fileNotFound,
    sourceMissing, // a copy's source does not exist, so there is nothing to copy
    pathNotFound,
    permissionDenied,
    diskFull,
    tooManyFiles,
    accessError, // a directory or a device where a file was meant
    badFileName,
    deviceError,
    fileExists,         // a kept copy still in use, or an own name that is no regular file
    changedWhileRead,   // another program changed the file while the run read it
    changedWhileCopied, // the source changed while it was copied
    lineTooLong,        // a line of the file is longer than a line may be (lineNumber)
    noBackupPossible,   // the file is its own backup (the backup's name is a second name of it)
    printerNotReady,
    anotherRunReplacing,  // the name is a directory another replacement run holds
    repositoryUnreadable, // the name is a .git whose rules a walk cannot read
    // The file service used against its rules: a fault of the caller, named all the same.
    badFileNumber,
    fileAlreadyOpen,
    badFileMode,
    badRecordNumber,
    badRecordLength,
    deviceUnavailable, // a device name with no device behind it on this host; a FIFO unread
    outOfMemory,
    fileCreationError, // a command's redirection without a file name
    // The terminal the program is started on.
    inputNotATerminal,
    outputNotATerminal,
    unknownTerminal,       // TERM names no terminal description
    noTerminalDescription, // the terminal descriptions cannot be read at all
    cannotPlaceCursor,
    terminalTooSmall, // the name is the terminal's size, columns x lines
    cannotUseTerminal,
    hostError, // a host error the system has no name for: errorNumber tells which
};

// What travels from the point of failure to main; compared by kind and name, never by its
// message.
struct Failure {
    Kind kind = Kind::hostError;
    std::string name;         // the DOS name it concerns; may be empty
    long long lineNumber = 0; // lineTooLong only
    std::string detail;       // what became of the user's files, when the raiser knows it
    int errorNumber = 0;      // the host's errno, when a failed host call raised it
};

// The one line main prints, without the program name: the kind's words (the host's own for
// a hostError), the name, and the
// detail in parentheses, for example "Permission denied: MAIN.BAS (unchanged; ...)". Every
// byte that is not printable is escaped.
std::string message(const Failure& failure);

// The text with every byte that is not printable (control bytes, DEL, bytes that form no
// printable UTF-8 character) written as \xNN, so that a damaged name never reaches the
// terminal raw. Printable text, backslashes included, is left as it is.
std::string escaped(std::string_view text);

// Ends the run with a failure of the kind, naming name.
[[noreturn]] void raise(Kind kind, std::string_view name, std::string_view detail = {});

// The kind a host errno stands for: the one table of them. hostError for one the system
// has no name for.
Kind kindOfErrno(int errorNumber);

// The kind a failed host call stands for (kindOfErrno), naming name; the errno is kept with
// a hostError, which has no words but the host's own.
Failure fromErrno(int errorNumber, std::string_view name);

// Ends the run for a failed host call (fromErrno).
[[noreturn]] void raiseFromErrno(int errorNumber, std::string_view name);

} // namespace RunError
