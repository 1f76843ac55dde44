/*
 * Keeps a text record, one journal per directory, of the files a run commits, with their
 * identities, content hashes and backups. A place is derived from the directory first, and the
 * lock taken on it is what keeps other runs off the journal, since the writing, reading and
 * removing code checks no lock itself. The writer gathers entries in memory and puts them on disk
 * when flushed, which has to succeed before the renames of that batch. A later read accepts the
 * text whole or not at all, and spending the journal removes it.
 */
#include "durable/Journal.h"

#include "durable/ContentHash.h"
#include "host/RunError.h"
#include "host/UserConfig.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Journal {

namespace {

constexpr std::string_view firstLine = "scrivora journal 1";

// Padded to sixteen digits, so 255 becomes 00000000000000ff; parse refuses a hash word of any
// other length.
std::string hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// A path as one word of a line: the bytes that would end the word or the line, and the
// escape itself, as %XX.
std::string escaped(std::string_view path) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string word;
    for (const char c : path) {
        // Without the cast, a byte from 0x80 up could be negative where char is signed and would
        // be escaped as if it were a control character. The path "a b%" becomes "a%20b%25".
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f || byte == '%') {
            word += '%';
            word += digits[byte >> 4];
            word += digits[byte & 0xf];
        } else {
            word += c;
        }
    }
    return word;
}

// Takes back what escaped wrote, with lowercase hex digits only. On false, path holds just the
// part decoded so far.
bool unescaped(std::string_view word, std::string& path) {
    path.clear();
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (word[k] != '%') {
            path += word[k];
            continue;
        }
        // Both digits must lie inside the word: for "%4", k + 2 is 2 and so is the size, and the
        // word is refused.
        if (k + 2 >= word.size()) {
            return false;
        }
        unsigned value = 0;
        for (std::size_t d = k + 1; d <= k + 2; ++d) {
            const char c = word[d];
            // A character that is no hex digit counts as 256, which lifts the value past 255 in
            // either position: "%g1" gives 256 * 16 + 1 = 4097.
            value = value * 16 + (c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                                  : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                                                         : 256u);
        }
        if (value > 255) {
            return false;
        }
        path += static_cast<char>(value);
        k += 2;
    }
    return true;
}

// Writes all of text at the descriptor's position: 0 or the errno.
int writeAll(int descriptor, std::string_view text) {
    while (!text.empty()) {
        const ssize_t count = ::write(descriptor, text.data(), text.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    return 0;
}

// Flushes the directory holding path, so that a rename or removal there is on disk.
int flushDirectoryOf(const std::string& path) {
    // The slash is kept, so "/journal" gives "/" and not an empty name. A path without a slash
    // gives an empty one, since npos + 1 is 0, and the current directory is opened instead.
    const std::string directory = path.substr(0, path.find_last_of('/') + 1);
    const int descriptor =
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return errno;
    }
    // The errno is saved before close, which may change it.
    const int error = ::fsync(descriptor) == 0 ? 0 : errno;
    ::close(descriptor);
    return error;
}

} // namespace

Place placeFor(const std::string& directory, const std::string& state) {
    // Named by a hash of the directory, which the journal records in full as well.
    const std::string stem = state + "/journal-" + hex(ContentHash::of(directory));
    // The lock is a file of its own because the first flush renames a new file over the journal: a
    // lock on the journal itself would stay with the replaced file.
    return {directory, stem, stem + ".lock"};
}

std::optional<Place> placeHere() {
    const std::string state = UserConfig::stateDirectory();
    char here[PATH_MAX];
    if (state.empty() || ::getcwd(here, sizeof here) == nullptr) {
        return std::nullopt;
    }
    return placeFor(here, state);
}

// An empty result means that another open descriptor holds the lock; every other failure is
// raised.
std::optional<Lock> Lock::take(const Place& place) {
    if (const int error = UserConfig::makeParentDirectories(place.lock); error != 0) {
        RunError::raiseFromErrno(error, place.lock);
    }
    const int descriptor =
        ::open(place.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        RunError::raiseFromErrno(errno, place.lock);
    }
    Descriptor held(descriptor);
    while (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::nullopt;
        }
        if (errno != EINTR) {
            RunError::raiseFromErrno(errno, place.lock);
        }
    }
    return Lock(std::move(held));
}

Writer::Writer(Place place, bool backups) : place(std::move(place)), backups(backups) {}

// Makes the next flush write at least the header, replacing the last run's journal, even with no
// entry to record. parse refuses file lines under "backups no", so a run without backups can only
// note its commits this way.
void Writer::noteCommit() {
    committing = true;
}

void Writer::add(Entry entry) {
    committing = true;
    unwritten.push_back(std::move(entry));
}

// Returns 0 or an errno, with name set to the journal once there is something to write. Entries
// leave the unwritten list only on success.
int Writer::flush(std::string& name, const std::set<dev_t>& flushedNext) {
    if (!committing) {
        return 0;
    }
    std::string text;
    // No open file means that this run's journal is not in place yet, so the text must begin with
    // the header. Later flushes append lines alone, and one without new entries ends at the empty
    // text below.
    if (!file.valid()) {
        text = header(place.directory, backups);
    }
    for (const Entry& entry : unwritten) {
        text += line(entry);
    }
    if (text.empty()) {
        return 0;
    }
    name = place.journal;
    if (file.valid()) {
        // Appended to the run's own journal, which no other run touches while it holds the lock.
        if (const int error = writeAll(file.get(), text); error != 0) {
            return error;
        }
        // For a journal on a device in flushedNext, getting the appended lines to disk is left to
        // the caller. The first flush below syncs whatever the set holds.
        if (flushedNext.count(device) == 0 && ::fdatasync(file.get()) != 0) {
            return errno;
        }
        unwritten.clear();
        return 0;
    }
    // The first flush replaces the last run's journal in one piece: written beside it under a
    // name only the lock's holder uses, flushed, renamed over it.
    if (const int error = UserConfig::makeParentDirectories(place.journal); error != 0) {
        return error;
    }
    const std::string fresh = place.journal + ".new";
    // Truncating clears what a killed run may have left under this name.
    Descriptor made(
        ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!made.valid()) {
        return errno;
    }
    if (const int error = writeAll(made.get(), text); error != 0) {
        return error;
    }
    // The content must be on disk before the rename, or a crash could leave the journal's name on
    // an empty or partial file.
    if (::fdatasync(made.get()) != 0) {
        return errno;
    }
    if (::rename(fresh.c_str(), place.journal.c_str()) != 0) {
        return errno;
    }
    if (const int error = flushDirectoryOf(place.journal); error != 0) {
        return error;
    }
    struct stat status {};
    if (::fstat(made.get(), &status) != 0) {
        return errno;
    }
    device = status.st_dev;
    // The descriptor still reaches the file after its rename and stands at its end, so later
    // flushes append through it. Being set only here, it stays invalid after an earlier failure,
    // and the next flush starts again from the header.
    file = std::move(made);
    unwritten.clear();
    return 0;
}

std::string header(const std::string& directory, bool backups) {
    return std::string(firstLine) + "\ndirectory " + escaped(directory) + "\nbackups " +
           (backups ? "yes" : "no") + "\n";
}

// Writes ten words in the order parse reads them by index, so the two must change together. An
// empty backup path leaves two blanks in a row, which wordsOf still counts as a word.
std::string line(const Entry& entry) {
    const auto number = [](auto value) { return std::to_string(value); };
    return "file " + escaped(entry.path) + ' ' + number(entry.file.device) + ' ' +
           number(entry.file.inode) + ' ' + hex(entry.newHash) + ' ' + hex(entry.oldHash) + ' ' +
           escaped(entry.backupPath) + ' ' + number(entry.backup.device) + ' ' +
           number(entry.backup.inode) + ' ' + (entry.backupExisted ? "1" : "0") + '\n';
}

namespace {

// The words of a line, split at blanks.
std::vector<std::string_view> wordsOf(std::string_view line) {
    // The views point into the caller's text and are good only while it lives. "a  b" gives three
    // words, the middle one empty, while a blank at the very end adds none.
    std::vector<std::string_view> words;
    while (!line.empty()) {
        const std::size_t blank = line.find(' ');
        words.push_back(line.substr(0, blank));
        line = blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
    }
    return words;
}

// A whole word as an unsigned number in base; false for anything else.
bool numberOf(std::string_view word, int base, std::uint64_t& value) {
    // Twenty digits is the length of the largest 64-bit number in decimal, 18446744073709551615.
    if (word.empty() || word.size() > 20) {
        return false;
    }
    value = 0;
    for (const char c : word) {
        // A character that is no digit takes the value of base itself and is refused below, as is
        // "a" in base 10.
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : base;
        if (digit >= base) {
            return false;
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    return true;
}

} // namespace

// One malformed whole line makes the result false, and contents may then be partly filled; read
// empties it in that case.
bool parse(const std::string& text, Contents& contents) {
    contents = Contents{};
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    // Only whole lines count: a line a killed run was appending when it ended has no end,
    // and nothing of its batch was renamed.
    for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    if (lines.size() < 3 || lines[0] != firstLine || !lines[1].starts_with("directory ") ||
        !unescaped(lines[1].substr(10), contents.directory) ||
        (lines[2] != "backups yes" && lines[2] != "backups no")) {
        return false;
    }
    const bool backups = lines[2] == "backups yes";
    contents.kind = backups ? Contents::Kind::withBackups : Contents::Kind::withoutBackups;
    for (std::size_t k = 3; k < lines.size(); ++k) {
        const std::vector<std::string_view> words = wordsOf(lines[k]);
        std::uint64_t device = 0, inode = 0, backupDevice = 0, backupInode = 0, existed = 0;
        Entry entry;
        // The word count is tested before any word is indexed, and the chain stops at the first
        // failure, so a short line is never read past its end.
        if (!backups || words.size() != 10 || words[0] != "file" || words[4].size() != 16 ||
            words[5].size() != 16 || !unescaped(words[1], entry.path) ||
            !numberOf(words[2], 10, device) || !numberOf(words[3], 10, inode) ||
            !numberOf(words[4], 16, entry.newHash) || !numberOf(words[5], 16, entry.oldHash) ||
            !unescaped(words[6], entry.backupPath) || !numberOf(words[7], 10, backupDevice) ||
            !numberOf(words[8], 10, backupInode) || !numberOf(words[9], 10, existed) ||
            existed > 1) {
            return false;
        }
        entry.file = {static_cast<dev_t>(device), static_cast<ino_t>(inode)};
        entry.backup = {static_cast<dev_t>(backupDevice), static_cast<ino_t>(backupInode)};
        entry.backupExisted = existed == 1;
        contents.entries.push_back(std::move(entry));
    }
    return true;
}

// A missing journal is no error: the result is 0 with contents as default-made. Text that does not
// parse gives EINVAL.
int read(const Place& place, Contents& contents) {
    contents = Contents{};
    const int descriptor = ::open(place.journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) {
        return errno == ENOENT ? 0 : errno;
    }
    Descriptor held(descriptor);
    std::string text;
    char chunk[65536];
    for (;;) {
        const ssize_t count = ::read(held.get(), chunk, sizeof chunk);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (count == 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(count));
    }
    // Two directories with the same hash share a journal name; comparing the recorded path keeps
    // one from taking the other's entries.
    if (!parse(text, contents) || contents.directory != place.directory) {
        contents = Contents{};
        return EINVAL;
    }
    return 0;
}

// A journal already gone counts as success. After a removal the directory is flushed, so that a
// crash does not bring the journal back.
int spend(const Place& place) {
    if (::unlink(place.journal.c_str()) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    return flushDirectoryOf(place.journal);
}

} // namespace Journal
