/*
 * Makes a randomly named directory, resolves the names it is given against that root and removes
 * the tree at the end. When the directory is entered, the process's current directory changes with
 * it, so the constructor notes the old one first and the destructor goes back there before
 * removing anything. The file helpers report trouble as a test failure and go on, while a
 * directory that cannot be created throws.
 */
#include "TempDirectory.h"

#include "support/HostFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

// Picks an unused name with a random part, so parallel test programs never share one.
TempDirectory::TempDirectory(Entry entry) {
    if (entry == Entry::enter) {
        previous = fs::current_path().string();
    }
    std::random_device seed;
    std::mt19937_64 random(seed());
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            base / ("scrivora-test-" + std::to_string(random() % 1000000000000ULL));
        std::error_code error;
        // False both for a name already taken and for an error, so either leads to another try and
        // a directory that was there before is not adopted.
        if (fs::create_directory(candidate, error)) {
            // Links in the temporary path are resolved, so root agrees with what the system
            // reports as the current directory.
            root = fs::canonical(candidate).string();
            if (entry == Entry::enter) {
                fs::current_path(root);
            }
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDirectory::~TempDirectory() {
    while (!unwritable.empty()) {
        makeWritable(unwritable.back());
    }
    std::error_code error;
    if (!previous.empty()) {
        // The overload with an error code is used here and below because an exception must not
        // leave a destructor.
        fs::current_path(previous, error);
    }
    // A test may leave files without write permission behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Removing an entry needs rights on its parent, so only directories are changed, each
        // before the iterator descends into it. A link is left out, since permissions would follow
        // it to its target.
        if (it->is_directory(error) && !it->is_symlink(error)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
    }
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(root, error);
}

std::string TempDirectory::pathOf(std::string_view name) const {
    // name must be relative: operator/ drops root when its right side is absolute.
    return (fs::path(root) / fs::path(std::string(name))).string();
}

void TempDirectory::write(std::string_view name, std::string_view bytes) const {
    const fs::path target = pathOf(name);
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path());
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails late still shows in the check below.
    out.close();
    if (!out) {
        ADD_FAILURE() << "cannot write " << target;
    }
}

std::string TempDirectory::read(std::string_view name) const {
    std::ifstream in(pathOf(name), std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << pathOf(name);
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDirectory::exists(std::string_view name) const {
    std::error_code error;
    // The link itself is looked at, not its target; none is the type given when the status cannot
    // be read.
    const fs::file_type type = fs::symlink_status(pathOf(name), error).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

void TempDirectory::makeDirectory(std::string_view name) const {
    fs::create_directories(pathOf(name));
}

bool TempDirectory::makeUnwritable(std::string_view name) {
    const std::string path = pathOf(name);
    const auto writeBits =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    if (::geteuid() != 0) {
        std::error_code error;
        fs::permissions(path, writeBits, fs::perm_options::remove, error);
        if (error) {
            return false;
        }
    } else if (!HostFiles::setImmutable(path, true)) {
        return false;
    }
    unwritable.emplace_back(name);
    return true;
}

void TempDirectory::makeWritable(std::string_view name) {
    const auto found = std::find(unwritable.begin(), unwritable.end(), std::string(name));
    if (found == unwritable.end()) {
        return;
    }
    unwritable.erase(found);
    const std::string path = pathOf(name);
    if (::geteuid() != 0) {
        std::error_code error;
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, error);
    } else {
        HostFiles::setImmutable(path, false);
    }
}
