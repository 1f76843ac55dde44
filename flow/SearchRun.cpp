// The run wires the units together: the reader hands lines to the per-file procedure, which
// asks the matcher, gives a match's line number to the hit list (which writes report lines),
// and in a run with a replacement hands every line on to the rewriter. A search only lets the
// reader skip the lines in which the matcher's search of the file's bytes finds nothing.
//
// The listing decides what is read: only its file and directory lines are entries, a name
// is built with the extension the entry shows, and the name reaches the host file the
// listing showed, whatever its base (aux.c is no serial port). A name that reaches no file,
// a directory, a file already read in this run (through a link), or one the run writes
// itself (the report, the work file, the settings, a rewrite file or backup) is passed over:
// its status line is shown and nothing is opened, created or written for it.
#include "flow/SearchRun.h"

#include "flow/LookAhead.h"

#include "console/MainScreen.h"
#include "job/SearchJob.h"
#include "platform/CommandShell.h"
#include "platform/Console.h"
#include "platform/DosNames.h"
#include "platform/DosText.h"
#include "platform/Files.h"
#include "platform/HostText.h"
#include "platform/RunError.h"
#include "replace/FileRewrite.h"
#include "replace/LineRewriter.h"
#include "replace/ReplacementText.h"
#include "text/HitList.h"
#include "text/LineMatcher.h"
#include "text/LineReader.h"
#include "text/ReportWriter.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// The worker count asked for (useWorkers); negative: one per core.
int workersAsked = -1;
constexpr int mostWorkers = 8;
// Files opened and handed to the workers ahead of the one being reported, per worker.
constexpr std::size_t filesAheadPerWorker = 2;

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
bool selects(const SearchJob& job, std::string_view line) {
    const std::string_view extension = extensionField(line);
    const std::string& filter = job.extFilter;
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
void showStatus(const SearchJob& job, const std::string& item) {
    MainScreen::writeMessage(MainScreen::progressColumn, statusBlanks,
                             "Processing " + HostText::toCp437(job.dirPrefix) + item, false);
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
// The file is noted as read at once: the look that allows it is the one the note needs, and
// status keeps what it found.
bool mayRead(const SearchJob& job, const std::string& fileName, Files::Status& status) {
    if (!job.printerMode && comparable(fileName) == comparable(job.outputTarget)) {
        return false; // the report's own name
    }
    status = Files::statusOf(fileName);
    if (status.kind != Files::Kind::file || filesRead.count({status.device, status.inode}) != 0 ||
        FileRewrite::isOwnFile(status.device, status.inode)) {
        return false;
    }
    filesRead.insert({status.device, status.inode});
    return true;
}

// Notes the file the name reaches now as read.
void noteRead(const std::string& fileName) {
    const Files::Status status = Files::statusOf(fileName);
    if (status.kind == Files::Kind::file) {
        filesRead.insert({status.device, status.inode});
    }
}

// A file pattern without wildcards that names a directory lists that directory's files:
// they are looked for there.
void followNamedDirectory(SearchJob& job) {
    const std::string& pattern = job.fileSpec;
    if (pattern.find_first_of("*?") != std::string::npos ||
        Files::statusOf(pattern).kind != Files::Kind::directory) {
        return;
    }
    const char last = pattern.back();
    job.dirPrefix = last == '\\' || last == '/' || last == ':' ? pattern : pattern + "\\";
    job.extFilter.clear();
}

// The run's own files, as they are once the listing is made: never read.
void noteOwnFiles(const SearchJob& job) {
    FileRewrite::forgetRun();
    if (!job.printerMode) {
        FileRewrite::noteOwnFile(job.outputTarget);
    }
    FileRewrite::noteOwnFile(workFileName);
    FileRewrite::noteOwnFile(settingsFileName);
}

// The occurrences a typed replacement replaces: from the match on, left to right, each
// search resumed after the one before.
void findOccurrences(const LineMatcher::SearchString& search, std::string_view text, Match match,
                     std::vector<long long>& occurrences) {
    occurrences.clear();
    const auto length = static_cast<long long>(search.compared.size());
    for (long long position = match.position; position != 0;
         position = LineMatcher::findFrom(search, text, position + length)) {
        occurrences.push_back(position);
    }
}

// The search of one listed file: the name resolved once, the file opened once, and what
// the open reached (a file, read before or not, one of the run's own) told by the opened
// file itself.
void searchListedFile(const SearchJob& job, const LineMatcher::SearchString& search,
                      LineReader::Reader& reader, const RunFile& file) {
    if (!job.printerMode && comparable(file.fileName) == comparable(job.outputTarget)) {
        return; // the report's own name
    }
    const Files::Status status = reader.openListed(file.fileName);
    if (status.kind != Files::Kind::file) {
        return;
    }
    const std::pair<std::uint64_t, std::uint64_t> identity{status.device, status.inode};
    if (filesRead.count(identity) != 0 || FileRewrite::isOwnFile(status.device, status.inode)) {
        reader.passOver();
        return;
    }
    filesRead.insert(identity);
    HitList::startFile();
    reader.searchOpened(
        [&](const Line& line) {
            if (LineMatcher::examineLine(search, line.text).found) {
                HitList::addHit(file.fileName, line.number);
            }
            return Next::proceed;
        },
        [&](std::string_view bytes) { return LineMatcher::findCandidate(search, bytes); });
    HitList::flushFile();
}

// The names of a listing item: its base name and the name built with its extension, which
// is marked as built from the listing until the next item's.
RunFile namesOf(const SearchJob& job, std::string_view item) {
    DosNames::forgetBuilt();
    RunFile file;
    const std::string extension = DosText::withoutTrailingBlanks(std::string(extensionField(item)));
    file.baseName =
        job.dirPrefix + DosText::withoutTrailingBlanks(std::string(item.substr(0, baseNameWidth)));
    file.fileName = file.baseName + (extension.empty() ? "" : "." + extension);
    DosNames::markBuilt(file.fileName);
    return file;
}

// The number of workers for a search-only run.
int workerCount() {
    if (workersAsked >= 0) {
        return workersAsked;
    }
    const auto cores = static_cast<int>(std::thread::hardware_concurrency());
    return cores <= 1 ? 0 : std::min(cores, mostWorkers);
}

// Opens a file of the look-ahead as searchListedFile does, the name's checks and the
// read-once check on the run's thread in listing order; a file to read is handed to a
// worker. A failure of the open waits for the file's turn.
// A file ahead that another program's lease holds is not waited for: it is left unopened
// (false), to be opened in its turn, as a run without workers would, and nothing after it
// is opened before it.
bool openAhead(const SearchJob& job, LookAhead::Workers& workers, LookAhead::AheadFile& ahead,
               bool inTurn) {
    ahead.file = namesOf(job, ahead.line);
    const RunFile& file = ahead.file;
    if (!job.printerMode && comparable(file.fileName) == comparable(job.outputTarget)) {
        ahead.opened = true;
        return true; // the report's own name
    }
    Files::Opened opened;
    try {
        opened = Files::openListedFile(file.fileName, inTurn);
    } catch (...) {
        ahead.opened = true;
        ahead.failure = std::current_exception();
        return true;
    }
    if (opened.wouldWait) {
        return false;
    }
    ahead.opened = true;
    if (opened.descriptor < 0) {
        return true;
    }
    const Files::Status& status = opened.status;
    const std::pair<std::uint64_t, std::uint64_t> identity{status.device, status.inode};
    if (filesRead.count(identity) != 0 || FileRewrite::isOwnFile(status.device, status.inode)) {
        Files::closeOpened(opened.descriptor);
        return true;
    }
    filesRead.insert(identity);
    ahead.identity = identity;
    ahead.descriptor = opened.descriptor;
    workers.submit(ahead);
    return true;
}

// The files of the look-ahead that are open; closed on every way out of the run, once the
// workers have stopped.
struct AheadFiles {
    std::deque<std::unique_ptr<LookAhead::AheadFile>> files;
    ~AheadFiles() {
        for (const auto& file : files) {
            Files::closeOpened(file->descriptor);
        }
    }
};

// The next entry of the listing the run selects; false at the listing's end.
bool nextSelected(const SearchJob& job, std::string& line) {
    while (!Files::atEnd(Files::workFile)) {
        line = Files::readLine(Files::workFile);
        if (isEntry(line) && selects(job, line)) {
            return true;
        }
    }
    return false;
}

// The search-only run with workers reading and scanning ahead. The run's thread keeps
// everything a single-threaded run does in listing order: the status line and the poll of
// each file, the opens and their checks, the hit list and the report; a file's hits (and
// its failure) are taken when its turn comes. The files ahead are opened only after the
// poll of the file before them, as a run without workers would. False when Esc ended it.
bool searchAhead(const SearchJob& job, const LineMatcher::SearchString& search, int workerTotal) {
    LineReader::Reader reader; // for a file that must be read again in its turn
    AheadFiles ahead;          // outlives the workers, which may still hold its files
    LookAhead::Workers workers(search, workerTotal);
    const std::size_t limit = filesAheadPerWorker * static_cast<std::size_t>(workerTotal);
    bool listingLeft = true;
    std::string line;
    for (;;) {
        if (ahead.files.empty()) {
            if (!nextSelected(job, line)) {
                break;
            }
            ahead.files.push_back(std::make_unique<LookAhead::AheadFile>());
            ahead.files.back()->line = line;
        }
        LookAhead::AheadFile& current = *ahead.files.front();
        if (current.listingFailed) {
            std::rethrow_exception(current.failure);
        }
        showStatus(job, itemOf(current.line));
        if (PollKey() == escape) {
            return false;
        }
        if (!current.opened) {
            openAhead(job, workers, current, true);
        } else if (current.descriptor >= 0 && !Files::stillLinked(current.descriptor)) {
            // Opened ahead, then removed or replaced under its name before its turn: what was
            // read ahead is dropped, and the name is searched now.
            workers.waitFor(current);
            Files::closeOpened(current.descriptor);
            current.descriptor = -1;
            filesRead.erase(current.identity);
            DosNames::forgetBuilt();
            DosNames::markBuilt(current.file.fileName);
            searchListedFile(job, search, reader, current.file);
            ahead.files.pop_front();
            continue;
        }
        bool opening = true;
        for (std::size_t k = 1; opening && k < ahead.files.size(); ++k) {
            opening = ahead.files[k]->opened;
        }
        while (listingLeft && opening && ahead.files.size() < limit) {
            auto next = std::make_unique<LookAhead::AheadFile>();
            try {
                listingLeft = nextSelected(job, line);
            } catch (...) {
                listingLeft = false;
                next->listingFailed = true;
                next->failure = std::current_exception();
                ahead.files.push_back(std::move(next));
                break;
            }
            if (!listingLeft) {
                break;
            }
            next->line = line;
            ahead.files.push_back(std::move(next));
            opening = openAhead(job, workers, *ahead.files.back(), false);
        }
        if (current.descriptor >= 0) {
            workers.waitFor(current);
            Files::closeOpened(current.descriptor);
            current.descriptor = -1;
            HitList::startFile();
            for (const long long hitLine : current.hitLines) {
                HitList::addHit(current.file.fileName, hitLine);
            }
            if (current.failure) {
                std::rethrow_exception(current.failure);
            }
            HitList::flushFile();
        } else if (current.failure) {
            std::rethrow_exception(current.failure);
        }
        ahead.files.pop_front();
    }
    return true;
}

void runListing(const SearchJob& job, const LineMatcher::SearchString& search,
                LineReader::Reader& reader);

} // namespace

RunFile processFile(const SearchJob& job, const LineMatcher::SearchString& search,
                    LineReader::Reader& reader, std::string_view item) {
    RunFile file = namesOf(job, item);
    const bool replacing = job.replacementLineCount != 0;
    if (!replacing) {
        searchListedFile(job, search, reader, file);
        return file;
    }
    Files::Status status;
    if (!mayRead(job, file.fileName, status)) {
        return file;
    }
    FileRewrite::begin(job, file.baseName, file.fileName, status);
    HitList::startFile();
    LineRewriter::FileState rewriting;
    std::vector<long long> occurrences;
    const LineReader::Summary read = reader.readFile(file.fileName, [&](const Line& line) {
        const Match match = LineMatcher::examineLine(search, line.text);
        occurrences.clear();
        if (match.found) {
            HitList::addHit(file.fileName, line.number);
            if (job.replacement.fromFile) {
                occurrences.push_back(match.position);
            } else {
                findOccurrences(search, line.text, match, occurrences);
            }
        }
        if (LineRewriter::passLine(job.replacement, search.compared.size(), rewriting, line,
                                   occurrences)) {
            file.fileChanged = true;
        }
        return Next::proceed;
    });
    FileRewrite::writeTail(read.tail);
    // A zero byte anywhere says the file is no text: it is reported, never rewritten.
    file.heldZeroByte = read.heldZeroByte;
    HitList::flushFile();
    Files::close(Files::rewriteFile);
    // A file replaced by its new text is another host file now (or once its waiting commit
    // is made), and still one read.
    // A file left as it was is the one mayRead noted.
    if (const auto replaced = FileRewrite::commit(file); replaced.second != 0) {
        filesRead.insert(replaced);
    } else if (file.fileChanged && !file.heldZeroByte) {
        noteRead(file.fileName);
    }
    return file;
}

void resetAll() {
    filesRead.clear();
    DosNames::forgetBuilt();
    HitList::reset();
    ReportWriter::reset();
    FileRewrite::forgetRun();
}

void run(const SearchJob& typedJob) {
    // The listing may tell the run to look in a directory the file specification named.
    SearchJob job = typedJob;
    const LineMatcher::SearchString search = LineMatcher::prepare(job.searchText, job.exactCase);
    LineReader::Reader reader;
    filesRead.clear();
    DosNames::forgetBuilt();
    ReportWriter::openReport(job, search);
    Files::closeAll();

    Files::openOutput(Files::workFile, workFileName);
    Files::close(Files::workFile);
    Files::remove(workFileName);
    CommandShell::run("dir " + job.fileSpec + " > " + std::string(workFileName));
    Files::closeAll();
    followNamedDirectory(job);
    noteOwnFiles(job);
    Files::openInput(Files::workFile, workFileName);

    // The commits are gathered and made in batches; every one of them is made, and on disk,
    // before the run ends, whether by its end, by Esc or by a run-time error.
    struct Gathering {
        Gathering() { FileRewrite::gatherCommits(true); }
        ~Gathering() { FileRewrite::gatherCommits(false); }
    } gathering;
    try {
        runListing(job, search, reader);
    } catch (const RunError::Failure&) {
        try {
            FileRewrite::finishCommits();
        } catch (const RunError::Failure&) {
            // The run's first error is the one reported.
        }
        throw;
    }
}

namespace {

void runListing(const SearchJob& job, const LineMatcher::SearchString& search,
                LineReader::Reader& reader) {
    const int workerTotal = job.replacementLineCount == 0 ? workerCount() : 0;
    if (workerTotal > 0) {
        if (!searchAhead(job, search, workerTotal)) {
            DosNames::forgetBuilt();
            Files::closeAll();
            Console::Cls();
            ReportWriter::finishReport();
            return;
        }
    }
    while (workerTotal == 0 && !Files::atEnd(Files::workFile)) {
        const std::string line = Files::readLine(Files::workFile);
        if (!isEntry(line) || !selects(job, line)) {
            continue;
        }
        showStatus(job, itemOf(line));
        if (PollKey() == escape) {
            FileRewrite::finishCommits();
            DosNames::forgetBuilt();
            Files::closeAll();
            Console::Cls();
            ReportWriter::finishReport();
            return;
        }
        processFile(job, search, reader, line);
    }

    FileRewrite::finishCommits();
    DosNames::forgetBuilt();
    Files::closeAll();
    Files::remove("tstmp.TXT");
    ReportWriter::finishReport();
}

} // namespace

void useWorkers(int count) {
    workersAsked = count;
}

int PollKey() {
    const std::string key = Console::PollKeyboardAtOnce();
    if (key.empty()) {
        return 0;
    }
    return static_cast<unsigned char>(key[0]);
}

} // namespace SearchRun
