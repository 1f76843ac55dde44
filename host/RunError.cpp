/*
 * Turns failures into exceptions and exceptions into the one line of text that describes them. A
 * Failure starts from a kind the caller picks (raise) or from an errno (fromErrno, whose result
 * raiseFromErrno throws); message then joins words, name and detail and passes the whole line
 * through escaped. Where a kind has no words of its own, the errno kept in the Failure supplies
 * them.
 */
#include "host/RunError.h"

#include <cerrno>
#include <cstring>

namespace RunError {
namespace {

// The length of the printable UTF-8 character at text[at], 0 when there is none there.
std::size_t printableLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead >= 0x20 && lead < 0x7F) {
        return 1;
    }
    // 80 to BF can only continue a character, C0 and C1 could only start overlong forms, and F5
    // upward would go past 10FFFF, so none of them may lead.
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    // Must come before the loop below, which reads length - 1 further bytes; a character cut off
    // by the end of the text counts as not printable.
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    // The shift keeps just the lead's payload bits: 1F for two bytes, 0F for three, 07 for four.
    // C3 A9 gives 3, then 3 << 6 | 29 = E9, so the result is 2.
    char32_t codePoint = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Indexed by length, so the first two entries are placeholders. E0 80 80 decodes to 0, below
    // 800, and is refused as overlong.
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool valid = codePoint >= smallest[length] && codePoint <= 0x10FFFF &&
                       !(codePoint >= 0xD800 && codePoint <= 0xDFFF);
    // The C1 controls are controls to a terminal as well.
    return valid && codePoint >= 0xA0 ? length : 0;
}

} // namespace

std::string escaped(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (const std::size_t length = printableLength(text, at); length > 0) {
            out.append(text.substr(at, length));
            at += length;
            continue;
        }
        // Only one byte is consumed, so decoding resumes at the very next one. A line feed becomes
        // \x0a and cannot split the line; C2 85 becomes \xc2\x85, its second byte failing as a
        // lead in turn.
        const auto byte = static_cast<unsigned char>(text[at++]);
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 15];
    }
    return out;
}

namespace {

// The system's words for a kind.
std::string_view wordsOf(const Failure& failure) {
    switch (failure.kind) {
    case Kind::fileNotFound:
    case Kind::sourceMissing:
        return "File not found";
    case Kind::pathNotFound:
        return "Path not found";
    case Kind::permissionDenied:
        return "Permission denied";
    case Kind::diskFull:
        return "Disk full";
    case Kind::tooManyFiles:
        return "Too many files";
    case Kind::accessError:
        return "Path/File access error";
    case Kind::badFileName:
        return "Bad file name";
    case Kind::deviceError:
        return "Device I/O error";
    case Kind::fileExists:
        return "File exists";
    case Kind::changedWhileRead:
        return "File changed while it was read";
    case Kind::changedWhileCopied:
        return "File changed while it was copied";
    case Kind::lineTooLong:
        return "Line too long";
    case Kind::noBackupPossible:
        return "No backup possible, the file is its own backup";
    case Kind::printerNotReady:
        return "Printer not ready";
    case Kind::anotherRunReplacing:
        return "Another run is replacing in";
    case Kind::repositoryUnreadable:
        return "Cannot read the git repository";
    case Kind::badFileNumber:
        return "Bad file number";
    case Kind::fileAlreadyOpen:
        return "File already open";
    case Kind::badFileMode:
        return "Bad file mode";
    case Kind::badRecordNumber:
        return "Bad record number";
    case Kind::badRecordLength:
        return "Bad record length";
    case Kind::deviceUnavailable:
        return "Device unavailable";
    case Kind::outOfMemory:
        return "Out of memory";
    case Kind::fileCreationError:
        return "File creation error";
    case Kind::inputNotATerminal:
        return "Standard input is not a terminal";
    case Kind::outputNotATerminal:
        return "Standard output is not a terminal";
    case Kind::unknownTerminal:
        return "Unknown terminal type";
    case Kind::noTerminalDescription:
        return "No terminal description";
    case Kind::cannotPlaceCursor:
        return "Terminal cannot place the cursor";
    case Kind::terminalTooSmall:
        return "Terminal too small (needs 80x24)";
    case Kind::cannotUseTerminal:
        return "Cannot use the terminal";
    case Kind::none:
    case Kind::hostError:
        break;
    }
    // strerror may reuse its buffer at the next call, so the view must be copied at once, as
    // message does.
    return std::strerror(failure.errorNumber);
}

} // namespace

std::string message(const Failure& failure) {
    std::string line(wordsOf(failure));
    if (failure.kind == Kind::lineTooLong) {
        line += " (line " + std::to_string(failure.lineNumber) + ")";
    }
    // These words end in "in", so the name completes the sentence without a colon.
    if (failure.kind == Kind::anotherRunReplacing) {
        line += " ";
    } else if (!failure.name.empty()) {
        line += ": ";
    }
    if (!failure.name.empty()) {
        line += failure.name;
    }
    if (!failure.detail.empty()) {
        line += " (" + failure.detail + ")";
    }
    // Name and detail can hold arbitrary bytes, so escaping comes last, over the finished line.
    return escaped(line);
}

// Job::notReady is declared noreturn and relies on this always throwing.
void raise(Kind kind, std::string_view name, std::string_view detail) {
    throw Failure{kind, std::string(name), 0, std::string(detail), 0};
}

Kind kindOfErrno(int errorNumber) {
    switch (errorNumber) {
    case ENOENT:
        return Kind::fileNotFound;
    case ENOTDIR:
        return Kind::pathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    // A program's text being run is a file this process may not write: refused as any other.
    case ETXTBSY:
        return Kind::permissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return Kind::diskFull;
    case EMFILE:
    case ENFILE:
        return Kind::tooManyFiles;
    case EISDIR:
        return Kind::accessError;
    case ENAMETOOLONG:
        return Kind::badFileName;
    case EIO:
        return Kind::deviceError;
    // The number survives in the Failure that fromErrno builds, so wordsOf can still describe it:
    // EINVAL gives hostError and the system's text for EINVAL.
    default:
        return Kind::hostError;
    }
}

Failure fromErrno(int errorNumber, std::string_view name) {
    const Kind kind = kindOfErrno(errorNumber);
    return Failure{kind, std::string(name), 0, {}, errorNumber};
}

void raiseFromErrno(int errorNumber, std::string_view name) {
    throw fromErrno(errorNumber, name);
}

} // namespace RunError
