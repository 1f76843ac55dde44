#include "RewriteHarness.h"

#include "job/SearchJob.h"
#include "platform/DosNames.h"
#include "platform/Files.h"
#include "replace/FileRewrite.h"
#include "replace/LineRewriter.h"
#include "text/HitList.h"
#include "text/LineMatcher.h"
#include "text/LineReader.h"
#include "text/ReportWriter.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace RewriteHarness {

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
    DosNames::forgetCache();
}

WorkDirectory::~WorkDirectory() {
    Files::closeAll();
    std::filesystem::current_path(previous);
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    DosNames::forgetCache();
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
    Files::closeAll();
    searchJob = SearchJob{};
    runFile = RunFile{};
    LineMatcher::reset();
    HitList::reset();
    ReportWriter::reset();
    FileRewrite::reset();
    DosNames::forgetCache();
}

void typedJob(std::string_view searchText, char exactCase, std::string_view replacement,
              char keepBackups) {
    searchJob.searchText = std::string(searchText);
    searchJob.exactCase = exactCase;
    searchJob.keepBackups = keepBackups;
    searchJob.replacement = replacement.empty() ? Replacement{}
                                                : Replacement{{std::string(replacement)}, false};
    searchJob.replacementLineCount = replacement.empty() ? 0 : 1;
}

void textJob(std::string_view searchText, char exactCase, const std::vector<std::string>& lines,
             char keepBackups) {
    searchJob.searchText = std::string(searchText);
    searchJob.exactCase = exactCase;
    searchJob.keepBackups = keepBackups;
    searchJob.replacement = Replacement{lines, true};
    searchJob.replacementLineCount = static_cast<int>(lines.size());
}

void openReport() {
    searchJob.outputTarget = "report";
    searchJob.printerMode = false;
    ReportWriter::openReport();
    Files::closeAll();
}

namespace {

void examineAndRewrite(const LineReader::Line& line) {
    LineMatcher::examineLine(line.text, line.number);
    if (searchJob.replacementLineCount != 0) {
        LineRewriter::passLine(line);
    }
}

} // namespace

void processFile(std::string_view baseName, std::string_view extFilter) {
    searchJob.extFilter = std::string(extFilter);
    runFile.baseName = std::string(baseName);
    runFile.fileName = runFile.baseName + "." + searchJob.extFilter;
    bool replacing = searchJob.replacementLineCount != 0;
    if (replacing) {
        FileRewrite::begin(runFile.baseName, runFile.fileName);
    }
    HitList::startFile();
    const LineReader::Summary read = LineReader::readFile(Files::inputFile, runFile.fileName, examineAndRewrite);
    if (replacing) {
        FileRewrite::writeTail(read.tail);
    }
    HitList::flushFile();
    Files::close(Files::inputFile);
    Files::close(Files::rewriteFile);
    if (replacing) {
        FileRewrite::commit(runFile.baseName, runFile.fileName);
    }
}

std::string reportText() {
    Files::closeAll();
    return readBytes("report");
}

} // namespace RewriteHarness
