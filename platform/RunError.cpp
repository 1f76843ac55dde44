#include "platform/RunError.h"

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
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4                                  ? 4
                                                                                               : 0;
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    char32_t codePoint = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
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
        const auto byte = static_cast<unsigned char>(text[at++]);
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 15];
    }
    return out;
}

void raise(std::string_view error, std::string_view name) {
    std::string message(error);
    if (!name.empty()) {
        message += ": ";
        message += name;
    }
    throw Failure{escaped(message)};
}

void raiseFromErrno(int errorNumber, std::string_view name) {
    switch (errorNumber) {
    case ENOENT:
        raise("File not found", name);
    case ENOTDIR:
        raise("Path not found", name);
    case EACCES:
    case EPERM:
    case EROFS:
        raise("Permission denied", name);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        raise("Disk full", name);
    case EMFILE:
    case ENFILE:
        raise("Too many files", name);
    case EISDIR:
        raise("Path/File access error", name);
    case ENAMETOOLONG:
        raise("Bad file name", name);
    case EIO:
        raise("Device I/O error", name);
    default:
        raise(std::strerror(errorNumber), name);
    }
}

} // namespace RunError
