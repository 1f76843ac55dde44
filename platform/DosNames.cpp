#include "platform/DosNames.h"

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

// One host name of a directory and the 8.3 name it is listed under ("" for a hidden name).
struct Name {
    std::string hostName;
    std::string dosBase;
    std::string dosExtension;
};

// What is known of one host directory: its names in byte order, with the tables that find a
// component in constant time, and the directory's times when it was read.
struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    timespec modified{};
    // False when the directory changed so shortly before it was read that a later change
    // could leave the same change time behind: such a listing is never trusted on its own.
    bool verified = false;
    std::uint64_t lastUse = 0;
    std::vector<Name> names;
    std::unordered_map<std::string, std::size_t> byExactName;
    std::unordered_map<std::string, std::size_t> byFoldedName; // the first in byte order
    std::unordered_map<std::string, std::size_t> byAlias;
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

// Upper case of the letters a to z only, as the old system had it.
char upper(char character) {
    return character >= 'a' && character <= 'z' ? static_cast<char>(character - 'a' + 'A') : character;
}

// text with a to z in upper case.
std::string upperCase(std::string_view text) {
    std::string result(text);
    for (char& character : result) {
        character = upper(character);
    }
    return result;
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
        result += isNameCharacter(character) ? upper(character) : '_';
    }
    return result;
}

// BASE.EXT, or BASE alone without an extension.
std::string joinedName(const std::string& base, const std::string& extension) {
    return extension.empty() ? base : base + "." + extension;
}

// Gives every listed name its 8.3 name: short names keep themselves (the first in byte order
// among those that only differ in case), every other name gets BASE~N.EXT, numbered in
// byte order of the host names, never a name already taken in the directory.
void giveDosNames(Listing& listing) {
    std::unordered_set<std::string> taken;
    std::vector<std::size_t> needAlias;
    for (std::size_t index = 0; index < listing.names.size(); ++index) {
        Name& name = listing.names[index];
        if (name.hostName[0] == '.') {
            continue;
        }
        if (isShortName(name.hostName)) {
            const std::string plain = upperCase(name.hostName);
            if (taken.insert(plain).second) {
                const auto dot = plain.find('.');
                name.dosBase = plain.substr(0, dot);
                name.dosExtension = dot == std::string::npos ? "" : plain.substr(dot + 1);
                continue;
            }
        }
        needAlias.push_back(index);
    }
    // The next number to try for each base and extension: the ones below it are all taken,
    // so many names on one base cost no more than a few.
    std::unordered_map<std::string, int> nextNumber;
    for (std::size_t index : needAlias) {
        Name& name = listing.names[index];
        const std::string& host = name.hostName;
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
                name.dosBase = candidate;
                name.dosExtension = extension;
                ++number;
                break;
            }
        }
    }
    for (std::size_t index = 0; index < listing.names.size(); ++index) {
        const Name& name = listing.names[index];
        listing.byExactName.emplace(name.hostName, index);
        listing.byFoldedName.emplace(upperCase(name.hostName), index);
        if (!name.dosBase.empty()) {
            listing.byAlias.emplace(joinedName(name.dosBase, name.dosExtension), index);
        }
    }
}

// Reads the directory at path, whose status was taken just before, into listing.
bool readListing(const std::string& path, const struct stat& status, Listing& listing) {
    timespec start{};
    ::clock_gettime(CLOCK_REALTIME, &start);
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr) {
        return false;
    }
    Listing fresh;
    fresh.device = status.st_dev;
    fresh.inode = status.st_ino;
    fresh.changed = status.st_ctim;
    fresh.modified = status.st_mtim;
    const long long margin = status.st_ctim.tv_nsec == 0 ? coarseMargin : fineMargin;
    fresh.verified = nanoseconds(status.st_ctim) + margin < nanoseconds(start);
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        fresh.names.push_back(Name{std::string(name), {}, {}});
    }
    ::closedir(directory);
    std::sort(fresh.names.begin(), fresh.names.end(),
              [](const Name& a, const Name& b) { return a.hostName < b.hostName; });
    giveDosNames(fresh);
    listing = std::move(fresh);
    return true;
}

// The cached listing of the directory at path, read afresh when the directory changed since
// (or when fresh is true); nullptr when path is no directory that can be read.
Listing* listingOf(const std::string& path, bool fresh = false) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return nullptr;
    }
    Listing* slot = nullptr;
    for (Listing& listing : cache) {
        if (listing.device == status.st_dev && listing.inode == status.st_ino) {
            slot = &listing;
            break;
        }
    }
    if (slot != nullptr && !fresh && sameTime(slot->changed, status.st_ctim) &&
        sameTime(slot->modified, status.st_mtim)) {
        slot->lastUse = ++useCounter;
        return slot;
    }
    if (slot == nullptr) {
        if (cache.size() < cachedListings) {
            // Listings are handed out by address; the cache never moves them.
            cache.reserve(cachedListings);
            cache.emplace_back();
            slot = &cache.back();
        } else {
            slot = &*std::min_element(cache.begin(), cache.end(), [](const Listing& a, const Listing& b) {
                return a.lastUse < b.lastUse;
            });
        }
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

enum class Match { none, exact, other };

// Looks component up in listing: the exact host name, then without regard to case, then
// as an 8.3 name.
Match lookUp(const Listing& listing, std::string_view component, std::string& hostName) {
    if (auto found = listing.byExactName.find(std::string(component)); found != listing.byExactName.end()) {
        hostName = listing.names[found->second].hostName;
        return Match::exact;
    }
    const std::string folded = upperCase(component);
    if (auto found = listing.byFoldedName.find(folded); found != listing.byFoldedName.end()) {
        hostName = listing.names[found->second].hostName;
        return Match::other;
    }
    if (auto found = listing.byAlias.find(folded); found != listing.byAlias.end()) {
        hostName = listing.names[found->second].hostName;
        return Match::other;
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
// and a listing that cannot be trusted on its own is read again unless the hit is exact and
// present.
Found findComponent(const std::string& path, std::string_view component, std::string& hostName) {
    const std::string listed = path.empty() ? "." : path;
    Listing* listing = listingOf(listed);
    if (listing == nullptr) {
        return Found::noDirectory;
    }
    Match match = lookUp(*listing, component, hostName);
    const bool trusted = match != Match::none && present(joinPath(path, hostName)) &&
                         (listing->verified || match == Match::exact);
    if (trusted) {
        return Found::yes;
    }
    if (match == Match::none && listing->verified) {
        return Found::no;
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
    const std::string base = upperCase(component.substr(0, component.find('.')));
    for (const DeviceName& device : deviceNames) {
        if (base == device.name) {
            return &device;
        }
    }
    return nullptr;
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
        if (upper(rest[0]) != 'C') {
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
    for (std::size_t index = 0; index < components.size(); ++index) {
        const std::string_view component = components[index];
        const bool last = index + 1 == components.size() && !namesDirectory;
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
        std::string hostName;
        const Found found = findComponent(host, component, hostName);
        if (found == Found::yes) {
            host = joinPath(host, hostName);
        } else if (found == Found::no && last) {
            host = joinPath(host, component);
        } else {
            RunError::raise("Path not found", dosName);
        }
    }
    if (host.empty()) {
        host = ".";
    }
    struct stat status {};
    resolved.exists = ::stat(host.c_str(), &status) == 0;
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
    for (const Name& name : listing->names) {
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
        std::string shown = upperCase(hostName);
        if (const Listing* listing = listingOf(parent)) {
            if (auto found = listing->byExactName.find(hostName); found != listing->byExactName.end()) {
                const Name& name = listing->names[found->second];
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

void forgetCache() {
    cache.clear();
    useCounter = 0;
}

} // namespace DosNames
