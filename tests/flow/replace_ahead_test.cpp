// A replacement with workers rewriting ahead leaves, shows and reports exactly what one
// without them does: every file's bytes afterwards (new texts, backups, no temporary), the
// status line at every poll, the report, the run-time error at the same file, and what the
// run says after it (linked outside). Esc and a failure in the middle are among the cases.
#include "flow/SearchRun.h"

#include "host/Console.h"
#include "host/Printer.h"
#include "host/RunError.h"
#include "job/SearchJob.h"
#include "support/PollConsole.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every name in the directory and its bytes (a directory as "<dir>").
std::map<std::string, std::string> filesIn(const fs::path& directory) {
    std::map<std::string, std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name == "XREF.TXT") {
            continue;
        }
        found[name] = entry.is_symlink()     ? "<link>"
                      : entry.is_directory() ? "<dir>"
                                             : readAll(entry.path());
    }
    return found;
}

struct Seen {
    std::string failure;
    std::vector<std::string> statusLines;
    std::string report;
    std::map<std::string, std::string> files;
    std::vector<std::string> linkedOutside;
};

TEST(ReplaceAhead, WorkersLeaveShowAndReportWhatOneFileAtATimeDoes) {
    const char* seedText = std::getenv("SCRIVORA_SEED");
    const unsigned seed = seedText != nullptr
                              ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                              : 20261225u;
    std::printf("[ seed  ] SCRIVORA_SEED=%u\n", seed);
    constexpr int fileCount = 150; // more than one batch of commits
    std::vector<std::string> texts;
    unsigned state = seed;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % 1000u;
    };
    for (int k = 0; k < fileCount; ++k) {
        std::string text;
        // Some files past the 64 KB the new text is written in, some without a hit.
        const unsigned lines = k % 11 == 0 ? 3000 + next() * 2 : next() % 50;
        const bool hits = k % 7 != 3;
        for (unsigned line = 0; line < lines; ++line) {
            text += hits && next() < 60 ? "20 GOSUB " + std::to_string(line)
                                        : "10 PRINT K, X$ ' filler text";
            text += k % 2 == 0 ? "\r\n" : "\n";
        }
        texts.push_back(text);
    }
    struct Case {
        const char* name;
        char backups;
        std::vector<Key> keys; // one per poll; Esc stops the run there
        bool longLine = false; // F070.BAS holds a line too long after some hits
    };
    // DIRECT.BAS comes first: the 82nd poll is F080.BAS's.
    const std::vector<Key> escAtF080 = [] {
        std::vector<Key> keys(81, Key::none);
        keys.push_back(Key::esc);
        return keys;
    }();
    const Case cases[] = {
        {"every file, backups", 'Y', {}},
        {"every file, no backups", 'N', {}},
        {"Esc at F080.BAS", 'Y', escAtF080},
        {"line too long in the middle", 'Y', {}, true},
    };
    const auto fileName = [](int k) {
        std::string digits = std::to_string(k);
        return "F" + std::string(3 - digits.size(), '0') + digits + ".BAS";
    };
    TempDirectory scratch;
    int runNumber = 0;
    const auto runOnce = [&](const Case& c, int workers) {
        const fs::path directory = fs::path(scratch.path()) / ("run" + std::to_string(++runNumber));
        fs::create_directories(directory);
        for (int k = 0; k < fileCount; ++k) {
            std::ofstream(directory / fileName(k), std::ios::binary)
                << texts[static_cast<std::size_t>(k)];
        }
        if (c.longLine) {
            std::ofstream(directory / fileName(70), std::ios::binary)
                << "1 GOSUB\r\n2 x\r\n3 GOSUB\r\n"
                << std::string(40000, 'x') << "\r\n5 GOSUB\r\n";
        }
        // A zero byte: reported, never rewritten.
        std::ofstream(directory / "ZERO.BAS", std::ios::binary) << std::string("GOSUB\0\r\n", 8);
        fs::create_directories(directory / "DIRECT.BAS");
        // Both names listed: written in place, in the middle of the batches.
        fs::create_hard_link(directory / fileName(40), directory / "LINK.BAS");
        // A name outside the files named: searched only, and said after the run.
        fs::create_hard_link(directory / fileName(100),
                             fs::path(scratch.path()) / ("outside" + std::to_string(runNumber)));
        std::ofstream(directory / "GONE.BAS", std::ios::binary) << "GOSUB\r\n";
        std::ofstream(directory / "LATE.BAS", std::ios::binary) << "GOSUB\r\n";
        // Removed at its own poll, after the workers may have rewritten it ahead.
        std::ofstream(directory / "F120.BAS", std::ios::binary) << "1 GOSUB\r\n";
        fs::current_path(directory);
        PollConsole console;
        console.keys.assign(c.keys.begin(), c.keys.end());
        console.atPoll = [&] {
            if (console.statusLines.size() == 1) {
                fs::remove(directory / "GONE.BAS");
            }
            const std::string& status = console.statusLines.back();
            if (status.rfind("Processing LATE", 0) == 0) {
                fs::remove(directory / "LATE.BAS");
            }
            if (status.rfind("Processing F120", 0) == 0) {
                fs::remove(directory / "F120.BAS");
            }
        };
        SearchJob job;
        job.fileSpec = "*.BAS";
        job.extFilter = "BAS";
        job.searchText = "GOSUB";
        job.exactCase = CaseRule::exact;
        job.outputTarget = "XREF.TXT";
        job.replacing = true;
        job.replacement = Replacement{{"RETURN"}, false};
        job.replacementLineCount = 1;
        job.keepBackups = c.backups == 'Y' ? BackupRule::keep : BackupRule::none;
        SearchRun::Options options;
        options.workers = workers;
        Printer::Job printJob;
        Seen seen;
        try {
            seen.linkedOutside =
                SearchRun::run(job, printJob, console.screen, options).linkedOutside;
        } catch (const RunError::Failure& failure) {
            seen.failure = RunError::message(failure);
        }
        fs::current_path(scratch.path());
        seen.statusLines = console.statusLines;
        seen.report = readAll(directory / "XREF.TXT");
        for (const char* stamp :
             {"[0-9][0-9]-[0-9][0-9]-[0-9]{4}\n", "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\n"}) {
            seen.report = std::regex_replace(seen.report, std::regex(stamp), "stamp\n",
                                             std::regex_constants::format_first_only);
        }
        seen.files = filesIn(directory);
        return seen;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Seen alone = runOnce(c, 0);
        // What each case must show at all, so that equal runs cannot both be empty or wrong.
        EXPECT_GT(alone.statusLines.size(), 70u);
        EXPECT_EQ(alone.files.at("ZERO.BAS"), std::string("GOSUB\0\r\n", 8));
        for (const auto& [name, bytes] : alone.files) {
            EXPECT_EQ(name.rfind(".scrivora", 0), std::string::npos) << "left: " << name;
        }
        if (c.longLine) {
            EXPECT_EQ(alone.failure, "Line too long (line 4): F070.BAS");
        }
        if (!c.longLine && c.keys.empty()) {
            EXPECT_EQ(alone.failure, "");
            EXPECT_EQ(alone.files.count("F120.BAS"), 0u);
            EXPECT_EQ(alone.linkedOutside, std::vector<std::string>{"F100.BAS"});
            EXPECT_EQ(alone.files.at("LINK.BAS"), alone.files.at("F040.BAS"));
            EXPECT_EQ(alone.files.at("F001.BAS").find("GOSUB"), std::string::npos);
            EXPECT_EQ(alone.files.count("F001.BAS.BAK"), c.backups == 'Y' ? 1u : 0u);
        }
        if (!c.keys.empty()) {
            // Esc at F080.BAS: the files before it are rewritten, none from it on.
            EXPECT_EQ(alone.files.at("F079.BAS").find("GOSUB"), std::string::npos);
            EXPECT_EQ(alone.files.at("F080.BAS"), texts[80]);
            EXPECT_EQ(alone.files.at("F149.BAS"), texts[149]);
        }
        for (const int workers : {1, 3, 8}) {
            SCOPED_TRACE("workers " + std::to_string(workers));
            const Seen ahead = runOnce(c, workers);
            EXPECT_EQ(ahead.failure, alone.failure);
            EXPECT_EQ(ahead.statusLines, alone.statusLines);
            EXPECT_TRUE(ahead.report == alone.report) << "the reports differ";
            EXPECT_EQ(ahead.linkedOutside, alone.linkedOutside);
            EXPECT_EQ(ahead.files.size(), alone.files.size());
            for (const auto& [name, bytes] : alone.files) {
                const auto found = ahead.files.find(name);
                if (found == ahead.files.end()) {
                    ADD_FAILURE() << name << " missing";
                } else {
                    EXPECT_TRUE(found->second == bytes) << name << " differs";
                }
            }
            for (const auto& [name, bytes] : ahead.files) {
                EXPECT_EQ(alone.files.count(name), 1u) << "left: " << name;
            }
        }
    }
}

} // namespace
