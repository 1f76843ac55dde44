// Listing a large directory and matching each of its names against a pattern must cost time
// in proportion to the number of names: 100,000 names take about ten times as long as
// 10,000. Prints the time for each size and the ratio; the directories are made under $TMPDIR.
#include "flow/FileList.h"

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

// Makes a directory of count files: half of them long names with blanks and several dots,
// half short ones, in mixed case.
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

// One listing of the directory with every name matched against "*.*" and "*.dat".
double listAndResolve(const fs::path& directory) {
    const auto start = std::chrono::steady_clock::now();
    const auto every = FileList::listFiles(directory.string() + "/*.*");
    const auto some = FileList::listFiles(directory.string() + "/*.dat");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(every.data());
    if (every.size() != some.size() * 2) {
        std::fprintf(stderr, "listing_bench: %zu names listed, %zu of them .dat\n", every.size(),
                     some.size());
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
    std::printf("list and match  10,000 names: %8.1f ms\n", smallSeconds * 1000);
    std::printf("list and match 100,000 names: %8.1f ms\n", largeSeconds * 1000);
    std::printf("ratio: %.1f (linear would be 10)\n", largeSeconds / smallSeconds);
    fs::remove_all(small);
    fs::remove_all(large);
    return 0;
}
