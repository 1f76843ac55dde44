#include "host/HostNames.h"

#include "host/RunError.h"
#include "rules/DosText.h"
#include "rules/NamePattern.h"

#include <cstdlib>
#include <dirent.h>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace HostNames {
namespace {

bool isSeparator(char character) {
    return character == '\\' || character == '/';
}

// name inside a host directory ("" is the current one).
std::string joinPath(const std::string& directory, std::string_view name) {
    if (directory.empty()) {
        return std::string(name);
    }
    if (directory.back() == '/') {
        return directory + std::string(name);
    }
    return directory + "/" + std::string(name);
}

enum class Found { one, none, several };

// The one name of the directory at path that matches component without regard to case.
Found findFolded(const std::string& path, std::string_view component, std::string& hostName) {
    DIR* directory = ::opendir(path.empty() ? "." : path.c_str());
    if (directory == nullptr) {
        return Found::none;
    }
    Found found = Found::none;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !NamePattern::sameFolded(name, component)) {
            continue;
        }
        if (found == Found::one) {
            found = Found::several;
            break;
        }
        found = Found::one;
        hostName = std::string(name);
    }
    ::closedir(directory);
    return found;
}

} // namespace

DeviceName deviceOf(std::string_view name) {
    if (!name.empty() && name.back() == ':') {
        name.remove_suffix(1);
    }
    const std::string base = DosText::upperCase(name);
    if (base == "NUL") {
        return {Device::nul, 0};
    }
    if (base == "CON") {
        return {Device::console, 0};
    }
    if (base == "PRN") {
        return {Device::printer, 1};
    }
    if (base == "AUX") {
        return {Device::serial, 1};
    }
    if (base.size() == 4 && base[3] >= '1') {
        const std::string_view lead = std::string_view(base).substr(0, 3);
        if (lead == "LPT" && base[3] <= '3') {
            return {Device::printer, base[3] - '0'};
        }
        if (lead == "COM" && base[3] <= '4') {
            return {Device::serial, base[3] - '0'};
        }
    }
    return {};
}

namespace {

// A name whose first part is a drive: "C:" is the host's one file system and stays in the
// shown name; any other drive does not exist.
void takeDrive(std::string_view typedName, std::string_view& rest, Resolved& resolved) {
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        if (DosText::upper(rest[0]) != 'C') {
            RunError::raise(RunError::Kind::pathNotFound, typedName);
        }
        resolved.shown = std::string(rest.substr(0, 2));
        rest.remove_prefix(2);
    }
}

// A bare device name (no directory part) with what it stands for; nullopt for a file name.
std::optional<Resolved> deviceResolved(std::string_view typedName, std::string_view rest) {
    for (const char character : rest) {
        if (isSeparator(character)) {
            return std::nullopt;
        }
    }
    const DeviceName device = deviceOf(rest);
    if (device.device == Device::none) {
        return std::nullopt;
    }
    Resolved resolved;
    resolved.device = device.device;
    resolved.deviceNumber = device.number;
    if (device.device == Device::serial) {
        resolved.hostPath = "/dev/ttyS" + std::to_string(device.number - 1);
    }
    resolved.exists = true;
    resolved.shown = std::string(typedName);
    return resolved;
}

// The host directory a name starts from: the home directory for "~/", the root for a
// leading separator, else the current directory ("").
std::string startOf(std::string_view& rest, Resolved& resolved) {
    std::string host;
    if (rest.size() >= 2 && rest[0] == '~' && isSeparator(rest[1])) {
        const char* home = std::getenv("HOME");
        host = home != nullptr && *home != '\0' ? home : "/";
        resolved.shown += rest.substr(0, 2);
        rest.remove_prefix(2);
        if (host.back() != '/') {
            host.push_back('/');
        }
    } else if (!rest.empty() && isSeparator(rest[0])) {
        host = "/";
    }
    return host;
}

// The host's spelling of one component inside host. The name's own spelling wins over any
// other, so one look on the host settles it; a new last name to write keeps its spelling.
std::string spellingOf(const std::string& host, std::string_view component, bool last, Use use,
                       std::string_view typedName) {
    struct stat status {};
    if (::lstat(joinPath(host, component).c_str(), &status) == 0 || (last && use == Use::write)) {
        return std::string(component);
    }
    std::string hostName;
    const Found match = findFolded(host, component, hostName);
    if (match == Found::one) {
        return hostName;
    }
    if (match == Found::several || !last) {
        RunError::raise(RunError::Kind::pathNotFound, typedName);
    }
    return std::string(component);
}

} // namespace

Resolved resolve(std::string_view typedName, Use use) {
    if (typedName.find('\0') != std::string_view::npos) {
        RunError::raise(RunError::Kind::badFileName, typedName);
    }
    std::string_view rest = typedName;
    Resolved resolved;
    takeDrive(typedName, rest, resolved);
    if (std::optional<Resolved> device = deviceResolved(typedName, rest)) {
        return *device;
    }
    std::string host = startOf(rest, resolved);
    const bool namesDirectory = rest.empty() || isSeparator(rest.back());
    std::size_t start = 0;
    for (std::size_t index = 0; index <= rest.size(); ++index) {
        if (index < rest.size() && !isSeparator(rest[index])) {
            continue;
        }
        const std::string_view component = rest.substr(start, index - start);
        const bool last = index == rest.size();
        const std::string_view separator = last ? "" : rest.substr(index, 1);
        start = index + 1;
        if (component.empty()) {
            resolved.shown += separator;
            continue;
        }
        const std::string found = component == "." || component == ".."
                                      ? std::string(component)
                                      : spellingOf(host, component, last, use, typedName);
        host = joinPath(host, found);
        resolved.shown += found + std::string(separator);
    }
    if (host.empty()) {
        host.push_back('.'); // not = ".": GCC 12 at -O3 takes that for an overlapping copy
    }
    struct stat status {};
    resolved.exists = ::stat(host.c_str(), &status) == 0;
    if (namesDirectory && resolved.exists && !S_ISDIR(status.st_mode)) {
        RunError::raise(RunError::Kind::pathNotFound, typedName);
    }
    resolved.hostPath = std::move(host);
    return resolved;
}

} // namespace HostNames
