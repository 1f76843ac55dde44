#include "platform/DosNames.h"

#include "platform/DirectoryCache.h"
#include "platform/DosText.h"
#include "platform/RunError.h"
#include "platform/ShortNames.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <optional>
#include <sys/stat.h>

namespace DosNames {
namespace {

using DirectoryCache::Listing;
using DirectoryCache::Match;
using ShortNames::Device;

// The names marked as built from a listing; a handful at a time (a file, its rewrite file
// and its backup).
std::vector<std::string> builtNames;

// A host time as the cache keeps it.
DirectoryCache::Time timeOf(const timespec& time) {
    return {static_cast<std::int64_t>(time.tv_sec), static_cast<std::int64_t>(time.tv_nsec)};
}

// A directory's status as the cache keeps it.
DirectoryCache::DirectoryState stateOf(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            timeOf(status.st_ctim), timeOf(status.st_mtim)};
}

// Reads the directory at path, whose status was taken just before, into listing.
bool readListing(const std::string& path, const struct stat& status, Listing& listing) {
    timespec start{};
    ::clock_gettime(CLOCK_REALTIME, &start);
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr) {
        // Gone or closed to this user: no names there. A directory that could not be read
        // (an I/O error) would look empty, and a run over it would pass over every file.
        if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) {
            return false;
        }
        RunError::raiseFromErrno(errno, path);
    }
    DirectoryCache::startListing(listing, stateOf(status), timeOf(start));
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            DirectoryCache::addName(listing, std::string(name));
        }
        errno = 0;
    }
    const int error = errno;
    ::closedir(directory);
    if (error != 0) {
        listing = Listing{};
        RunError::raiseFromErrno(error, path);
    }
    return true;
}

// The cached listing of the directory at path, read afresh when the directory changed since
// (or when fresh is true); nullptr when path is no directory that can be read.
Listing* listingOf(const std::string& path, bool fresh = false) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return nullptr;
    }
    const DirectoryCache::DirectoryState state = stateOf(status);
    Listing* slot = DirectoryCache::slotOf(state);
    if (slot != nullptr && !fresh && DirectoryCache::isCurrent(*slot, state)) {
        DirectoryCache::touch(*slot);
        return slot;
    }
    if (slot == nullptr) {
        slot = &DirectoryCache::newSlot(state);
    }
    if (!readListing(path, status, *slot)) {
        *slot = Listing{};
        return nullptr;
    }
    DirectoryCache::touch(*slot);
    return slot;
}

// name inside a host directory ("" and "." are the current one).
std::string joinPath(const std::string& directory, std::string_view name) {
    if (directory.empty() || directory == ".") {
        return std::string(name);
    }
    if (directory.back() == '/') {
        return directory + std::string(name);
    }
    return directory + "/" + std::string(name);
}

// The directory part of a host path and the name in it.
std::pair<std::string, std::string> splitPath(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {".", std::string(path)};
    }
    return {slash == 0 ? "/" : std::string(path.substr(0, slash)),
            std::string(path.substr(slash + 1))};
}

// True when path exists on the host, a dangling link included.
bool present(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

enum class Found { yes, no, noDirectory };

// Finds component in the directory at path. A hit is checked on the host before it is used,
// and so is the component's own spelling, which wins over any other and which a listing that
// misses it has missed a change; a listing that cannot be trusted on its own is read again
// unless the hit is exact and present.
// exactAbsent says that the caller has just found no entry under the component's own spelling.
Found findComponent(const std::string& path, std::string_view component, std::string& hostName,
                    bool exactAbsent) {
    const std::string listed = path.empty() ? "." : path;
    Listing* listing = listingOf(listed);
    if (listing == nullptr) {
        return Found::noDirectory;
    }
    const Match match = DirectoryCache::lookUp(*listing, component, hostName);
    if (match == Match::exact && present(joinPath(path, hostName))) {
        return Found::yes;
    }
    if (match != Match::exact && (exactAbsent || !present(joinPath(path, component)))) {
        if (match == Match::other && listing->verified && present(joinPath(path, hostName))) {
            return Found::yes;
        }
        if (match == Match::none && listing->verified) {
            return Found::no;
        }
    }
    listing = listingOf(listed, true);
    if (listing == nullptr) {
        return Found::noDirectory;
    }
    const Match again = DirectoryCache::lookUp(*listing, component, hostName);
    return again != Match::none ? Found::yes : Found::no;
}

// The component without the dots that end it, unless nothing else is left.
std::string_view withoutEmptyExtension(std::string_view component) {
    std::string_view name = component;
    while (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
    }
    return name.empty() ? component : name;
}

// True for either separator of directories.
bool isSeparator(char character) {
    return character == '\\' || character == '/';
}

// The host directory of the last built name's directory part, so that the files of one
// listing do not resolve the same directories again for every file.
std::string builtDirectoryDos;
std::string builtDirectoryHost;

// A name the run built from a listing, resolved through the cached listing of its
// directory, which the listing itself has just read: one look at the directory's times
// and no look at the name (the open that follows is that look). Nothing when the cache
// cannot settle it alone (a listing not trusted on its own, a name it does not hold); the
// full resolve then takes over.
std::optional<Resolved> resolveListed(std::string_view dosName);

} // namespace

Resolved resolve(std::string_view dosName) {
    if (dosName.find('\0') != std::string_view::npos) {
        RunError::raise(RunError::Kind::badFileName, dosName);
    }
    std::string_view rest = dosName;
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        // The host has one file system, and C: is its name; no other drive exists.
        if (DosText::upper(rest[0]) != 'C') {
            RunError::raise(RunError::Kind::pathNotFound, dosName);
        }
        rest.remove_prefix(2);
    }
    std::vector<std::string_view> components;
    const bool absolute = !rest.empty() && isSeparator(rest[0]);
    std::size_t start = 0;
    for (std::size_t index = 0; index <= rest.size(); ++index) {
        if (index == rest.size() || isSeparator(rest[index])) {
            if (index > start) {
                components.push_back(rest.substr(start, index - start));
            }
            start = index + 1;
        }
    }
    const bool namesDirectory = rest.empty() || isSeparator(rest.back());

    Resolved resolved;
    resolved.built = std::find(builtNames.begin(), builtNames.end(), dosName) != builtNames.end();
    if (resolved.built) {
        if (std::optional<Resolved> listed = resolveListed(dosName)) {
            return *listed;
        }
    }
    std::string host = absolute ? "/" : "";
    struct stat exactStatus {};
    bool exactFound = false; // the last component was found under its own spelling
    for (std::size_t index = 0; index < components.size(); ++index) {
        const std::string_view component = components[index];
        const bool last = index + 1 == components.size() && !namesDirectory;
        exactFound = false;
        if (last && !resolved.built) {
            if (const ShortNames::DeviceName device = ShortNames::deviceOf(component);
                device.device != Device::none) {
                // Devices are in every directory, but only in one that exists.
                struct stat status {};
                if (!host.empty() &&
                    (::stat(host.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))) {
                    RunError::raise(RunError::Kind::pathNotFound, dosName);
                }
                resolved.device = device.device;
                resolved.deviceNumber = device.number;
                if (device.device == Device::serial) {
                    resolved.hostPath = "/dev/ttyS" + std::to_string(device.number - 1);
                }
                resolved.exists = true;
                return resolved;
            }
        }
        if (component == ".") {
            continue;
        }
        // ".." is the parent of what the name said so far, nothing more.
        if (component == "..") {
            host = joinPath(host, "..");
            continue;
        }
        // A DOS name with an empty extension may end in its dot: "MAKEFILE." is MAKEFILE.
        const std::string_view name = withoutEmptyExtension(component);
        // The name's own spelling wins over any other, so one look on the host settles it.
        std::string exactPath = joinPath(host, name);
        if (::lstat(exactPath.c_str(), &exactStatus) == 0) {
            host = std::move(exactPath);
            exactFound = last;
            continue;
        }
        std::string hostName;
        const Found found = findComponent(host, name, hostName, true);
        if (found == Found::yes) {
            host = joinPath(host, hostName);
        } else if (found == Found::no && last) {
            host = joinPath(host, name);
        } else {
            RunError::raise(RunError::Kind::pathNotFound, dosName);
        }
    }
    if (host.empty()) {
        host.push_back('.'); // not host = ".": GCC 12 at -O3 warns falsely (-Wrestrict)
    }
    struct stat status {};
    if (exactFound && !S_ISLNK(exactStatus.st_mode)) {
        status = exactStatus;
        resolved.exists = true;
    } else {
        resolved.exists = ::stat(host.c_str(), &status) == 0;
    }
    if (namesDirectory && resolved.exists && !S_ISDIR(status.st_mode)) {
        RunError::raise(RunError::Kind::pathNotFound, dosName);
    }
    resolved.hostPath = std::move(host);
    return resolved;
}

namespace {

std::optional<Resolved> resolveListed(std::string_view dosName) {
    const std::size_t slash = dosName.find_last_of("\\/");
    const std::string_view name = withoutEmptyExtension(
        slash == std::string_view::npos ? dosName : dosName.substr(slash + 1));
    if (name.empty() || name == "." || name == ".." ||
        dosName.find(':') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string directory = ".";
    if (slash != std::string_view::npos) {
        const std::string_view directoryDos = dosName.substr(0, slash + 1);
        if (directoryDos != builtDirectoryDos || builtDirectoryHost.empty()) {
            builtDirectoryHost = resolve(directoryDos).hostPath;
            builtDirectoryDos = std::string(directoryDos);
        }
        directory = builtDirectoryHost;
    }
    Listing* listing = listingOf(directory);
    if (listing == nullptr) {
        builtDirectoryDos.clear();
        builtDirectoryHost.clear();
        return std::nullopt;
    }
    if (!listing->verified) {
        return std::nullopt;
    }
    std::string hostName;
    Resolved resolved;
    resolved.built = true;
    if (DirectoryCache::lookUp(*listing, name, hostName) == Match::none) {
        // A trusted, current listing that holds no such name says what a look on the host
        // would: the name is not there, and a file made under it gets its own spelling.
        resolved.hostPath = joinPath(directory == "." ? "" : directory, name);
        return resolved;
    }
    resolved.hostPath = joinPath(directory == "." ? "" : directory, hostName);
    resolved.exists = true;
    return resolved;
}

} // namespace

void forEachListed(const std::string& hostDirectory,
                   const std::function<void(const ListedEntry&)>& visit) {
    struct stat status {};
    if (::stat(hostDirectory.c_str(), &status) != 0) {
        return;
    }
    struct stat root {};
    const bool isRoot =
        ::stat("/", &root) == 0 && root.st_dev == status.st_dev && root.st_ino == status.st_ino;
    Listing* listing = listingOf(hostDirectory);
    if (listing != nullptr && !listing->verified) {
        listing = listingOf(hostDirectory, true);
    }
    if (listing == nullptr) {
        return;
    }
    // What the host says of each listed name, beside the cache's own record of it.
    struct Item {
        const DirectoryCache::Name* name;
        std::uint64_t size;
        std::int64_t modified;
        bool isDirectory;
    };
    std::vector<Item> items;
    DirectoryCache::Listing& named = DirectoryCache::withDosNames(*listing);
    items.reserve(DirectoryCache::nameCount(named));
    std::string path;
    DirectoryCache::forEachName(named, [&](const DirectoryCache::Name& name) {
        if (DirectoryCache::dosBaseOf(name).empty()) {
            return;
        }
        path = joinPath(hostDirectory, name.hostName);
        struct stat item {};
        if (::stat(path.c_str(), &item) != 0 || !(S_ISREG(item.st_mode) || S_ISDIR(item.st_mode))) {
            return;
        }
        const bool isDirectory = S_ISDIR(item.st_mode);
        items.push_back({&name, isDirectory ? 0 : static_cast<std::uint64_t>(item.st_size),
                         static_cast<std::int64_t>(item.st_mtim.tv_sec), isDirectory});
    });
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        const std::string_view baseA = DirectoryCache::dosBaseOf(*a.name);
        const std::string_view baseB = DirectoryCache::dosBaseOf(*b.name);
        return baseA != baseB ? baseA < baseB
                              : DirectoryCache::dosExtensionOf(*a.name) <
                                    DirectoryCache::dosExtensionOf(*b.name);
    });
    if (!isRoot) {
        struct stat parent {};
        const bool parentKnown = ::stat(joinPath(hostDirectory, "..").c_str(), &parent) == 0;
        const std::int64_t selfModified = status.st_mtim.tv_sec;
        visit({".", ".", "", true, 0, selfModified});
        visit({"..", "..", "", true, 0,
               parentKnown ? static_cast<std::int64_t>(parent.st_mtim.tv_sec) : selfModified});
    }
    for (const Item& item : items) {
        visit({item.name->hostName, DirectoryCache::dosBaseOf(*item.name),
               DirectoryCache::dosExtensionOf(*item.name), item.isDirectory, item.size,
               item.modified});
    }
}

std::vector<Entry> list(const std::string& hostDirectory) {
    std::vector<Entry> entries;
    forEachListed(hostDirectory, [&](const ListedEntry& listed) {
        entries.push_back({std::string(listed.hostName), std::string(listed.dosBase),
                           std::string(listed.dosExtension), listed.isDirectory, listed.size,
                           listed.modified});
    });
    return entries;
}

std::string dosPath(const std::string& hostDirectory) {
    char real[PATH_MAX];
    if (::realpath(hostDirectory.c_str(), real) == nullptr) {
        RunError::raiseFromErrno(errno == ENOENT ? ENOTDIR : errno, hostDirectory);
    }
    std::string result = "C:";
    std::string parent = "/";
    const std::string_view path = real;
    std::size_t start = 1;
    while (start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string hostName(path.substr(start, end - start));
        std::string shown = DosText::upperCase(hostName);
        if (Listing* listing = listingOf(parent)) {
            const DirectoryCache::Name* name =
                DirectoryCache::nameOf(DirectoryCache::withDosNames(*listing), hostName);
            if (name != nullptr && !DirectoryCache::dosBaseOf(*name).empty()) {
                shown = ShortNames::joinedName(DirectoryCache::dosBaseOf(*name),
                                               DirectoryCache::dosExtensionOf(*name));
            }
        }
        result += "\\" + shown;
        parent = joinPath(parent, hostName);
        start = end + 1;
    }
    return result.size() == 2 ? "C:\\" : result;
}

OwnChange::OwnChange(std::string hostPath, std::string otherHostPath)
    : hostPath(std::move(hostPath)), otherHostPath(std::move(otherHostPath)) {
    const int error = errno;
    directory = splitPath(this->hostPath).first;
    struct stat status {};
    if (::stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        device = static_cast<std::uint64_t>(status.st_dev);
        inode = static_cast<std::uint64_t>(status.st_ino);
        listingCurrent = DirectoryCache::holdsDirectory(stateOf(status));
    }
    errno = error;
}

void OwnChange::madeAs(std::string path) {
    hostPath = std::move(path);
}

OwnChange::~OwnChange() {
    const int error = errno;
    struct stat status {};
    if (!directory.empty() && ::stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
        static_cast<std::uint64_t>(status.st_dev) == device &&
        static_cast<std::uint64_t>(status.st_ino) == inode) {
        std::vector<DirectoryCache::ChangedName> names;
        for (const std::string* path : {&hostPath, &otherHostPath}) {
            if (path->empty()) {
                continue;
            }
            auto [entryDirectory, name] = splitPath(*path);
            if (entryDirectory != directory || name.empty() || name == "." || name == "..") {
                continue;
            }
            names.push_back({std::move(name), present(*path)});
        }
        DirectoryCache::afterOwnChange(stateOf(status), listingCurrent, names);
    }
    errno = error;
}

void markBuilt(std::string_view dosName) {
    builtNames.emplace_back(dosName);
}

void forgetBuilt() {
    builtNames.clear();
}

void forgetCache() {
    DirectoryCache::forget();
    builtDirectoryDos.clear();
    builtDirectoryHost.clear();
}

} // namespace DosNames
