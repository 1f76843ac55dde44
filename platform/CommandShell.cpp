#include "platform/CommandShell.h"

#include "platform/Console.h"
#include "platform/DirLayout.h"
#include "platform/DosNames.h"
#include "platform/DosText.h"
#include "platform/Files.h"
#include "platform/Printer.h"
#include "platform/RunError.h"
#include "platform/ShortNames.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace CommandShell {
namespace {

using DosNames::Device;

// True for a blank or a tab.
bool isBlankOrTab(char character) {
    return character == ' ' || character == '\t';
}

// text without blanks at either end.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlankOrTab(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlankOrTab(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// True for either separator of directories.
bool isSeparator(char character) {
    return character == '\\' || character == '/';
}

// Where a command's output goes: a host file, a device, or the screen without a redirection.
struct Output {
    Device device = Device::console;
    int descriptor = -1;
    std::string name;

    // A failed command still lets its file go.
    ~Output() {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }

    // Sends bytes, lines ended by carriage return and line feed, where the output goes.
    void write(std::string_view bytes) {
        switch (device) {
        case Device::nul:
            return;
        case Device::printer:
            Printer::write(bytes);
            return;
        case Device::console:
            // Console output is shown line by line on the screen grid, never on the terminal
            // behind it.
            while (!bytes.empty()) {
                const auto end = bytes.find("\r\n");
                Console::PrintLine(bytes.substr(0, end));
                bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 2);
            }
            return;
        case Device::none:
        case Device::serial:
            if (const int error = Files::writeAll(descriptor, bytes)) {
                RunError::raiseFromErrno(error, name);
            }
            return;
        }
    }

    // Closes the file once the command is done; a delayed write error surfaces here.
    void finish() {
        if (descriptor >= 0) {
            const int result = ::close(descriptor);
            descriptor = -1;
            if (result != 0 && errno != EINTR) {
                RunError::raiseFromErrno(errno, name);
            }
        }
    }
};

// Opens the redirection's file (created or emptied, or kept for ">>") before the command
// runs, as the interpreter always did.
void openOutput(Output& output, std::string_view name, bool append) {
    output.name = std::string(name);
    if (name.empty()) {
        RunError::raise(RunError::Kind::fileCreationError, name);
    }
    const DosNames::Resolved resolved = DosNames::resolve(name);
    output.device = resolved.device;
    if (resolved.device == Device::none || resolved.device == Device::serial) {
        const int flags =
            O_WRONLY | O_CLOEXEC | O_NOCTTY |
            (resolved.device == Device::none ? O_CREAT | (append ? O_APPEND : O_TRUNC) : 0);
        output.descriptor = ::open(resolved.hostPath.c_str(), flags, 0666);
        if (output.descriptor < 0) {
            RunError::raiseFromErrno(errno, name);
        }
    }
}

// The local date and time of a last change, as the listing shows it.
DirLayout::DateTime localTimeOf(std::int64_t modified) {
    const auto seconds = static_cast<std::time_t>(modified);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

// The volume serial number, made from the file system's id.
std::uint32_t volumeSerial(const std::string& directory) {
    struct statvfs volume {};
    std::uint32_t serial = 0;
    if (::statvfs(directory.c_str(), &volume) == 0) {
        const auto id = static_cast<std::uint64_t>(volume.f_fsid);
        serial = static_cast<std::uint32_t>(id ^ (id >> 32));
    }
    return serial;
}

// The bytes an ordinary user may still write on the directory's file system.
std::uint64_t bytesFree(const std::string& directory) {
    struct statvfs volume {};
    if (::statvfs(directory.c_str(), &volume) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(volume.f_bavail) *
           static_cast<std::uint64_t>(volume.f_frsize);
}

// Lines of a listing gathered up to this many bytes before they go out.
constexpr std::size_t listingChunk = 64 * 1024;

// Writes the listing of filePattern in the old DIR layout, every line ended by carriage
// return and line feed, to output in chunks as the lines are made. The heading stays
// gathered until the directory has been read, so a directory that cannot be read writes
// nothing.
void writeListing(std::string_view filePattern, Output& output) {
    // The directory part must exist; the last component is the pattern, unless it names a
    // directory itself, whose contents are then listed.
    std::string_view directoryPart;
    std::string_view patternPart = filePattern;
    std::size_t afterDrive = 0;
    if (filePattern.size() >= 2 && filePattern[1] == ':') {
        afterDrive = 2;
    }
    const auto separator = filePattern.find_last_of("\\/");
    if (separator != std::string_view::npos && separator >= afterDrive) {
        directoryPart = filePattern.substr(0, separator + 1);
        patternPart = filePattern.substr(separator + 1);
    } else {
        directoryPart = filePattern.substr(0, afterDrive);
        patternPart = filePattern.substr(afterDrive);
    }
    // A directory part of the drive alone, or nothing at all, is the current directory.
    const std::string directoryName = directoryPart.empty() || directoryPart.back() == ':'
                                          ? std::string(directoryPart) + "."
                                          : std::string(directoryPart);
    // A directory that is not there ends the run, naming the whole file pattern.
    DosNames::Resolved directory;
    try {
        directory = DosNames::resolve(directoryName);
    } catch (const RunError::Failure& failure) {
        if (failure.errorNumber != 0 && failure.errorNumber != ENOENT &&
            failure.errorNumber != ENOTDIR) {
            throw; // a directory that cannot be read is no missing path
        }
        RunError::raise(RunError::Kind::pathNotFound, filePattern);
    }
    struct stat status {};
    if (directory.device != Device::none || ::stat(directory.hostPath.c_str(), &status) != 0 ||
        !S_ISDIR(status.st_mode)) {
        RunError::raise(RunError::Kind::pathNotFound, filePattern);
    }
    std::string pattern(patternPart);
    if (pattern.empty()) {
        pattern = "*.*";
    } else if (!ShortNames::hasWildcard(pattern)) {
        const DosNames::Resolved named = DosNames::resolve(std::string(filePattern));
        if (named.device == Device::none && ::stat(named.hostPath.c_str(), &status) == 0 &&
            S_ISDIR(status.st_mode)) {
            directory = named;
            pattern = "*.*";
        }
    }

    std::string text =
        DirLayout::heading(volumeSerial(directory.hostPath), DosNames::dosPath(directory.hostPath));
    text.reserve(listingChunk + 256);
    const ShortNames::Pattern wanted = ShortNames::patternOf(pattern);
    std::uint64_t count = 0;
    std::uint64_t total = 0;
    DosNames::forEachListed(directory.hostPath, [&](const DosNames::ListedEntry& entry) {
        if (!ShortNames::matches(wanted, entry.dosBase, entry.dosExtension)) {
            return;
        }
        ++count;
        const DirLayout::DateTime modified = localTimeOf(entry.modified);
        if (entry.isDirectory) {
            text += DirLayout::directoryLine(entry.dosBase, entry.dosExtension, modified);
        } else {
            text += DirLayout::fileLine(entry.dosBase, entry.dosExtension, entry.size, modified);
            total += entry.size;
        }
        if (text.size() >= listingChunk) {
            output.write(text);
            text.clear();
        }
    });
    text += count == 0 ? DirLayout::notFound()
                       : DirLayout::summary(count, total, bytesFree(directory.hostPath));
    output.write(text);
}

} // namespace

void run(std::string_view commandLine) {
    // The redirection is the last ">" on the line, so whatever stands before it, ">" and all,
    // belongs to the command and names nothing but what the command makes of it.
    std::string_view command = commandLine;
    std::string_view target;
    bool redirected = false;
    bool append = false;
    if (const auto arrow = commandLine.rfind('>'); arrow != std::string_view::npos) {
        redirected = true;
        target = trimmed(commandLine.substr(arrow + 1));
        command = commandLine.substr(0, arrow);
        if (!command.empty() && command.back() == '>') {
            append = true;
            command.remove_suffix(1);
        }
    }
    Output output;
    if (redirected) {
        openOutput(output, target, append);
    }

    command = trimmed(command);
    std::size_t wordEnd = 0;
    while (wordEnd < command.size() && !isBlankOrTab(command[wordEnd]) &&
           !isSeparator(command[wordEnd])) {
        ++wordEnd;
    }
    std::string word(command.substr(0, wordEnd));
    for (char& character : word) {
        character = DosText::upper(character);
    }
    if (word == "DIR") {
        writeListing(trimmed(command.substr(wordEnd)), output);
    } else if (!word.empty()) {
        output.write("Bad command or file name\r\n");
    }
    output.finish();
}

} // namespace CommandShell
