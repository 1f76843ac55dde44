// Listing a large directory and then resolving each of its names once must cost time in
// proportion to the number of names: 100,000 names take about ten times as long as 10,000.
// Prints the time for each size and the ratio; the directories are made under $TMPDIR.
#include "platform/DosNames.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

// Makes a directory of count files: half of them long names that all need an alias on one
// base, half plain 8.3 names, in mixed case.
fs::path makeDirectory(int count) {
    std::random_device seed;
    const fs::path path = fs::temp_directory_path() / ("scrivora-bench-" + std::to_string(seed()));
    fs::create_directory(path);
    char name[64];
    for (int index = 0; index < count; ++index) {
        if (index % 2 == 0) {
            std::snprintf(name, sizeof name, "Report File %06d.text", index);
        } else {
            std::snprintf(name, sizeof name, "f%07d.Dat", index);
        }
        std::ofstream(path / name).put('x');
    }
    return path;
}

// One run from a cold cache: the listing, then a resolve of every listed name.
double listAndResolve(const fs::path& directory) {
    DosNames::forgetCache();
    const auto start = std::chrono::steady_clock::now();
    const auto entries = DosNames::list(directory.string());
    std::string prefix = "C:" + directory.string() + "\\";
    std::replace(prefix.begin(), prefix.end(), '/', '\\');
    std::size_t found = 0;
    for (const DosNames::Entry& entry : entries) {
        const std::string dosName =
            entry.dosExtension.empty() ? entry.dosBase : entry.dosBase + "." + entry.dosExtension;
        const DosNames::Resolved resolved = DosNames::resolve(prefix + dosName);
        found += resolved.exists ? 1 : 0;
        benchmark::DoNotOptimize(resolved.hostPath.data());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (found != entries.size()) {
        std::fprintf(stderr, "listing_bench: %zu of %zu names did not resolve\n",
                     entries.size() - found, entries.size());
        std::exit(1);
    }
    return seconds;
}

// The best of a few runs, so that a busy moment of the machine does not count.
double bestOf(const fs::path& directory, int runs) {
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        best = std::min(best, listAndResolve(directory));
    }
    return best;
}

} // namespace

int main() {
    const fs::path small = makeDirectory(10'000);
    const fs::path large = makeDirectory(100'000);
    const double smallSeconds = bestOf(small, 5);
    const double largeSeconds = bestOf(large, 3);
    std::printf("list and resolve  10,000 names: %8.1f ms\n", smallSeconds * 1000);
    std::printf("list and resolve 100,000 names: %8.1f ms\n", largeSeconds * 1000);
    std::printf("ratio: %.1f (linear would be 10)\n", largeSeconds / smallSeconds);
    fs::remove_all(small);
    fs::remove_all(large);
    return 0;
}
