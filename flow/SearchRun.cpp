// The run wires the units together: the reader hands lines to the matcher, the matcher
// records hits in the hit list, the hit list writes report lines, and in a run with a
// replacement every line goes on to the rewriter. A search only lets the reader skip the
// lines in which the matcher's search of the file's bytes finds nothing.
//
// The listing decides what is read: only its file and directory lines are entries, a name
// is built with the extension the entry shows, and the name reaches the host file the
// listing showed, whatever its base (aux.c is no serial port). A name that reaches no file,
// a directory, a file already read in this run (through a link), or one the run writes
// itself (the report, the work file, the settings, a rewrite file or backup) is passed over:
// its status line is shown and nothing is opened, created or written for it.
#include "flow/SearchRun.h"

#include "console/MainScreen.h"
#include "job/SearchJob.h"
#include "platform/CommandShell.h"
#include "platform/Console.h"
#include "platform/DosNames.h"
#include "platform/DosText.h"
#include "platform/Files.h"
#include "replace/FileRewrite.h"
#include "replace/LineRewriter.h"
#include "text/HitList.h"
#include "text/LineMatcher.h"
#include "text/LineReader.h"
#include "text/ReportWriter.h"

#include <cctype>
#include <set>
#include <string>
#include <utility>

namespace SearchRun {

namespace {

constexpr std::string_view workFileName = "tstmp.txt";
constexpr std::string_view settingsFileName = "orv.cfg";
constexpr int escape = 27;
// The listing's columns, counted from 0: the base name in 0 to 7, the extension in 9 to 11,
// a size ending in 25 or "<DIR>" in 13 to 17, the date in 27 to 34.
constexpr std::size_t baseNameWidth = 8;
constexpr std::size_t extensionColumn = 9;
constexpr std::size_t extensionWidth = 3;
constexpr std::size_t sizeEnd = 25;
constexpr std::size_t directoryColumn = 13;
constexpr std::size_t dateColumn = 27;
constexpr std::size_t dateWidth = 8;
constexpr int statusBlanks = 79;

// The host files read in this run, by device and inode.
std::set<std::pair<std::uint64_t, std::uint64_t>> filesRead;

// The per-line action of a run with a replacement.
void examineAndRewrite(const LineReader::Line& line) {
    LineMatcher::examineLine(line.text, line.number);
    LineRewriter::passLine(line);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// True when the listing line is a file or directory entry: a name in column 1, a blank in
// column 9, a size ending in column 26 (or "<DIR>"), and a date mm-dd-yy in columns 28 to 35.
bool isEntry(std::string_view line) {
    if (line.size() < dateColumn + dateWidth || line[0] == ' ' || line[baseNameWidth] != ' ' ||
        line[sizeEnd + 1] != ' ') {
        return false;
    }
    const bool directory = line.substr(directoryColumn, 5) == "<DIR>";
    if (!directory) {
        if (!isDigit(line[sizeEnd])) {
            return false;
        }
        for (std::size_t k = extensionColumn + extensionWidth; k < sizeEnd; ++k) {
            if (!isDigit(line[k]) && line[k] != ',' && line[k] != ' ') {
                return false;
            }
        }
    }
    const std::string_view date = line.substr(dateColumn, dateWidth);
    for (std::size_t k = 0; k < dateWidth; ++k) {
        if (k == 2 || k == 5 ? date[k] != '-' : !isDigit(date[k])) {
            return false;
        }
    }
    return true;
}

// The extension columns of an entry as the listing shows them, blanks kept.
std::string_view extensionField(std::string_view line) {
    return line.substr(extensionColumn, extensionWidth);
}

// The extension filter as the listing's DIR reads it: three columns, "*" filling the rest
// with "?", "?" standing for any character or none; no filter at all is "*".
std::string filterField(std::string_view filter) {
    if (filter.empty()) {
        filter = "*";
    }
    std::string field(extensionWidth, ' ');
    std::size_t position = 0;
    for (char c : filter) {
        if (position == field.size()) {
            break;
        }
        if (c == '*') {
            while (position < field.size()) {
                field[position++] = '?';
            }
            break;
        }
        field[position++] = c;
    }
    return field;
}

// True when the entry's extension is wanted. A wildcard never selects the system's own
// rewrite and backup names; an extension typed as it stands does.
bool selects(std::string_view line) {
    const std::string_view extension = extensionField(line);
    const std::string& filter = searchJob.extFilter;
    const std::string field = filterField(filter);
    for (std::size_t k = 0; k < extensionWidth; ++k) {
        if (field[k] != '?' && field[k] != extension[k]) {
            return false;
        }
    }
    const bool wildcard = filter.empty() || filter.find_first_of("*?") != std::string::npos;
    return !(wildcard && (extension == FileRewrite::rewriteExtension.substr(1) ||
                          extension == FileRewrite::backupExtension.substr(1)));
}

// The listing line as a work-file item: leading blanks, tabs and line feeds skipped, up to
// the first comma, trailing blanks removed.
std::string itemOf(std::string_view line) {
    const std::size_t start = line.find_first_not_of(" \t\n");
    if (start == std::string_view::npos) {
        return {};
    }
    line = line.substr(start);
    line = line.substr(0, line.find(','));
    return DosText::withoutTrailingBlanks(std::string(line));
}

// Shows the item on the message line, over all that an earlier message left there.
void showStatus(const std::string& item) {
    MainScreen::writeMessage(MainScreen::progressColumn, statusBlanks,
                             "Processing " + searchJob.dirPrefix + item, false);
}

// A DOS name as compared: upper case, one kind of directory separator.
std::string comparable(std::string_view name) {
    std::string result(name);
    for (char& c : result) {
        c = c == '/' ? '\\' : DosText::upper(c);
    }
    return result;
}

// True when the built name reaches a host file that this run may read: one that exists, is
// no directory, was not read before in this run and is none of the run's own files.
bool mayRead(const std::string& fileName) {
    if (!searchJob.printerMode && comparable(fileName) == comparable(searchJob.outputTarget)) {
        return false; // the report's own name
    }
    const Files::Status status = Files::statusOf(fileName);
    return status.kind == Files::Kind::file && filesRead.count({status.device, status.inode}) == 0 &&
           !FileRewrite::isOwnFile(status.device, status.inode);
}

// Notes the file the name reaches now as read.
void noteRead(const std::string& fileName) {
    const Files::Status status = Files::statusOf(fileName);
    if (status.kind == Files::Kind::file) {
        filesRead.insert({status.device, status.inode});
    }
}

// The per-file processing: names, rewrite file, lines, the hit line's rest, the commit.
void processFile(std::string_view line) {
    DosNames::forgetBuilt();
    const std::string extension =
        DosText::withoutTrailingBlanks(std::string(extensionField(line)));
    runFile.baseName = searchJob.dirPrefix +
                       DosText::withoutTrailingBlanks(std::string(line.substr(0, baseNameWidth)));
    runFile.fileName = runFile.baseName + (extension.empty() ? "" : "." + extension);
    runFile.fileChanged = false;
    runFile.heldZeroByte = false;
    DosNames::markBuilt(runFile.fileName);
    if (!mayRead(runFile.fileName)) {
        return;
    }
    noteRead(runFile.fileName);
    const bool replacing = searchJob.replacementLineCount != 0;
    if (replacing) {
        FileRewrite::begin(runFile.baseName, runFile.fileName);
    }
    HitList::startFile();
    if (replacing) {
        const LineReader::Summary read =
            LineReader::readFile(Files::inputFile, runFile.fileName, examineAndRewrite);
        FileRewrite::writeTail(read.tail);
        // A zero byte anywhere says the file is no text: it is reported, never rewritten.
        runFile.heldZeroByte = read.heldZeroByte;
    } else {
        LineReader::LineAction examine = LineMatcher::examineLine;
        LineReader::searchFile(Files::inputFile, runFile.fileName, examine, LineMatcher::findCandidate);
    }
    HitList::flushFile();
    Files::close(Files::inputFile);
    Files::close(Files::rewriteFile);
    if (replacing) {
        FileRewrite::commit(runFile.baseName, runFile.fileName);
        // A file replaced by its new text is another host file now, and still one read.
        noteRead(runFile.fileName);
    }
}

// A file pattern without wildcards that names a directory lists that directory's files:
// they are looked for there.
void followNamedDirectory() {
    const std::string& spec = searchJob.fileSpec;
    if (spec.find_first_of("*?") != std::string::npos ||
        Files::statusOf(spec).kind != Files::Kind::directory) {
        return;
    }
    const char last = spec.back();
    searchJob.dirPrefix = last == '\\' || last == '/' || last == ':' ? spec : spec + "\\";
    searchJob.extFilter.clear();
}

// The run's own files, as they are once the listing is made: never read.
void noteOwnFiles() {
    FileRewrite::forgetRun();
    if (!searchJob.printerMode) {
        FileRewrite::noteOwnFile(searchJob.outputTarget);
    }
    FileRewrite::noteOwnFile(workFileName);
    FileRewrite::noteOwnFile(settingsFileName);
}

} // namespace

void run() {
    filesRead.clear();
    DosNames::forgetBuilt();
    ReportWriter::openReport();
    Files::closeAll();

    Files::openOutput(Files::workFile, workFileName);
    Files::close(Files::workFile);
    Files::remove(workFileName);
    CommandShell::run("dir " + searchJob.fileSpec + " > " + std::string(workFileName));
    Files::closeAll();
    followNamedDirectory();
    noteOwnFiles();
    Files::openInput(Files::workFile, workFileName);

    while (!Files::atEnd(Files::workFile)) {
        const std::string line = Files::readLine(Files::workFile);
        if (!isEntry(line) || !selects(line)) {
            continue;
        }
        showStatus(itemOf(line));
        if (PollKey() == escape) {
            DosNames::forgetBuilt();
            Files::closeAll();
            Console::Cls();
            ReportWriter::finishReport();
            return;
        }
        processFile(line);
    }

    DosNames::forgetBuilt();
    Files::closeAll();
    Files::remove("tstmp.TXT");
    ReportWriter::finishReport();
}

int PollKey() {
    const std::string key = Console::PollKeyboardAtOnce();
    if (key.empty()) {
        return 0;
    }
    return static_cast<unsigned char>(key[0]);
}

} // namespace SearchRun
