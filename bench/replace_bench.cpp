// How fast a typed-replacement run rewrites a corpus of source files, with and without
// backups, and how fast single lines are rewritten.
//
//   replace_bench --generate DIR [FILES [KILOBYTES]]   writes the corpus (CR LF lines, the
//                                                      string oldName on about 1% of lines)
//   replace_bench --run DIR Y|N                        one whole run over DIR/*.C, timed
//   replace_bench [benchmark options]                  the benchmarks below; the run
//                                                      benchmarks need SCRIVORA_CORPUS=DIR
#include "files/Files.h"
#include "flow/SearchRun.h"
#include "host/Printer.h"
#include "job/SearchJob.h"
#include "replace/FileRewrite.h"
#include "replace/LineRewriter.h"
#include "support/TestConsole.h"
#include "text/HitList.h"
#include "text/LineMatcher.h"
#include "text/ReportWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char* searchString = "oldName";
constexpr const char* replacementString = "newName2";

// Source-like lines: indentation, identifiers, numbers, now and then the search string.
void generateCorpus(const std::filesystem::path& directory, int files, int kilobytes) {
    static const char* const words[] = {"value",  "count",  "index", "buffer", "length",
                                        "result", "offset", "total", "record", "status"};
    std::filesystem::create_directories(directory);
    std::mt19937 random(20240501);
    for (int f = 0; f < files; ++f) {
        char name[16];
        std::snprintf(name, sizeof name, "m%05d.c", f);
        std::string text;
        const std::size_t wanted = static_cast<std::size_t>(kilobytes) * 1024;
        while (text.size() < wanted) {
            std::string line(4 * (random() % 4), ' ');
            line += words[random() % 10];
            line += " = ";
            line += words[random() % 10];
            line += "[" + std::to_string(random() % 4096) + "] + ";
            line += random() % 100 == 0 ? searchString : words[random() % 10];
            line += "(" + std::to_string(random() % 100000) + ");  /* ";
            line += words[random() % 10];
            line += " */";
            text += line + "\r\n";
        }
        std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
}

// The job as the form returns it for a typed replacement over *.C, report to NUL.
SearchJob prepareJob(BackupRule keepBackups) {
    SearchJob searchJob;
    searchJob.fileSpec = "*.C";
    searchJob.extFilter = "C";
    searchJob.searchText = searchString;
    searchJob.exactCase = CaseRule::exact;
    searchJob.replacementLineCount = 1;
    searchJob.replacing = true;
    searchJob.replacement = Replacement{{replacementString}, false};
    searchJob.outputTarget = "NUL";
    searchJob.printerMode = false;
    searchJob.keepBackups = keepBackups;
    return searchJob;
}

// One whole run in directory, on the test console; returns its seconds.
double timedRun(const std::filesystem::path& directory, BackupRule keepBackups) {
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(directory);
    TestConsole keyboard;
    keyboard.setEmptyPollsAllowed(true);
    const SearchJob job = prepareJob(keepBackups);
    auto start = std::chrono::steady_clock::now();
    Printer::Job printJob;
    SearchRun::run(job, printJob, keyboard.console());
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    std::filesystem::current_path(previous);
    return seconds.count();
}

// Copies the corpus afresh (the run changes it), then times one run.
void replaceRun(benchmark::State& state, BackupRule keepBackups) {
    const char* corpus = std::getenv("SCRIVORA_CORPUS");
    if (corpus == nullptr) {
        state.SkipWithError("SCRIVORA_CORPUS is not set");
        return;
    }
    std::filesystem::path work = std::filesystem::path(corpus).parent_path() / "bench-run";
    for (auto _ : state) {
        std::filesystem::remove_all(work);
        std::filesystem::copy(corpus, work);
        state.SetIterationTime(timedRun(work, keepBackups));
    }
    std::filesystem::remove_all(work);
}

void BM_ReplaceRunNoBackups(benchmark::State& state) {
    replaceRun(state, BackupRule::none);
}
void BM_ReplaceRunBackups(benchmark::State& state) {
    replaceRun(state, BackupRule::keep);
}
BENCHMARK(BM_ReplaceRunNoBackups)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceRunBackups)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// One matching line with four occurrences, rewritten into a rewrite file on NUL.
void BM_TypedRewriteLine(benchmark::State& state) {
    const SearchJob job = prepareJob(BackupRule::none);
    const std::string line = "    x = oldName(a) + oldName(b) * oldName(c) - oldName(d);  // end";
    const LineMatcher::SearchString search = LineMatcher::prepare(job.searchText, job.exactCase);
    // The rewritten line goes nowhere: the rewrite itself is what is timed.
    struct Discard : LineRewriter::RewriteOutput {
        std::size_t bytes = 0;
        void writeLine(std::string_view lineText, std::string_view lineEnd) override {
            bytes += lineText.size() + lineEnd.size();
        }
    } discard;
    const LineRewriter::FileState file;
    std::vector<long long> occurrences;
    for (auto _ : state) {
        // The occurrences as the run finds them, then the rewrite.
        occurrences.clear();
        for (long long at = LineMatcher::findFrom(search, line, 1); at != 0;
             at = LineMatcher::findFrom(search, line,
                                        at + static_cast<long long>(search.compared.size()))) {
            occurrences.push_back(at);
        }
        LineRewriter::rewriteLine(job.replacement, search.compared.size(), file,
                                  Line{line, "\r\n", 1}, occurrences, discard);
    }
    benchmark::DoNotOptimize(discard.bytes);
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * line.size()));
}
BENCHMARK(BM_TypedRewriteLine);

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--generate") {
        int files = argc >= 4 ? std::atoi(argv[3]) : 2000;
        int kilobytes = argc >= 5 ? std::atoi(argv[4]) : 100;
        generateCorpus(argv[2], files, kilobytes);
        return 0;
    }
    if (argc >= 4 && std::string(argv[1]) == "--run") {
        std::printf("%.3f\n",
                    timedRun(argv[2], argv[3][0] == 'Y' ? BackupRule::keep : BackupRule::none));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
