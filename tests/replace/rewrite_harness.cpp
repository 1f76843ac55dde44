#include "RewriteHarness.h"
#include "flow/SearchRun.h"

#include "host/Printer.h"
#include "job/SearchJob.h"
#include "replace/FileRewrite.h"

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

namespace RewriteHarness {

namespace {

// The run the files of a test go through, one after another, as the search run hands them
// over: made by openReport (or the first file), gone at resetAll.
Printer::Job printJob;
std::unique_ptr<SearchRun::Run> current;
const SearchJob* currentJob = nullptr;

SearchRun::Run& runOf(const SearchJob& job) {
    if (!current || currentJob != &job) {
        SearchRun::Options options;
        options.workers = 0;
        current = std::make_unique<SearchRun::Run>(job, printJob, options);
        currentJob = &job;
    }
    return *current;
}

} // namespace

WorkDirectory::WorkDirectory() : previous(std::filesystem::current_path()) {
    std::random_device random;
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        directory = base / ("scrivora-replace-" + std::to_string(random()));
        if (std::filesystem::create_directory(directory)) {
            break;
        }
    }
    std::filesystem::current_path(directory);
}

WorkDirectory::~WorkDirectory() {
    resetAll();
    std::filesystem::current_path(previous);
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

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
    content << in.rdbuf();
    return content.str();
}

bool isThere(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

void resetAll() {
    current.reset();
    currentJob = nullptr;
    FileRewrite::forgetRun();
}

SearchJob typedJob(std::string_view searchText, char exactCase, std::string_view replacement,
                   char keepBackups) {
    SearchJob searchJob;
    searchJob.searchText = std::string(searchText);
    searchJob.exactCase = exactCase;
    searchJob.keepBackups = keepBackups;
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
    searchJob.exactCase = exactCase;
    searchJob.keepBackups = keepBackups;
    searchJob.replacement = Replacement{lines, true};
    searchJob.replacementLineCount = static_cast<int>(lines.size());
    searchJob.replacing = !lines.empty();
    return searchJob;
}

void openReport(SearchJob& job) {
    job.outputTarget = "report";
    job.printerMode = false;
    current.reset();
    SearchRun::Run& run = runOf(job);
    run.report().open();
    // Closed after its header, as the run closes it; its first line opens it again.
    run.report().finish();
}

RunFile processFile(SearchJob& job, std::string_view baseName, std::string_view extFilter) {
    job.extFilter = std::string(extFilter);
    const std::size_t separator = baseName.find_last_of("\\/");
    job.dirPrefix =
        separator == std::string_view::npos ? "" : std::string(baseName.substr(0, separator + 1));
    const std::string name =
        std::string(baseName) + (extFilter.empty() ? "" : "." + std::string(extFilter));
    return runOf(job).processFile(name);
}

void closeFiles() {
    if (current) {
        current->report().finish();
    }
}

std::string reportText() {
    closeFiles();
    return readBytes("report");
}

} // namespace RewriteHarness
