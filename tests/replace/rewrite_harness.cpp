/*
 * Runs searches and rewrites on real files in a temporary directory, so that tests can compare the
 * bytes and the report left behind. A test makes a job with typedJob or textJob, gives it to
 * processFile once for each file, and reads the report with reportText after openReport has set it
 * up. processFile builds the full name and leaves the work to rewriteFile, which opens the file,
 * takes each line through matcher and rewriter, and commits the result. Files of one job share a
 * Rewrite, which refers to the caller's job without copying it, so the job must stay alive while
 * it is in use.
 */
#include "RewriteHarness.h"

#include "files/FileTable.h"
#include "host/HostNames.h"
#include "host/Printer.h"
#include "job/SearchJob.h"
#include "replace/FileRewrite.h"
#include "replace/LineRewriter.h"
#include "text/LineMatcher.h"
#include "text/LineReader.h"
#include "text/ReportWriter.h"

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

namespace RewriteHarness {

// What the files of a test share, one file after another: the job's search, the report
// and the reader. Made by openReport (or the first file).
struct Rewrite {
    // The search string is prepared here once. A later change to the job's searchText or exactCase
    // does not reach it, while the replacement is read from the job anew for each file.
    explicit Rewrite(const SearchJob& job)
        : job(job), search(LineMatcher::prepare(job.searchText, job.exactCase)),
          report(job, search, files, printJob) {}
    const SearchJob& job;
    const LineMatcher::SearchString search;
    // Members are built in the order they are declared, and both the file table and the report are
    // given things declared above them. Moving one of these lines would hand out an object not yet
    // built.
    Printer::Job printJob;
    Files::Table files{&printJob};
    ReportWriter::Report report;
    LineReader::Reader reader;
    FileRewrite fileRewrite;
};

namespace {

// One file through begin, reading, matching, rewriting and commit, as the search run takes
// a listed file: every line to the rewriter, each match's line number to the report.
RunFile rewriteFile(Rewrite& rewrite, const std::string& name) {
    const SearchJob& job = rewrite.job;
    const LineMatcher::SearchString& search = rewrite.search;
    const HostNames::Resolved resolved = HostNames::resolve(name);
    RunFile file;
    file.fileName = resolved.shown;
    file.hostPath = resolved.hostPath;
    const Files::Status status = rewrite.reader.openListed(resolved.hostPath, file.fileName);
    // Anything but a plain file is passed over: the caller gets the two names back, and the report
    // has no entry for it.
    if (status.kind != Files::Kind::file) {
        return file;
    }
    if (!job.replacing) {
        // A search only: the hits reported, nothing written.
        rewrite.report.begin(file.fileName);
        rewrite.reader.readOpened([&](const Line& line) {
            if (LineMatcher::examineLine(search, line.text).found) {
                rewrite.report.hit(line.number);
            }
            return Next::proceed;
        });
        rewrite.report.end();
        return file;
    }
    // This comes before the reading, because passLine hands its output to fileRewrite from the
    // first line on.
    rewrite.fileRewrite.begin(job, name, status);
    rewrite.report.begin(file.fileName);
    LineRewriter::FileState rewriting;
    std::vector<long long> occurrences;
    const LineReader::Summary read = rewrite.reader.readOpened([&](const Line& line) {
        const Match match = LineMatcher::examineLine(search, line.text);
        // The list is reused from line to line. Without this, a line with no match would be
        // rewritten at the positions of the line before.
        occurrences.clear();
        if (match.found) {
            rewrite.report.hit(line.number);
            const auto length = static_cast<long long>(search.compared.size());
            // Positions count from 1, and 0 ends the loop. The next search starts behind the whole
            // match, so matches do not overlap: "ab" in "abxab" gives 1 and 4, and "aa" in "aaa"
            // gives only 1. For a replacement from a file the first position is enough, and the
            // loop stops there.
            for (long long at = match.position; at != 0;
                 at = job.replacement.fromFile
                          ? 0
                          : LineMatcher::findFrom(search, line.text, at + length)) {
                occurrences.push_back(at);
            }
        }
        // passLine must stand left of the ||. The other way round, the first changed line would
        // short-circuit the call for the lines after it, and they would be missing from the
        // output.
        file.fileChanged =
            LineRewriter::passLine(job.replacement, search.compared.size(), rewriting, line,
                                   occurrences, rewrite.fileRewrite) ||
            file.fileChanged;
        return Next::proceed;
    });
    // What the reader found behind the last line has to follow the lines, and so be written before
    // the commit.
    rewrite.fileRewrite.writeTail(read.tail);
    file.heldZeroByte = read.heldZeroByte;
    rewrite.report.end();
    // The commit is given the name as it was put together for the job, while the caller gets back
    // the shown name. Hence the copy.
    RunFile committed = file;
    committed.fileName = name;
    (void)rewrite.fileRewrite.commit(committed);
    return file;
}

} // namespace

// create_directory gives false for a directory that is already there, and another number is tried.
// Two test programs running at once therefore do not share one. A real failure throws.
WorkDirectory::WorkDirectory() {
    std::random_device random;
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        directory = base / ("scrivora-replace-" + std::to_string(random()));
        if (std::filesystem::create_directory(directory)) {
            break;
        }
    }
}

// The Rewrite goes first, so that it no longer uses files in the directory when that is removed.
// The error code form of remove_all keeps the destructor from throwing.
WorkDirectory::~WorkDirectory() {
    rewrite.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

std::string WorkDirectory::typed(std::string_view name) const {
    return directory.string() + "/" + std::string(name);
}

// "/tmp/x" becomes "\tmp\x\", with the closing backslash, so that a file name can follow at once.
std::string WorkDirectory::dosPrefix() const {
    std::string name = directory.string();
    for (char& c : name) {
        if (c == '/') {
            c = '\\';
        }
    }
    return name + "\\";
}

void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream content;
    // An empty file makes this set the fail bit of content, which does not matter here: str()
    // still gives "".
    content << in.rdbuf();
    return content.str();
}

// symlink_status looks at a link itself, so a link to nothing counts as there.
bool isThere(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Only a capital 'Y' means yes; any other character means no. An empty replacement makes a search
// only, so a job that replaces with an empty text has to come from textJob with one empty line.
SearchJob typedJob(std::string_view searchText, char exactCase, std::string_view replacement,
                   char keepBackups) {
    SearchJob searchJob;
    searchJob.searchText = std::string(searchText);
    searchJob.exactCase = exactCase == 'Y' ? CaseRule::exact : CaseRule::ignored;
    searchJob.keepBackups = keepBackups == 'Y' ? BackupRule::keep : BackupRule::none;
    searchJob.replacement =
        replacement.empty() ? Replacement{} : Replacement{{std::string(replacement)}, false};
    searchJob.replacementLineCount = replacement.empty() ? 0 : 1;
    searchJob.replacing = !replacement.empty();
    return searchJob;
}

SearchJob textJob(std::string_view searchText, char exactCase,
                  const std::vector<std::string>& lines, char keepBackups) {
    SearchJob searchJob;
    searchJob.searchText = std::string(searchText);
    searchJob.exactCase = exactCase == 'Y' ? CaseRule::exact : CaseRule::ignored;
    searchJob.keepBackups = keepBackups == 'Y' ? BackupRule::keep : BackupRule::none;
    searchJob.replacement = Replacement{lines, true};
    searchJob.replacementLineCount = static_cast<int>(lines.size());
    searchJob.replacing = !lines.empty();
    return searchJob;
}

// The target is set before the Rewrite is made, since its report is built from the job. A Rewrite
// from an earlier job is dropped.
void WorkDirectory::openReport(SearchJob& job) {
    job.outputTarget = typed("report");
    job.printerMode = false;
    rewrite = std::make_unique<Rewrite>(job);
    rewrite->report.open();
    // Closed after its header, as the run closes it; its first line opens it again.
    rewrite->report.finish();
}

// A name that starts with a slash or backslash is taken as it stands; any other is put into the
// directory. With "A" and "TXT" the file is "A.TXT" there, and dirPrefix is the directory with its
// closing slash. An empty extFilter adds no dot.
RunFile WorkDirectory::processFile(SearchJob& job, std::string_view baseName,
                                   std::string_view extFilter) {
    const bool inside = baseName.empty() || (baseName.front() != '\\' && baseName.front() != '/');
    const std::string base = inside ? typed(baseName) : std::string(baseName);
    job.extFilter = std::string(extFilter);
    const std::size_t separator = base.find_last_of("\\/");
    job.dirPrefix = separator == std::string::npos ? "" : base.substr(0, separator + 1);
    const std::string name = base + (extFilter.empty() ? "" : "." + std::string(extFilter));
    // Jobs are told apart by address, not by content. The same object keeps its report going even
    // when its fields have changed; an equal copy starts a new Rewrite.
    if (!rewrite || &rewrite->job != &job) {
        rewrite = std::make_unique<Rewrite>(job);
    }
    return rewriteFile(*rewrite, name);
}

void WorkDirectory::closeFiles() {
    if (rewrite) {
        rewrite->report.finish();
    }
}

// Closing first brings the whole report to disk. Without an earlier openReport there is no such
// file, and readBytes throws.
std::string WorkDirectory::reportText() {
    closeFiles();
    return readBytes(at("report"));
}

} // namespace RewriteHarness
