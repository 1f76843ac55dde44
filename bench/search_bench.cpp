// How fast a search-only run goes over a corpus of source files, how much memory it holds,
// and how the report's reopening for every report line grows with the number of hits.
//
//   search_bench --generate DIR FILES MEGABYTES   writes the corpus: CR LF source-like lines,
//                                                 the string recordCount (in some lines in
//                                                 other cases) on about 1% of the lines
//   search_bench --run DIR Y|N [TARGET]           one whole run over DIR/*.C, by the case
//                                                 rule given, the report to TARGET (a file
//                                                 in DIR by default); prints seconds, the
//                                                 number of lines reported (0 unless the
//                                                 report is that file) and the peak
//                                                 resident size in kilobytes
//   search_bench [benchmark options]              the benchmarks below; the run benchmarks
//                                                 need SCRIVORA_CORPUS=DIR
#include "files/Files.h"
#include "flow/SearchRun.h"
#include "host/Printer.h"
#include "job/SearchJob.h"
#include "support/TestConsole.h"
#include "text/HitList.h"
#include "text/LineMatcher.h"
#include "text/LineReader.h"
#include "text/ReportWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr const char* searchString = "recordCount";
constexpr const char* reportName = "SEARCH.XRF";

// Source-like lines: indentation, keywords, identifiers (some close to the search string),
// numbers, strings and comments; the search string on about 1 line in 100, one time in
// five in another case. Lines end with CR LF, or with LF alone for an LF copy of the same
// text.
void generateCorpus(const fs::path& directory, int files, int megabytes,
                    const char* lineEnd = "\r\n") {
    static const char* const words[] = {
        "record", "count", "Count",  "recordLength", "index",   "buffer",    "length", "result",
        "offset", "total", "status", "records",      "recount", "cordCount", "value",  "next"};
    static const char* const keywords[] = {"if",  "while", "for",    "return",
                                           "int", "const", "static", "else"};
    static const char* const otherCases[] = {"RECORDCOUNT", "recordcount", "RecordCount",
                                             "recordCOUNT"};
    fs::create_directories(directory);
    std::mt19937 random(20240611);
    const std::size_t perFile =
        static_cast<std::size_t>(megabytes) * 1024 * 1024 / static_cast<std::size_t>(files);
    for (int f = 0; f < files; ++f) {
        char name[16];
        std::snprintf(name, sizeof name, "s%05d.c", f);
        std::string text;
        text.reserve(perFile + 200);
        // Measured as CR LF text, so that the LF copy holds the same lines.
        std::size_t crLfSize = 0;
        while (crLfSize < perFile) {
            std::string line(4 * (random() % 5), ' ');
            switch (random() % 6) {
            case 0:
                line += "/* ";
                line += words[random() % 16];
                line += " of the ";
                line += words[random() % 16];
                line += " */";
                break;
            case 1:
                line += keywords[random() % 8];
                line += " (";
                line += words[random() % 16];
                line += " < " + std::to_string(random() % 1000) + ") {";
                break;
            case 2:
                line += "}";
                break;
            default:
                line += words[random() % 16];
                line += " = ";
                line += words[random() % 16];
                line += "[" + std::to_string(random() % 4096) + "] + ";
                line += words[random() % 16];
                line += "(\"" + std::to_string(random() % 100000) + "\");";
                break;
            }
            if (random() % 100 == 0) {
                line += random() % 5 == 0 ? otherCases[random() % 4] : searchString;
                line += "++;";
            }
            text += line + lineEnd;
            crLfSize += line.size() + 2;
        }
        std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
}

// Where the report goes.
std::string reportTarget = reportName;

// The job as the form returns it for a search of *.C, the report to a file.
SearchJob prepareJob(CaseRule exactCase) {
    SearchJob searchJob;
    searchJob.fileSpec = "*.C";
    searchJob.extFilter = "C";
    searchJob.searchText = searchString;
    searchJob.exactCase = exactCase;
    searchJob.outputTarget = reportTarget;
    searchJob.printerMode = false;
    return searchJob;
}

// The number of line numbers in the report file (every field after the name column).
long long reportedLines(const fs::path& report) {
    std::ifstream in(report, std::ios::binary);
    std::string line;
    long long count = 0;
    int headerLeft = 6;
    while (std::getline(in, line)) {
        if (headerLeft > 0) {
            --headerLeft;
            continue;
        }
        std::istringstream fields(
            line.substr(std::min<std::size_t>(line.size(), HitList::nameColumnWidth)));
        std::string field;
        while (fields >> field) {
            ++count;
        }
    }
    return count;
}

// The peak resident set of this process in kilobytes (what getrusage calls maxrss).
long long peakResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmHWM:") {
            long long kilobytes = 0;
            status >> kilobytes;
            return kilobytes;
        }
    }
    return -1;
}

// One whole run in directory, on the test console; returns its seconds.
double timedRun(const fs::path& directory, CaseRule exactCase) {
    fs::path previous = fs::current_path();
    fs::current_path(directory);
    TestConsole keyboard;
    keyboard.setEmptyPollsAllowed(true);
    const SearchJob job = prepareJob(exactCase);
    auto start = std::chrono::steady_clock::now();
    Printer::Job printJob;
    SearchRun::run(job, printJob, keyboard.console());
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    fs::current_path(previous);
    return seconds.count();
}

// The corpus of SCRIVORA_CORPUS, or with lineFeeds its LF copy beside it (the same name
// followed by "-lf").
void searchRun(benchmark::State& state, CaseRule exactCase, bool lineFeeds = false) {
    const char* given = std::getenv("SCRIVORA_CORPUS");
    if (given == nullptr) {
        state.SkipWithError("SCRIVORA_CORPUS is not set");
        return;
    }
    const std::string corpus = std::string(given) + (lineFeeds ? "-lf" : "");
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() == ".c") {
            bytes += entry.file_size();
        }
    }
    for (auto _ : state) {
        state.SetIterationTime(timedRun(corpus, exactCase));
    }
    state.counters["lines"] = static_cast<double>(reportedLines(fs::path(corpus) / reportName));
    state.counters["peakKB"] = static_cast<double>(peakResidentKilobytes());
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) *
                            static_cast<long long>(bytes));
    fs::remove(fs::path(corpus) / reportName);
}

void BM_SearchRunExactCase(benchmark::State& state) {
    searchRun(state, CaseRule::exact);
}
void BM_SearchRunAnyCase(benchmark::State& state) {
    searchRun(state, CaseRule::ignored);
}
void BM_SearchRunExactCaseLF(benchmark::State& state) {
    searchRun(state, CaseRule::exact, true);
}
void BM_SearchRunAnyCaseLF(benchmark::State& state) {
    searchRun(state, CaseRule::ignored, true);
}
BENCHMARK(BM_SearchRunExactCase)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRunAnyCase)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRunExactCaseLF)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRunAnyCaseLF)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A file of N lines with the string on every line: N / 9 report lines, each added by
// reopening the report for appending. Linear in N is what must come out.
void BM_ReportOfAHitOnEveryLine(benchmark::State& state) {
    const fs::path directory = fs::temp_directory_path() / "scrivora-report-bench";
    fs::create_directories(directory);
    const long long lines = state.range(0);
    {
        std::ofstream out(directory / "every.c", std::ios::binary | std::ios::trunc);
        for (long long k = 0; k < lines; ++k) {
            out << "    total = recordCount + " << k << ";\r\n";
        }
    }
    for (auto _ : state) {
        state.SetIterationTime(timedRun(directory, CaseRule::exact));
    }
    state.counters["reported"] = static_cast<double>(reportedLines(directory / reportName));
    state.SetComplexityN(lines);
    fs::remove_all(directory);
}
BENCHMARK(BM_ReportOfAHitOnEveryLine)
    ->RangeMultiplier(2)
    ->Range(12500, 200000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The reader alone, every line handed on, over one file of source text in the cache.
void BM_ReadEveryLine(benchmark::State& state) {
    const fs::path directory = fs::temp_directory_path() / "scrivora-reader-bench";
    generateCorpus(directory, 1, 64);
    fs::path previous = fs::current_path();
    fs::current_path(directory);
    static long long lineCount = 0;
    LineReader::Reader reader;
    for (auto _ : state) {
        lineCount = 0;
        reader.readFile("S00000.C", [](const LineReader::Line&) {
            ++lineCount;
            return Next::proceed;
        });
    }
    state.counters["lines"] = static_cast<double>(lineCount);
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) *
                            static_cast<long long>(fs::file_size("s00000.c")));
    fs::current_path(previous);
    fs::remove_all(directory);
}
BENCHMARK(BM_ReadEveryLine)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "--generate") {
        // The corpus and its LF copy beside it.
        generateCorpus(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
        generateCorpus(std::string(argv[2]) + "-lf", std::atoi(argv[3]), std::atoi(argv[4]), "\n");
        return 0;
    }
    if (argc >= 4 && std::string(argv[1]) == "--run") {
        if (argc >= 5) {
            reportTarget = argv[4];
        }
        const double seconds =
            timedRun(argv[2], argv[3][0] == 'Y' ? CaseRule::exact : CaseRule::ignored);
        const fs::path report = fs::path(argv[2]) / reportName;
        std::printf("%.3f %lld %lld\n", seconds, reportedLines(report), peakResidentKilobytes());
        fs::remove(report);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
