/*
 * Turns a listed file into the names the run works with and puts one of them on the message line.
 * All but showStatus are plain string functions, and none keeps state between calls. showStatus
 * takes a RunFile such as namesOf fills, turns its escaped name into code page 437 bytes and only
 * then fits it to the line.
 */
#include "flow/ListedNames.h"

#include "host/HostNames.h"
#include "host/HostText.h"
#include "screens/MainScreen.h"

namespace ListedNames {

namespace {

// The status line ends in column 79 at the latest.
constexpr int statusBlanks = 79;
constexpr std::string_view processing = "Processing ";
constexpr std::string_view elided = "...";

// The name as the screen shows it: each character code page 437 holds as its byte, any
// other as "?" (the name is escaped already, so it is valid UTF-8).
std::string screenName(std::string_view shownName) {
    std::string screen;
    std::size_t at = 0;
    while (at < shownName.size()) {
        const auto lead = static_cast<unsigned char>(shownName[at]);
        // The lead byte gives the length of the whole UTF-8 sequence: 0xC3 lies below 0xE0, so two
        // bytes are converted together.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string cp437 = HostText::toCp437(shownName.substr(at, length));
        // One byte goes out per character, so the size of the result is also its width in columns,
        // which showStatus relies on.
        screen += cp437.size() == 1 ? cp437 : "?";
        at += length;
    }
    return screen;
}

} // namespace

RunFile namesOf(const FileList::ListedFile& listed) {
    RunFile file;
    file.fileName = FileList::shown(listed.name);
    file.hostPath = listed.hostPath;
    return file;
}

std::string openableName(const FileList::ListedFile& listed) {
    if (listed.name.find_first_of("\\/:") == std::string::npos &&
        HostNames::deviceOf(listed.name).device != HostNames::Device::none) {
        return "./" + listed.name;
    }
    return listed.name;
}

std::string_view directoryPartOf(std::string_view name) {
    const std::size_t separator = name.find_last_of("\\/:");
    // The view points into the caller's characters and must not outlive them. A colon counts as a
    // separator: "C:A.TXT" gives "C:".
    return separator == std::string_view::npos ? std::string_view{} : name.substr(0, separator + 1);
}

std::string directoryOf(const std::string& hostPath) {
    const std::size_t slash = hostPath.rfind('/');
    // The root keeps its slash: "/a" gives "/", while "/usr/a" gives "/usr".
    return slash == std::string::npos ? std::string() : hostPath.substr(0, slash == 0 ? 1 : slash);
}

void showStatus(Console& screen, const RunFile& file) {
    std::string name = screenName(file.fileName);
    // 79 less the 11 characters of "Processing " leaves 68. A name of 70 loses its first 5, and
    // "..." with the remaining 65 fills the room exactly.
    const std::size_t room = static_cast<std::size_t>(statusBlanks) - processing.size();
    if (name.size() > room) {
        name = std::string(elided) + name.substr(name.size() - (room - elided.size()));
    }
    MainScreen::writeMessage(screen, MainScreen::progressColumn, statusBlanks,
                             std::string(processing) + name, false);
}

} // namespace ListedNames
