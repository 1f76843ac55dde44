// A private scratch directory for one fuzz target process: made on first use, the current
// directory while an input runs (the system opens names relative to it), removed at exit.
// Beside it a home directory of its own (HOME, with XDG_CONFIG_HOME unset), so that the
// settings the system keeps in the user's configuration directory never reach the real one.
// The directory the fuzzer was started in is current again between inputs, so that the
// corpus paths it was given keep working.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace FuzzScratch {

inline std::filesystem::path& directoryPath() {
    static std::filesystem::path path;
    return path;
}

// The process's home directory, beside the scratch directory.
inline std::filesystem::path homePath() {
    return directoryPath().string() + "-home";
}

inline void removeAtExit() {
    std::error_code ignored;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
    std::filesystem::remove_all(directoryPath(), ignored);
    std::filesystem::remove_all(homePath(), ignored);
}

// Makes the directory (unique per process, as libFuzzer may run several) and enters it for
// as long as the object lives.
class Inside {
  public:
    explicit Inside(std::string_view targetName) : previous(std::filesystem::current_path()) {
        std::filesystem::path& path = directoryPath();
        if (path.empty()) {
            // The first free name of a numbered series, not a random one: the paths the code
            // walks then take the same branches on every run, and a fixed seed gives the same
            // inputs. Processes of one target (libFuzzer's fork mode) take the next numbers.
            std::string name;
            for (int number = 1;; ++number) {
                name = (std::filesystem::temp_directory_path() /
                        ("scrivora-" + std::string(targetName) + "-" + std::to_string(number)))
                           .string();
                if (::mkdir(name.c_str(), 0700) == 0) {
                    break;
                }
                if (errno != EEXIST) {
                    std::perror("mkdir");
                    std::abort();
                }
            }
            path = name;
            std::filesystem::create_directories(homePath());
            ::setenv("HOME", homePath().c_str(), 1);
            ::unsetenv("XDG_CONFIG_HOME");
            std::atexit(removeAtExit);
        }
        std::filesystem::current_path(path);
    }
    ~Inside() { std::filesystem::current_path(previous); }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    const std::filesystem::path& path() const { return directoryPath(); }

  private:
    std::filesystem::path previous;
};

// Removes everything inside the directory and the home directory, keeping both.
inline void empty() {
    for (const auto& directory : {directoryPath(), homePath()}) {
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            std::filesystem::remove_all(entry.path());
        }
    }
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Stops the fuzzer with a message that names what was broken; libFuzzer saves the input.
[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "\nBROKEN RULE: %s\n", what.c_str());
    std::abort();
}

} // namespace FuzzScratch
