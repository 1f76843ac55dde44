#include "platform/DosNames.h"

#include "platform/DosText.h"
#include "platform/RunError.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

namespace DosNames {
namespace {

// One host name of a directory and the 8.3 name it is listed under ("" for a hidden name,
// and for every name while the directory's 8.3 names are not given).
struct Name {
    std::string hostName;
    std::string dosBase;
    std::string dosExtension;
};

// The names that are one name without regard to case: the first of them in byte order, and
// how many there are.
struct Folded {
    const Name* first = nullptr;
    std::size_t count = 0;
};

// What is known of one host directory: its names, with the tables that find a component in
// constant time, and the directory's times when it was last known to hold exactly these.
struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    bool loaded = false; // the names were read (a slot may only know an own change yet)
    timespec changed{};
    timespec modified{};
    // False when the directory changed so shortly before it was read that a later change
    // could leave the same change time behind: such a listing is never trusted on its own.
    bool verified = false;
    // The change time the system's own last change of the directory left behind: a listing
    // read at that change time misses nothing the system did not do itself.
    bool ownChangeKnown = false;
    timespec ownChange{};
    std::uint64_t lastUse = 0;
    std::unordered_map<std::string, Name> byHostName;
    std::unordered_map<std::string, Folded> byFoldedName;
    // The 8.3 names depend on every other name of the directory; they are given again only
    // when they are needed after a change.
    bool dosNamesGiven = false;
    std::unordered_map<std::string, const Name*> byAlias;
};

constexpr std::size_t cachedListings = 16;
std::vector<Listing> cache;
std::uint64_t useCounter = 0;

// A directory's change time and a moment less than this apart cannot be told apart reliably.
// Fine-grained file systems stamp with the kernel's coarse clock (a tick behind at most);
// a change time without nanoseconds suggests one that counts whole seconds or two.
constexpr long long fineMargin = 20'000'000;        // nanoseconds
constexpr long long coarseMargin = 2'000'000'000;   // nanoseconds

// A host time in nanoseconds.
long long nanoseconds(const timespec& time) {
    return static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_nsec;
}

// True when two host times are the same to the nanosecond.
bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A character an 8.3 name may hold as it is (bytes above 127 are left out: host names are
// UTF-8, whose bytes mean something else in the old code page).
bool isNameCharacter(char character) {
    const auto code = static_cast<unsigned char>(character);
    if (code < 0x21 || code > 0x7e) {
        return false;
    }
    if ((code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z') || (code >= '0' && code <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'()-@^_`{}~").find(character) != std::string_view::npos;
}

// True when name already is an 8.3 name, in whatever case.
bool isShortName(std::string_view name) {
    const auto dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3) {
        return false;
    }
    if (dot != std::string_view::npos && extension.empty()) {
        return false;
    }
    return std::all_of(base.begin(), base.end(), isNameCharacter) &&
           std::all_of(extension.begin(), extension.end(), isNameCharacter);
}

// The part of an alias made from text: upper case, blanks and dots dropped, any other
// character an 8.3 name cannot hold replaced by "_".
std::string aliasPart(std::string_view text) {
    std::string result;
    for (char character : text) {
        if (character == ' ' || character == '.') {
            continue;
        }
        result += isNameCharacter(character) ? DosText::upper(character) : '_';
    }
    return result;
}

// BASE.EXT, or BASE alone without an extension.
std::string joinedName(const std::string& base, const std::string& extension) {
    return extension.empty() ? base : base + "." + extension;
}

// True for a name that is not listed.
bool isHidden(std::string_view hostName) {
    return hostName[0] == '.';
}

// Gives every listed name its 8.3 name: short names keep themselves (the first in byte order
// among those that only differ in case), every other name gets BASE~N.EXT, numbered in
// byte order of the host names, never a name already taken in the directory.
void giveDosNames(Listing& listing) {
    std::vector<Name*> names;
    names.reserve(listing.byHostName.size());
    for (auto& [hostName, name] : listing.byHostName) {
        name.dosBase.clear();
        name.dosExtension.clear();
        if (!isHidden(hostName)) {
            names.push_back(&name);
        }
    }
    std::sort(names.begin(), names.end(), [](const Name* a, const Name* b) { return a->hostName < b->hostName; });
    std::unordered_set<std::string> taken;
    std::vector<Name*> needAlias;
    for (Name* name : names) {
        if (isShortName(name->hostName)) {
            const std::string plain = DosText::upperCase(name->hostName);
            if (taken.insert(plain).second) {
                const auto dot = plain.find('.');
                name->dosBase = plain.substr(0, dot);
                name->dosExtension = dot == std::string::npos ? "" : plain.substr(dot + 1);
                continue;
            }
        }
        needAlias.push_back(name);
    }
    // The next number to try for each base and extension: the ones below it are all taken,
    // so many names on one base cost no more than a few.
    std::unordered_map<std::string, int> nextNumber;
    for (Name* name : needAlias) {
        const std::string& host = name->hostName;
        const auto dot = host.rfind('.');
        std::string base = aliasPart(host.substr(0, dot));
        std::string extension = dot == std::string::npos ? "" : aliasPart(host.substr(dot + 1));
        if (base.empty()) {
            base = "_";
        }
        extension = extension.substr(0, 3);
        int& number = nextNumber.try_emplace(base.substr(0, 6) + "." + extension, 1).first->second;
        for (;; ++number) {
            std::string suffix = std::to_string(number);
            suffix.insert(suffix.begin(), '~');
            const std::string candidate = base.substr(0, 8 - std::min<std::size_t>(suffix.size(), 7)) + suffix;
            if (taken.insert(joinedName(candidate, extension)).second) {
                name->dosBase = candidate;
                name->dosExtension = extension;
                ++number;
                break;
            }
        }
    }
    listing.byAlias.clear();
    for (const Name* name : names) {
        listing.byAlias.emplace(joinedName(name->dosBase, name->dosExtension), name);
    }
    listing.dosNamesGiven = true;
}

// The listing with its 8.3 names given.
Listing& withDosNames(Listing& listing) {
    if (!listing.dosNamesGiven) {
        giveDosNames(listing);
    }
    return listing;
}

// The 8.3 names are to be given again: a name came or went.
void forgetDosNames(Listing& listing) {
    listing.dosNamesGiven = false;
    listing.byAlias.clear();
}

// Adds a host name to the listing (nothing when it is there).
void addName(Listing& listing, const std::string& hostName) {
    auto [entry, added] = listing.byHostName.try_emplace(hostName, Name{hostName, {}, {}});
    if (!added) {
        return;
    }
    Folded& folded = listing.byFoldedName[DosText::upperCase(hostName)];
    if (folded.first == nullptr || hostName < folded.first->hostName) {
        folded.first = &entry->second;
    }
    ++folded.count;
    if (!isHidden(hostName)) {
        forgetDosNames(listing);
    }
}

// Takes a host name out of the listing (nothing when it is not there).
void removeName(Listing& listing, const std::string& hostName) {
    auto entry = listing.byHostName.find(hostName);
    if (entry == listing.byHostName.end()) {
        return;
    }
    const std::string key = DosText::upperCase(hostName);
    auto folded = listing.byFoldedName.find(key);
    if (folded != listing.byFoldedName.end()) {
        if (--folded->second.count == 0) {
            listing.byFoldedName.erase(folded);
        } else if (folded->second.first == &entry->second) {
            // Names that differ only in case are rare: finding the next first may look at all.
            const Name* next = nullptr;
            for (const auto& [otherName, other] : listing.byHostName) {
                if (&other != &entry->second && DosText::upperCase(otherName) == key &&
                    (next == nullptr || otherName < next->hostName)) {
                    next = &other;
                }
            }
            folded->second.first = next;
        }
    }
    if (!isHidden(hostName)) {
        forgetDosNames(listing);
    }
    listing.byHostName.erase(entry);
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
    const bool ownChangeKnown = listing.ownChangeKnown && listing.device == status.st_dev &&
                                listing.inode == status.st_ino;
    const timespec ownChange = listing.ownChange;
    listing = Listing{};
    listing.device = status.st_dev;
    listing.inode = status.st_ino;
    listing.loaded = true;
    listing.changed = status.st_ctim;
    listing.modified = status.st_mtim;
    listing.ownChangeKnown = ownChangeKnown;
    listing.ownChange = ownChange;
    const long long margin = status.st_ctim.tv_nsec == 0 ? coarseMargin : fineMargin;
    listing.verified = nanoseconds(status.st_ctim) + margin < nanoseconds(start) ||
                       (ownChangeKnown && sameTime(ownChange, status.st_ctim));
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            addName(listing, std::string(name));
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

// The cache's slot for the directory of the given status, or nullptr.
Listing* slotOf(const struct stat& status) {
    for (Listing& listing : cache) {
        if (listing.device == status.st_dev && listing.inode == status.st_ino) {
            return &listing;
        }
    }
    return nullptr;
}

// A slot for the directory of the given status: its own, a free one or the one used least
// recently.
Listing& newSlot(const struct stat& status) {
    if (Listing* slot = slotOf(status)) {
        return *slot;
    }
    if (cache.size() < cachedListings) {
        // Listings are handed out by address; the cache never moves them.
        cache.reserve(cachedListings);
        cache.emplace_back();
        return cache.back();
    }
    Listing& slot = *std::min_element(cache.begin(), cache.end(), [](const Listing& a, const Listing& b) {
        return a.lastUse < b.lastUse;
    });
    slot = Listing{};
    return slot;
}

// True when the listing holds the directory as it is now, by its times.
bool isCurrent(const Listing& listing, const struct stat& status) {
    return listing.loaded && listing.device == status.st_dev && listing.inode == status.st_ino &&
           sameTime(listing.changed, status.st_ctim) && sameTime(listing.modified, status.st_mtim);
}

// The cached listing of the directory at path, read afresh when the directory changed since
// (or when fresh is true); nullptr when path is no directory that can be read.
Listing* listingOf(const std::string& path, bool fresh = false) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return nullptr;
    }
    Listing* slot = slotOf(status);
    if (slot != nullptr && !fresh && isCurrent(*slot, status)) {
        slot->lastUse = ++useCounter;
        return slot;
    }
    if (slot == nullptr) {
        slot = &newSlot(status);
    }
    if (!readListing(path, status, *slot)) {
        *slot = Listing{};
        return nullptr;
    }
    slot->lastUse = ++useCounter;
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
    return {slash == 0 ? "/" : std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

enum class Match { none, exact, other };

// Looks component up in listing: the exact host name, then without regard to case, then
// as an 8.3 alias (which always holds a "~", so that other names never need the aliases).
Match lookUp(Listing& listing, std::string_view component, std::string& hostName) {
    const std::string key(component);
    if (auto found = listing.byHostName.find(key); found != listing.byHostName.end()) {
        hostName = found->second.hostName;
        return Match::exact;
    }
    const std::string folded = DosText::upperCase(component);
    if (auto found = listing.byFoldedName.find(folded); found != listing.byFoldedName.end()) {
        hostName = found->second.first->hostName;
        return Match::other;
    }
    if (component.find('~') != std::string_view::npos) {
        Listing& named = withDosNames(listing);
        if (auto found = named.byAlias.find(folded); found != named.byAlias.end()) {
            hostName = found->second->hostName;
            return Match::other;
        }
    }
    return Match::none;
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
Found findComponent(const std::string& path, std::string_view component, std::string& hostName) {
    const std::string listed = path.empty() ? "." : path;
    Listing* listing = listingOf(listed);
    if (listing == nullptr) {
        return Found::noDirectory;
    }
    const Match match = lookUp(*listing, component, hostName);
    if (match == Match::exact && present(joinPath(path, hostName))) {
        return Found::yes;
    }
    if (match != Match::exact && !present(joinPath(path, component))) {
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
    return lookUp(*listing, component, hostName) != Match::none ? Found::yes : Found::no;
}

struct DeviceName {
    std::string_view name;
    Device device;
    int number;
};

constexpr DeviceName deviceNames[] = {
    {"NUL", Device::nul, 0},     {"PRN", Device::printer, 1},  {"LPT1", Device::printer, 1},
    {"LPT2", Device::printer, 2}, {"LPT3", Device::printer, 3}, {"AUX", Device::serial, 1},
    {"COM1", Device::serial, 1}, {"COM2", Device::serial, 2},  {"COM3", Device::serial, 3},
    {"COM4", Device::serial, 4}, {"CON", Device::console, 0},
};

// The device a last component names: its base (before any dot, without a colon at its end)
// is a device name in any case.
const DeviceName* deviceOf(std::string_view component) {
    if (!component.empty() && component.back() == ':') {
        component.remove_suffix(1);
    }
    const std::string base = DosText::upperCase(component.substr(0, component.find('.')));
    for (const DeviceName& device : deviceNames) {
        if (base == device.name) {
            return &device;
        }
    }
    return nullptr;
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

} // namespace

Resolved resolve(std::string_view dosName) {
    if (dosName.find('\0') != std::string_view::npos) {
        RunError::raise("Bad file name", dosName);
    }
    std::string_view rest = dosName;
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        // The host has one file system, and C: is its name; no other drive exists.
        if (DosText::upper(rest[0]) != 'C') {
            RunError::raise("Path not found", dosName);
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
    std::string host = absolute ? "/" : "";
    struct stat exactStatus {};
    bool exactFound = false; // the last component was found under its own spelling
    for (std::size_t index = 0; index < components.size(); ++index) {
        const std::string_view component = components[index];
        const bool last = index + 1 == components.size() && !namesDirectory;
        exactFound = false;
        if (last) {
            if (const DeviceName* device = deviceOf(component)) {
                // Devices are in every directory, but only in one that exists.
                struct stat status {};
                if (!host.empty() && (::stat(host.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))) {
                    RunError::raise("Path not found", dosName);
                }
                resolved.device = device->device;
                resolved.deviceNumber = device->number;
                if (device->device == Device::serial) {
                    resolved.hostPath = "/dev/ttyS" + std::to_string(device->number - 1);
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
        // The name's own spelling wins over any other, so one look on the host settles it
        // (the report, reopened for every line, is found so).
        std::string exactPath = joinPath(host, name);
        if (::lstat(exactPath.c_str(), &exactStatus) == 0) {
            host = std::move(exactPath);
            exactFound = last;
            continue;
        }
        std::string hostName;
        const Found found = findComponent(host, name, hostName);
        if (found == Found::yes) {
            host = joinPath(host, hostName);
        } else if (found == Found::no && last) {
            host = joinPath(host, name);
        } else {
            RunError::raise("Path not found", dosName);
        }
    }
    if (host.empty()) {
        host = ".";
    }
    struct stat status {};
    if (exactFound && !S_ISLNK(exactStatus.st_mode)) {
        status = exactStatus;
        resolved.exists = true;
    } else {
        resolved.exists = ::stat(host.c_str(), &status) == 0;
    }
    if (namesDirectory && resolved.exists && !S_ISDIR(status.st_mode)) {
        RunError::raise("Path not found", dosName);
    }
    resolved.hostPath = std::move(host);
    return resolved;
}

std::vector<Entry> list(const std::string& hostDirectory) {
    std::vector<Entry> entries;
    struct stat status {};
    if (::stat(hostDirectory.c_str(), &status) != 0) {
        return entries;
    }
    struct stat root {};
    const bool isRoot = ::stat("/", &root) == 0 && root.st_dev == status.st_dev && root.st_ino == status.st_ino;
    Listing* listing = listingOf(hostDirectory);
    if (listing != nullptr && !listing->verified) {
        listing = listingOf(hostDirectory, true);
    }
    if (listing == nullptr) {
        return entries;
    }
    for (const auto& [hostName, name] : withDosNames(*listing).byHostName) {
        if (name.dosBase.empty()) {
            continue;
        }
        struct stat item {};
        if (::stat(joinPath(hostDirectory, name.hostName).c_str(), &item) != 0 ||
            !(S_ISREG(item.st_mode) || S_ISDIR(item.st_mode))) {
            continue;
        }
        Entry entry;
        entry.hostName = name.hostName;
        entry.dosBase = name.dosBase;
        entry.dosExtension = name.dosExtension;
        entry.isDirectory = S_ISDIR(item.st_mode);
        entry.size = entry.isDirectory ? 0 : static_cast<std::uint64_t>(item.st_size);
        entry.modified = item.st_mtim.tv_sec;
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.dosBase != b.dosBase ? a.dosBase < b.dosBase : a.dosExtension < b.dosExtension;
    });
    if (!isRoot) {
        struct stat parent {};
        const bool parentKnown = ::stat(joinPath(hostDirectory, "..").c_str(), &parent) == 0;
        Entry self;
        self.hostName = ".";
        self.dosBase = ".";
        self.isDirectory = true;
        self.modified = status.st_mtim.tv_sec;
        Entry up = self;
        up.hostName = "..";
        up.dosBase = "..";
        up.modified = parentKnown ? parent.st_mtim.tv_sec : self.modified;
        entries.insert(entries.begin(), {self, up});
    }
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
            const auto& names = withDosNames(*listing).byHostName;
            if (auto found = names.find(hostName); found != names.end()) {
                const Name& name = found->second;
                if (!name.dosBase.empty()) {
                    shown = joinedName(name.dosBase, name.dosExtension);
                }
            }
        }
        result += "\\" + shown;
        parent = joinPath(parent, hostName);
        start = end + 1;
    }
    return result.size() == 2 ? "C:\\" : result;
}

OwnChange beforeOwnChange(std::string_view hostPath) {
    OwnChange change;
    change.directory = splitPath(hostPath).first;
    struct stat status {};
    if (::stat(change.directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return change;
    }
    change.device = static_cast<std::uint64_t>(status.st_dev);
    change.inode = static_cast<std::uint64_t>(status.st_ino);
    const Listing* slot = slotOf(status);
    change.listingCurrent = slot != nullptr && isCurrent(*slot, status);
    return change;
}

void afterOwnChange(const OwnChange& change, std::string_view hostPath, std::string_view otherHostPath) {
    struct stat status {};
    if (change.directory.empty() || ::stat(change.directory.c_str(), &status) != 0 ||
        !S_ISDIR(status.st_mode) || static_cast<std::uint64_t>(status.st_dev) != change.device ||
        static_cast<std::uint64_t>(status.st_ino) != change.inode) {
        return;
    }
    Listing& slot = newSlot(status);
    if (change.listingCurrent && slot.loaded) {
        for (const std::string_view path : {hostPath, otherHostPath}) {
            if (path.empty()) {
                continue;
            }
            const auto [directory, name] = splitPath(path);
            if (directory != change.directory || name.empty() || name == "." || name == "..") {
                continue;
            }
            if (present(std::string(path))) {
                addName(slot, name);
            } else {
                removeName(slot, name);
            }
        }
        slot.changed = status.st_ctim;
        slot.modified = status.st_mtim;
    } else if (slot.loaded && !isCurrent(slot, status)) {
        // Someone else changed the directory too: it is read afresh at its next use.
        slot.loaded = false;
    }
    slot.device = status.st_dev;
    slot.inode = status.st_ino;
    slot.ownChangeKnown = true;
    slot.ownChange = status.st_ctim;
    slot.lastUse = ++useCounter;
}

void forgetCache() {
    cache.clear();
    useCounter = 0;
}

} // namespace DosNames
