// A long run: the whole program, form and run, a thousand times in a row in one process on
// the test console, with random answers over a small tree of files, every unit put back to
// its program-start state between runs as a new start would. Searches and replacements,
// typed and from a text file, exact case or not, with and without backups, reports to a
// file or to NUL, Esc in the form and between files, the settings screen now and then.
//
// After every run the files are compared with a plain model of what the answers ask for
// (which listing entries are read and which passed over, each file's new text, its backup,
// the report's hit lines, the files left in each directory). A directory beside the tree is
// never touched. Under the sanitizers this is also the check that no run leaks or crashes.
#include "ProgramRun.h"
#include "support/HostFiles.h"
#include "support/Seed.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using HostFiles::readBytes;
using HostFiles::upper;
using HostFiles::writeBytes;

// The tree the runs work in: host names and their text.
const std::map<std::string, std::string>& treeFiles() {
    static const std::map<std::string, std::string> files = {
        {"A.BAS", "10 PRINT \"foo\"\r\n20 GOSUB 100\r\n    x = foo + Foo\r\n\r\n"
                  "100 REM FOO foofoo\r\n110 RETURN\r\n"},
        {"AB.BAS", "REM no hit here\r\n" + std::string(1500, 'z') + " foo\r\n\tfoo tab\r\n" +
                       std::string(40, '\r') + "  CALL foo\r\n"},
        {"B.BAS", "first\r\nin\nner foo\r\n\r\n  last foo without an end"},
        {"lower.bas", "gosub foo\r\nGOSUB FOO\r\nx\r\n"},
        {"C.TXT", "Some text with foo in it.\r\nAnd CALL here.\r\n"},
        {"D.TXT", "nothing\r\n"},
        {"SEG.TXT", "CALL PART1\r\n\r\n  CALL PART2\r\n"},
        {"README", "foo in a file without an extension\r\n"},
        {"MANY.BAS",
         [] {
             // Enough hits for the report to wrap the hit line more than once.
             std::string text;
             for (int k = 1; k <= 40; ++k) {
                 text += k % 3 == 0 ? "no\r\n" : "  foo " + std::to_string(k) + " FOO\r\n";
             }
             return text;
         }()},
    };
    return files;
}

const std::map<std::string, std::string>& subFiles() {
    static const std::map<std::string, std::string> files = {
        {"A.BAS", "sub foo\r\n"},
        {"E.BAS", "E foo\r\n"},
    };
    return files;
}

void restoreTree(const fs::path& tree) {
    for (const auto& entry : fs::directory_iterator(tree)) {
        fs::remove_all(entry.path());
    }
    for (const auto& [name, text] : treeFiles()) {
        writeBytes(tree / name, text);
    }
    fs::create_directory(tree / "SUB");
    for (const auto& [name, text] : subFiles()) {
        writeBytes(tree / "SUB" / name, text);
    }
}

// Every file under directory with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        const std::string name = fs::relative(entry.path(), directory).string();
        files[name] = entry.is_regular_file() ? readBytes(entry.path()) : "<directory>";
    }
    return files;
}

// The reader's lines: a carriage return ends a line, line feeds are dropped, a last line
// without an end counts when it is not empty.
// A line of the tree's files (which hold no Ctrl-Z and no zero byte) and its end.
struct TextLine {
    std::string text;
    std::string end;
};

std::vector<TextLine> linesOf(const std::string& bytes) {
    std::vector<TextLine> lines;
    std::string line;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const char c = bytes[k];
        if (c == '\r' && k + 1 < bytes.size() && bytes[k + 1] == '\n') {
            lines.push_back({line, "\r\n"});
            line.clear();
            ++k;
        } else if (c == '\r' || c == '\n') {
            lines.push_back({line, std::string(1, c)});
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) {
        lines.push_back({line, ""});
    }
    return lines;
}

// The answers of one run, and what the model makes of them.
struct Job {
    std::string fileSpec;    // as typed
    std::string searchText;  // as typed
    bool folded = false;     // without regard to case
    std::string replacement; // as typed; empty: a search only
    std::string output;      // as typed
    bool backups = false;
    std::optional<int> escAfter; // Esc at the poll before file escAfter + 1

    bool replacing() const { return !replacement.empty(); }
    bool fromFile() const {
        return replacement.size() > 3 && upper(replacement.substr(0, 3)) == "#T#";
    }
};

// The first position (from 1) at or after from where search stands in line; 0 for none.
std::size_t findIn(const std::string& line, const std::string& search, bool folded,
                   std::size_t from) {
    const std::string text = folded ? upper(line) : line;
    const std::string wanted = folded ? upper(search) : search;
    for (std::size_t p = from; p + wanted.size() <= text.size() + 1; ++p) {
        if (text.compare(p - 1, wanted.size(), wanted) == 0) {
            return p;
        }
    }
    return 0;
}

std::size_t matchOf(const std::string& line, const Job& job) {
    if (line.size() + 2 < job.searchText.size()) {
        return 0;
    }
    return findIn(line, job.searchText, job.folded, 1);
}

// What a processed file holds after the run, or nothing when it is not committed.
std::optional<std::string> newText(const std::string& oldText, const Job& job,
                                   const std::vector<std::string>& textLines) {
    std::string written;
    bool changed = false;
    const std::vector<TextLine> lines = linesOf(oldText);
    const std::string firstEnd = lines.empty() || lines[0].end.empty() ? "\r\n" : lines[0].end;
    for (const auto& [line, end] : lines) {
        std::size_t p = matchOf(line, job);
        if (p == 0) {
            written += line + end;
            continue;
        }
        changed = true;
        if (job.fromFile()) {
            const std::string indentation = line.substr(0, line.find_first_not_of(' '));
            std::vector<std::string> block;
            for (const std::string& text : textLines) {
                if (!text.empty()) {
                    block.push_back(indentation + text);
                }
            }
            for (std::size_t k = 0; k < block.size(); ++k) {
                written += block[k] + (k + 1 < block.size() && end.empty() ? firstEnd : end);
            }
            continue;
        }
        std::string current = line;
        while (p != 0) {
            current = current.substr(0, p - 1) + job.replacement +
                      current.substr(p - 1 + job.searchText.size());
            p = findIn(current, job.searchText, job.folded, p + job.replacement.size());
        }
        written += current + end;
    }
    if (!changed) {
        return std::nullopt;
    }
    return written;
}

// The hit lines of one file, as the report shows them.
std::vector<std::string> hitLines(const std::string& fileName, const std::string& text,
                                  const Job& job) {
    std::vector<std::string> lines;
    std::string hitLine;
    long long number = 0;
    for (const TextLine& line : linesOf(text)) {
        ++number;
        if (matchOf(line.text, job) == 0) {
            continue;
        }
        if (hitLine.empty()) {
            hitLine = fileName;
            hitLine.resize(std::max<std::size_t>(hitLine.size(), 21), ' ');
        }
        std::string field = " " + std::to_string(number);
        hitLine += std::string(field.size() < 6 ? 6 - field.size() : 0, ' ') + field;
        if (hitLine.size() > 73) {
            lines.push_back(hitLine);
            hitLine = std::string(21, ' ');
        }
    }
    if (!hitLine.empty()) {
        lines.push_back(hitLine);
    }
    return lines;
}

// The report's lines after its six header lines.
std::vector<std::string> reportEntries(const std::string& report) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < report.size()) {
        const std::size_t end = report.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(report.substr(start) + "<no line end>");
            break;
        }
        lines.push_back(report.substr(start, end - start));
        start = end + 1;
    }
    return lines.size() <= 6 ? std::vector<std::string>{}
                             : std::vector<std::string>(lines.begin() + 6, lines.end());
}

// One entry of the listing that the run selects, in the listing's order.
struct Listed {
    std::string directory; // "" or "SUB"
    std::string name;      // the host name, as the directory holds it
    std::string hostName;  // a file of the tree that the run reads; "" when passed over
};

// The whole name against the pattern without regard to case: "*" any run, "?" one character.
bool globMatches(const std::string& pattern, const std::string& name) {
    if (pattern.empty()) {
        return name.empty();
    }
    if (pattern[0] == '*') {
        for (std::size_t k = 0; k <= name.size(); ++k) {
            if (globMatches(pattern.substr(1), name.substr(k))) {
                return true;
            }
        }
        return false;
    }
    return !name.empty() &&
           (pattern[0] == '?' || upper(pattern.substr(0, 1)) == upper(name.substr(0, 1))) &&
           globMatches(pattern.substr(1), name.substr(1));
}

// The entries the run polls for, in order: the names of the directory (the tree's files, the
// directory SUB, the settings and the report) in byte order that the pattern matches
// ("*.*" and "*" every name); only the tree's files are read.
std::vector<Listed> selected(const Job& job) {
    std::string pattern = job.fileSpec;
    std::string directory;
    if (upper(pattern).rfind("SUB\\", 0) == 0) {
        directory = "SUB";
        pattern = pattern.substr(4);
    }
    std::vector<Listed> entries;
    if (directory.empty()) {
        for (const auto& [name, text] : treeFiles()) {
            entries.push_back({directory, name, name});
        }
        entries.push_back({directory, "SUB", ""});
        entries.push_back({directory, "orv.cfg", ""});
        if (upper(job.output) != "NUL") {
            entries.push_back({directory, job.output, ""});
        }
    } else {
        for (const auto& [name, text] : subFiles()) {
            entries.push_back({directory, name, name});
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const Listed& a, const Listed& b) { return a.name < b.name; });
    std::vector<Listed> result;
    for (const Listed& entry : entries) {
        if (pattern == "*.*" || globMatches(pattern, entry.name)) {
            result.push_back(entry);
        }
    }
    return result;
}

// The name the run gives an entry: the directory as typed and the host name.
std::string builtName(const Listed& entry) {
    return (entry.directory.empty() ? "" : entry.directory + "\\") + entry.name;
}

struct Counts {
    int runs = 0;
    int replacements = 0;
    int filesRewritten = 0;
    int escStops = 0;
    int settingsSaves = 0;
    int failures = 0;
};

// Keys for one form: sometimes a pass abandoned with Esc or F1 first, sometimes the settings
// screen, sometimes answers refused and asked again.
std::string formKeys(const Job& job, std::mt19937& random, Counts& counts) {
    std::string keys;
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    if (chance(6)) {
        // The settings screen: a flag key or none, then Enter, and both defaults kept.
        keys += std::string("\0=", 2);
        const char* flags[] = {"", "N", "Y", "n"};
        keys += flags[random() % 4];
        keys += "\r\r\r";
        ++counts.settingsSaves;
    }
    if (chance(10)) {
        // A pass abandoned at a later question.
        const std::vector<std::string> partial = {job.fileSpec, job.searchText, "N", "zz"};
        const std::size_t upTo = 1 + random() % partial.size();
        for (std::size_t i = 0; i < upTo; ++i) {
            keys += partial[i] + "\r";
        }
        keys += chance(50) ? std::string("\x1b") : std::string("\0;", 2);
    }
    keys += job.fileSpec + "\r";
    if (chance(10)) {
        keys += "\r"; // an empty search string is asked again
    }
    keys += job.searchText + "\r";
    if (chance(10)) {
        keys += "x\r"; // neither Y nor N: asked again
    }
    keys += std::string(job.folded ? (chance(50) ? "" : "n") : (chance(50) ? "Y" : "y")) + "\r";
    keys += job.replacement + "\r";
    keys += job.output + "\r";
    if (job.replacing()) {
        keys += std::string(job.backups ? (chance(50) ? "" : "y") : "N") + "\r";
    }
    return keys;
}

Job randomJob(std::mt19937& random) {
    const char* patterns[] = {"*.BAS",     "*.bas", "A*.BAS", "*.TXT", "SUB\\*.BAS",
                              "NONE*.BAS", "*.*",   "*.B",    "*"};
    const char* searches[] = {"foo", "FOO", "Foo", "oo", "GOSUB", "x", " foo", "qqq", "CALL"};
    const char* replacements[] = {"",           "",           "bar", "FOO2", "foofoo",
                                  "#T#SEG.TXT", "#t#seg.txt", "#T#", "o"};
    const char* outputs[] = {"XREF.LST", "NUL", "nul", "REPORT"};
    Job job;
    job.fileSpec = patterns[random() % std::size(patterns)];
    job.searchText = searches[random() % std::size(searches)];
    job.folded = random() % 2 == 0;
    job.replacement = replacements[random() % std::size(replacements)];
    job.output = outputs[random() % std::size(outputs)];
    job.backups = random() % 3 != 0;
    if (random() % 8 == 0) {
        job.escAfter = static_cast<int>(random() % 3);
    }
    return job;
}

// Checks the tree after one run against the model. Returns how many files were rewritten.
int checkRun(const fs::path& tree, const Job& job, const ProgramRun::Outcome& outcome) {
    EXPECT_TRUE(outcome.finished) << outcome.failure;
    EXPECT_TRUE(outcome.answered);
    EXPECT_FALSE(outcome.ranDry) << "the form asked for more than its answers";

    std::vector<std::string> textLines;
    if (job.fromFile()) {
        for (const TextLine& line : linesOf(treeFiles().at("SEG.TXT"))) {
            textLines.push_back(line.text);
        }
    }
    std::vector<Listed> polled = selected(job);
    const bool stopped = job.escAfter && static_cast<std::size_t>(*job.escAfter) < polled.size();
    if (stopped) {
        polled.resize(static_cast<std::size_t>(*job.escAfter));
    }

    // What each file should hold, and which names each directory may hold afterwards.
    std::map<std::string, std::string> expected = treeFiles();
    std::map<std::string, std::string> expectedSub = subFiles();
    std::set<std::string> mayExist = {"ORV.CFG", "SUB"};
    if (upper(job.output) != "NUL") {
        mayExist.insert(upper(job.output));
    }
    std::set<std::string> mayExistInSub;
    std::map<std::string, std::string> backups; // path under the tree, the text before the run
    std::vector<std::string> expectedEntries;
    int rewritten = 0;
    for (const Listed& entry : polled) {
        if (entry.hostName.empty()) {
            continue; // passed over: nothing read, nothing made
        }
        const std::map<std::string, std::string>& files =
            entry.directory.empty() ? treeFiles() : subFiles();
        const std::string& oldText = files.at(entry.hostName);
        for (const std::string& line : hitLines(builtName(entry), oldText, job)) {
            expectedEntries.push_back(line);
        }
        if (!job.replacing()) {
            continue;
        }
        // Only a changed file gets a backup: its whole host name and .BAK. No rewrite file is
        // ever left.
        std::set<std::string>& made = entry.directory.empty() ? mayExist : mayExistInSub;
        if (const auto text = newText(oldText, job, textLines)) {
            (entry.directory.empty() ? expected : expectedSub)[entry.hostName] = *text;
            ++rewritten;
            if (job.backups) {
                made.insert(upper(entry.hostName + ".BAK"));
                backups[(entry.directory.empty() ? "" : entry.directory + "/") + entry.hostName +
                        ".BAK"] = oldText;
            }
        }
    }

    for (const auto& [name, text] : expected) {
        EXPECT_EQ(readBytes(tree / name), text) << name;
    }
    for (const auto& [name, text] : expectedSub) {
        EXPECT_EQ(readBytes(tree / "SUB" / name), text) << "SUB\\" << name;
    }
    for (const auto& [path, text] : backups) {
        EXPECT_TRUE(fs::exists(tree / path) && readBytes(tree / path) == text) << "backup " << path;
    }
    for (const auto& entry : fs::directory_iterator(tree)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(treeFiles().count(name) || mayExist.count(upper(name)))
            << "the run left " << name;
    }
    for (const auto& entry : fs::directory_iterator(tree / "SUB")) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(subFiles().count(name) || mayExistInSub.count(upper(name)))
            << "the run left SUB/" << name;
    }
    EXPECT_FALSE(fs::exists(tree / "tstmp.txt")) << "a work file";
    const bool reportFile = upper(job.output) == "XREF.LST" || upper(job.output) == "REPORT";
    if (reportFile) {
        const std::string report = readBytes(tree / job.output);
        EXPECT_EQ(report.rfind("Scrivora\n \nSearch for: " + job.searchText, 0), 0u);
        EXPECT_NE(report.find("     Files: " + job.fileSpec), std::string::npos);
        EXPECT_EQ(reportEntries(report), expectedEntries) << report;
    }
    return rewritten;
}

TEST(LongRun, ThousandRunsInARow) {
    TempDirectory scratch;
    const fs::path tree = fs::path(scratch.path()) / "tree";
    const fs::path sibling = fs::path(scratch.path()) / "sibling";
    fs::create_directories(tree);
    fs::create_directories(sibling / "SUB");
    for (const auto& [name, text] : treeFiles()) {
        writeBytes(sibling / name, text);
    }
    for (const auto& [name, text] : subFiles()) {
        writeBytes(sibling / "SUB" / name, text);
    }
    const std::map<std::string, std::string> siblingBefore = snapshot(sibling);

    const unsigned seed = Seed::fromEnvironment("LongRun.ThousandRunsInARow");
    std::mt19937 random(seed);
    Counts counts;
    constexpr int runs = 1000;
    for (int run = 0; run < runs; ++run) {
        restoreTree(tree);
        // The tree has settings of its own, which the settings screen saves back into.
        if (!fs::exists(tree / "orv.cfg")) {
            writeBytes(tree / "orv.cfg", "");
        }
        const Job job = randomJob(random);
        std::string keys = formKeys(job, random, counts);
        if (job.escAfter) {
            keys += std::string(static_cast<std::size_t>(*job.escAfter), 'k') + "\x1b";
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run) +
                     ": file pattern " + job.fileSpec + ", search [" + job.searchText + "], " +
                     (job.folded ? "any case" : "exact case") + ", replacement [" +
                     job.replacement + "], output " + job.output +
                     (job.backups ? ", backups" : "") +
                     (job.escAfter ? ", Esc after " + std::to_string(*job.escAfter) : ""));
        fs::current_path(tree);
        const ProgramRun::Outcome outcome = ProgramRun::run(keys);
        fs::current_path(scratch.path());
        ++counts.runs;
        counts.replacements += job.replacing() ? 1 : 0;
        counts.escStops += job.escAfter ? 1 : 0;
        counts.failures += outcome.finished ? 0 : 1;
        counts.filesRewritten += checkRun(tree, job, outcome);
        if (run % 100 == 99) {
            ASSERT_EQ(snapshot(sibling), siblingBefore) << "the directory beside the tree changed";
        }
        if (HasFailure()) {
            break; // one run's failure is enough to read; the rest would repeat it
        }
    }
    EXPECT_EQ(snapshot(sibling), siblingBefore) << "the directory beside the tree changed";
    std::set<std::string> top;
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
        top.insert(entry.path().filename().string());
    }
    EXPECT_EQ(top, (std::set<std::string>{"sibling", "tree"})) << "a run wrote beside the tree";
    std::printf("[ long run ] %d runs (seed %u): %d with a replacement, %d files rewritten, %d "
                "stopped by Esc, %d settings visits, %d ended by a run-time error\n",
                counts.runs, seed, counts.replacements, counts.filesRewritten, counts.escStops,
                counts.settingsSaves, counts.failures);
}

} // namespace
