#include "flow/FileList.h"

#include "files/Files.h"
#include "host/HostNames.h"
#include "host/RunError.h"
#include "rules/NamePattern.h"

#include <unordered_map>

namespace FileList {

Split split(std::string_view fileSpec) {
    std::size_t end = fileSpec.find_last_of("\\/");
    if (end == std::string_view::npos && fileSpec.size() >= 2 && fileSpec[1] == ':') {
        end = 1; // "C:MAIN.BAS": the drive alone
    }
    if (end == std::string_view::npos) {
        return {"", std::string(fileSpec)};
    }
    return {std::string(fileSpec.substr(0, end + 1)), std::string(fileSpec.substr(end + 1))};
}

namespace {

// The directory part of the file specification found on the host: its host path and its name as
// shown, each directory spelt as on disk.
void findDirectory(std::string_view directoryPart, std::string_view fileSpec,
                   std::string& hostDirectory, std::string& shownDirectory) {
    try {
        const HostNames::Resolved directory = HostNames::resolve(directoryPart);
        if (!directory.exists || directory.device != HostNames::Device::none) {
            RunError::raise(RunError::Kind::pathNotFound, fileSpec);
        }
        hostDirectory = directory.hostPath;
        shownDirectory = directory.shown;
    } catch (const RunError::Failure& failure) {
        if (failure.kind == RunError::Kind::pathNotFound) {
            RunError::raise(RunError::Kind::pathNotFound, fileSpec);
        }
        throw;
    }
}

// The separator the user types: a backslash where the file specification holds one.
std::string_view separatorOf(std::string_view fileSpec) {
    return fileSpec.find('\\') != std::string_view::npos ? "\\" : "/";
}

} // namespace

Directory directoryOf(std::string_view fileSpec) {
    Split parts = split(fileSpec);
    Directory found;
    if (!parts.directory.empty()) {
        findDirectory(parts.directory, fileSpec, found.hostPath, found.shown);
    }
    if (!parts.pattern.empty() && !NamePattern::hasWildcard(parts.pattern) &&
        HostNames::deviceOf(parts.pattern).device == HostNames::Device::none &&
        Files::statusOf(fileSpec).kind == Files::Kind::directory) {
        // A name without wildcards that is a directory lists that directory.
        findDirectory(std::string(fileSpec) + std::string(separatorOf(fileSpec)), fileSpec,
                      found.hostPath, found.shown);
        parts.pattern = "*.*";
    }
    if (parts.pattern.empty()) {
        parts.pattern = "*.*"; // "SRC\" lists what SRC holds
    }
    found.pattern = parts.pattern;
    return found;
}

std::vector<ListedFile> listFiles(std::string_view fileSpec) {
    const Directory directory = directoryOf(fileSpec);
    const std::string& hostDirectory = directory.hostPath;
    const std::string& shownDirectory = directory.shown;
    Split parts{directory.shown, directory.pattern};
    const std::vector<DirectoryListing::Entry> entries =
        DirectoryListing::list(hostDirectory, shownDirectory.empty() ? "." : shownDirectory);
    std::unordered_map<std::uint64_t, std::size_t> namesOfInode;
    for (const DirectoryListing::Entry& entry : entries) {
        ++namesOfInode[entry.inode];
    }
    const NamePattern::Pattern pattern = NamePattern::patternOf(parts.pattern);
    std::string hostPrefix = hostDirectory;
    if (!hostPrefix.empty() && hostPrefix.back() != '/') {
        hostPrefix.push_back('/');
    }
    std::vector<ListedFile> files;
    for (const DirectoryListing::Entry& entry : entries) {
        if (!NamePattern::matches(pattern, entry.hostName)) {
            continue;
        }
        files.push_back({shownDirectory + entry.hostName, hostPrefix + entry.hostName, entry.kind,
                         entry.inode, entry.device, namesOfInode[entry.inode]});
    }
    return files;
}

std::string shown(std::string_view name) {
    return RunError::escaped(name);
}

} // namespace FileList
