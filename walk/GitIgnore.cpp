/*
 * Finds the git work tree a directory lies in and gathers the ignore patterns that apply from
 * outside and above it, then answers whether a path is ignored. Rules::find resolves the
 * directory, climbs to the nearest .git, opens that repository with libgit2 to learn where the
 * exclude files are, and parses the .gitignore files from the top down. Rules::ignored asks those
 * pattern files in order of precedence until one decides. A file that does not exist counts as one
 * without patterns, while other failures to read end find with a Refusal naming the path and the
 * reason.
 */
#include "walk/GitIgnore.h"

#include <git2.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace GitIgnore {
namespace {

// libgit2 is started for the look at one repository and shut down after it.
struct Library {
    Library() { git_libgit2_init(); }
    ~Library() { git_libgit2_shutdown(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

struct RepositoryCloser {
    void operator()(git_repository* repository) const { git_repository_free(repository); }
};
struct ConfigCloser {
    void operator()(git_config* config) const { git_config_free(config); }
};

// Copies the message into a string of its own, so the reason outlives the library's shutdown when
// find returns.
std::string libraryReason() {
    const git_error* error = git_error_last();
    return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

Refusal hostRefusal(std::string path, int errorNumber) {
    return Refusal{std::move(path), errorNumber, std::strerror(errorNumber)};
}

// Needs an absolute path: "/a/b" gives "/a", and "/a" gives "/" rather than an empty string.
std::string parentOf(const std::string& directory) {
    const std::size_t slash = directory.rfind('/');
    return slash == 0 ? "/" : directory.substr(0, slash);
}

// directory must not be empty; the root keeps its single slash, so "/" and ".git" give "/.git".
std::string joined(const std::string& directory, std::string_view name) {
    std::string path = directory;
    if (path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

// The nearest directory at or above directory (absolute, without links) that holds a .git
// of any kind; nullopt when none does.
std::variant<std::optional<std::string>, Refusal> workTreeAbove(std::string directory) {
    for (;;) {
        const std::string probe = joined(directory, ".git");
        struct stat status {};
        // lstat looks at the entry itself, so a .git that is a file or a link also marks the top
        // of a work tree.
        if (::lstat(probe.c_str(), &status) == 0) {
            // An unreadable .git directory is refused here; climbing on could settle on an outer
            // repository with other rules.
            if (S_ISDIR(status.st_mode) && ::access(probe.c_str(), R_OK | X_OK) != 0) {
                return hostRefusal(probe, errno);
            }
            return std::optional<std::string>(directory);
        }
        // Only a definite absence lets the climb go on; after another error, such as a denied
        // search, a .git might still be there.
        if (errno != ENOENT && errno != ENOTDIR) {
            return hostRefusal(probe, errno);
        }
        // The root is its own parent, so without this test the loop would not end.
        if (directory == "/") {
            return std::optional<std::string>();
        }
        directory = parentOf(directory);
    }
}

// The patterns of the ignore file at hostPath (none when it does not exist).
std::variant<IgnorePattern::PatternFile, Refusal> patternsOf(const std::string& hostPath,
                                                             std::string base) {
    FileText read = readIgnoreFile(hostPath);
    if (read.errorNumber == ENOENT || read.errorNumber == ENOTDIR) {
        return IgnorePattern::PatternFile{std::move(base), {}};
    }
    if (read.errorNumber != 0) {
        return hostRefusal(hostPath, read.errorNumber);
    }
    return IgnorePattern::parse(read.text, std::move(base));
}

// core.excludesFile as git's configuration sets it, else git's default place for it.
std::variant<std::string, Refusal> excludesFileOf(git_repository* repository,
                                                  const std::string& gitPath) {
    git_config* opened = nullptr;
    if (git_repository_config_snapshot(&opened, repository) != 0) {
        return Refusal{gitPath, 0, libraryReason()};
    }
    const std::unique_ptr<git_config, ConfigCloser> config(opened);
    git_buf path = GIT_BUF_INIT;
    const int found = git_config_get_path(&path, config.get(), "core.excludesFile");
    if (found == 0) {
        std::string value(path.ptr, path.size);
        git_buf_dispose(&path);
        return value;
    }
    git_buf_dispose(&path);
    // Only an unset value leads to the default place; a configuration that cannot be read is a
    // refusal.
    if (found != GIT_ENOTFOUND) {
        return Refusal{gitPath, 0, libraryReason()};
    }
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // An empty XDG_CONFIG_HOME counts as unset.
    if (configHome != nullptr && *configHome != '\0') {
        return std::string(configHome) + "/git/ignore";
    }
    const char* home = std::getenv("HOME");
    // Without HOME there is no default place, and find skips the empty path.
    return home != nullptr ? std::string(home) + "/.config/git/ignore" : std::string();
}

} // namespace

namespace {

// Takes over the descriptor and closes it. A negative one means the open just failed, so errno
// must be read before another call can change it.
FileText readOpened(int descriptor) {
    FileText read;
    if (descriptor < 0) {
        read.errorNumber = errno;
        return read;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            read.errorNumber = errno;
            // Text read before the failure is dropped, so half a file is not taken for the whole.
            read.text.clear();
            break;
        }
        if (got == 0) {
            break;
        }
        read.text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(descriptor);
    return read;
}

} // namespace

FileText readIgnoreFile(const std::string& hostPath) {
    return readOpened(::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC));
}

// Unlike readIgnoreFile, refuses a name that is itself a symbolic link: O_NOFOLLOW makes the open
// fail, and the error number comes back in the result.
FileText readIgnoreFileAt(int directory, const std::string& name) {
    return readOpened(::openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
}

std::variant<Rules, Refusal> Rules::find(const std::string& hostDirectory) {
    char resolved[PATH_MAX];
    if (::realpath(hostDirectory.empty() ? "." : hostDirectory.c_str(), resolved) == nullptr) {
        return Rules{}; // the walk's own look at the directory names what is wrong with it
    }
    const std::string directory = resolved;
    auto above = workTreeAbove(directory);
    if (auto* refusal = std::get_if<Refusal>(&above)) {
        return std::move(*refusal);
    }
    const auto& top = std::get<std::optional<std::string>>(above);
    if (!top) {
        return Rules{};
    }
    const std::string gitPath = joined(*top, ".git");
    // Declared before the repository's owner, so it is destroyed after it: the repository is freed
    // while libgit2 is still running.
    const Library library;
    git_repository* opened = nullptr;
    // The top is already known, so NO_SEARCH keeps libgit2 from climbing to a different
    // repository.
    if (git_repository_open_ext(&opened, top->c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) !=
        0) {
        // libgit2 refuses another user's repository (safe.directory) with words that do not
        // always say so.
        struct stat status {};
        const bool foreign = ::stat(gitPath.c_str(), &status) == 0 && status.st_uid != ::geteuid();
        return Refusal{gitPath, 0, foreign ? "owned by another user" : libraryReason()};
    }
    const std::unique_ptr<git_repository, RepositoryCloser> repository(opened);

    Rules rules;
    rules.inWorkTree = true;
    auto excludes = excludesFileOf(repository.get(), gitPath);
    if (auto* refusal = std::get_if<Refusal>(&excludes)) {
        return std::move(*refusal);
    }
    // The common directory is shared by linked work trees; its path already ends in a slash.
    const std::string infoExclude =
        std::string(git_repository_commondir(repository.get())) + "info/exclude";
    // The order sets precedence: ignored asks outside from the front, so info/exclude outranks
    // core.excludesFile.
    for (const std::string& path : {infoExclude, std::get<std::string>(excludes)}) {
        if (path.empty()) {
            continue;
        }
        auto patterns = patternsOf(path, "");
        if (auto* refusal = std::get_if<Refusal>(&patterns)) {
            return std::move(*refusal);
        }
        rules.outside.push_back(std::move(std::get<IgnorePattern::PatternFile>(patterns)));
    }

    // The .gitignore files from the top of the work tree down to the directory's parent.
    if (directory != *top) {
        // With top "/w" and directory "/w/a/b", below becomes "a/b/"; a top of "/" already ends in
        // the slash to be skipped.
        rules.below = directory.substr(top->size() + (top->back() == '/' ? 0 : 1)) + "/";
    }
    // For below "a/b/", end takes 0 and 2, so the bases are "" and "a/"; at 4 the loop stops,
    // leaving the directory's own .gitignore unread. With the directory at the top, below is empty
    // and nothing is read here.
    for (std::size_t end = 0; end < rules.below.size(); end = rules.below.find('/', end) + 1) {
        std::string base = rules.below.substr(0, end);
        auto patterns = patternsOf(joined(*top, base + ".gitignore"), base);
        if (auto* refusal = std::get_if<Refusal>(&patterns)) {
            return std::move(*refusal);
        }
        rules.push(std::move(std::get<IgnorePattern::PatternFile>(patterns)));
    }
    return rules;
}

bool Rules::ignored(std::string_view path, bool isDirectory) const {
    if (!inWorkTree) {
        return false;
    }
    // The file pushed last is asked first, so a deeper .gitignore overrides those above it. Any
    // decision but none ends the search, including one that keeps the path.
    for (auto file = stack.rbegin(); file != stack.rend(); ++file) {
        const auto decision = IgnorePattern::decide(*file, path, isDirectory);
        if (decision != IgnorePattern::Decision::none) {
            return decision == IgnorePattern::Decision::ignored;
        }
    }
    for (const IgnorePattern::PatternFile& file : outside) {
        const auto decision = IgnorePattern::decide(file, path, isDirectory);
        if (decision != IgnorePattern::Decision::none) {
            return decision == IgnorePattern::Decision::ignored;
        }
    }
    return false;
}

} // namespace GitIgnore
