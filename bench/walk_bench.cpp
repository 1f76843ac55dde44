// The tree walk's own cost, to set against a whole search: a git work tree of files in
// 10 x 10 x 10 directories with a .gitignore at the top and in each first-level directory,
// walked for "**/*.c" with git's rules deciding each name, with the program's readers reading
// directories ahead (walkTree) and on one thread (walkTreeOneThread). Prints the time per name
// listed.
// The trees are made under $TMPDIR, or SCRIVORA_WALK_TREE names one made already (as
// bench/whole_run.py makes it, of 50 files a leaf), which is walked and kept.
#include "walk/TreeWalk.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int directories = 1000;

// A work tree of filesPerDirectory files in each of the 1,000 leaf directories; one in ten
// is a .o file the top .gitignore ignores, and one leaf in ten is a "tmp" one ignored below.
fs::path makeTree(int filesPerDirectory) {
    std::random_device seed;
    const fs::path top = fs::temp_directory_path() / ("scrivora-walk-" + std::to_string(seed()));
    fs::create_directories(top);
    if (std::system(("git init -q '" + top.string() + "'").c_str()) != 0) {
        std::fprintf(stderr, "walk_bench: git init failed\n");
        std::exit(1);
    }
    std::ofstream(top / ".gitignore") << "*.o\nbuild/\n!keep.o\n";
    char name[64];
    for (int leaf = 0; leaf < directories; ++leaf) {
        const fs::path first = top / ("d" + std::to_string(leaf / 100));
        const fs::path directory = first / ("e" + std::to_string(leaf / 10 % 10)) /
                                   ((leaf % 10 == 9 ? "tmp" : "f") + std::to_string(leaf % 10));
        fs::create_directories(directory);
        if (leaf % 100 == 0) {
            std::ofstream(first / ".gitignore") << "tmp*/\n*.log\n";
        }
        for (int file = 0; file < filesPerDirectory; ++file) {
            std::snprintf(name, sizeof name, "source_file_%03d.%s", file,
                          file % 10 == 0 ? "o" : "c");
            std::ofstream(directory / name).put('x');
        }
    }
    return top;
}

void walkWith(benchmark::State& state, int readers) {
    const int filesPerDirectory = static_cast<int>(state.range(0));
    const char* given = std::getenv("SCRIVORA_WALK_TREE");
    const fs::path top = given != nullptr ? fs::path(given) : makeTree(filesPerDirectory);
    const auto tree = TreeSpec::treeOf("**/*.c");
    std::size_t yielded = 0;
    for (auto _ : state) {
        auto started = TreeWalk::Walk::start(top.string(), top.string(), *tree, readers);
        auto& walk = std::get<TreeWalk::Walk>(started);
        yielded = 0;
        while (const auto entry = walk.next()) {
            benchmark::DoNotOptimize(entry->hostName.data());
            ++yielded;
        }
    }
    const auto names = static_cast<double>(directories) * filesPerDirectory;
    state.counters["files_given"] = static_cast<double>(yielded);
    state.counters["us_per_name"] = benchmark::Counter(
        names * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["readers"] = readers;
    if (given == nullptr) {
        fs::remove_all(top);
    }
}

void walkTree(benchmark::State& state) {
    walkWith(state, ReadAhead::defaultReaders());
}

void walkTreeOneThread(benchmark::State& state) {
    walkWith(state, 0);
}

} // namespace

BENCHMARK(walkTree)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(walkTreeOneThread)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
