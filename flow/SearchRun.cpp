// The run wires the units together: the reader hands lines to the per-file procedure, which
// asks the matcher, gives a match's line number to the hit list (which writes report lines),
// and in a run with a replacement hands every line on to the rewriter. A search only lets the
// reader skip the lines in which the matcher's search of the file's bytes finds nothing.
//
// The file list decides what is read: the entries of the directory that the pattern
// matches, by their host names. A directory, a FIFO, socket or device, a dangling link, a
// file already read in this run (through a link), or one the run writes itself (the report,
// the settings, a rewrite file or backup) is passed over: its status line is shown and
// nothing is opened, created or written for it.
#include "flow/SearchRun.h"

#include "flow/FileList.h"
#include "flow/LookAhead.h"

#include "durable/DirectoryLock.h"
#include "durable/KeptCopy.h"
#include "files/Files.h"
#include "host/Console.h"
#include "host/DirectoryListing.h"
#include "host/HostNames.h"
#include "host/HostText.h"
#include "host/RunError.h"
#include "job/SearchJob.h"
#include "replace/FileRewrite.h"
#include "replace/LineRewriter.h"
#include "replace/ReplacementText.h"
#include "screens/MainScreen.h"
#include "text/HitList.h"
#include "text/LineMatcher.h"
#include "text/LineReader.h"
#include "text/ReportWriter.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace SearchRun {

namespace {

constexpr std::string_view settingsFileName = "orv.cfg";
// The status line ends in column 79 at the latest.
constexpr int statusBlanks = 79;
constexpr std::string_view processing = "Processing ";
constexpr std::string_view elided = "...";

using FileList::ListedFile;
using Kind = DirectoryListing::EntryKind;

// The host files read in this run, by device and inode.
std::set<std::pair<std::uint64_t, std::uint64_t>> filesRead;
// The run's rewrite of its files: the file being rewritten, the run's own files and the
// commits waiting for their flush.
FileRewrite runRewrite;

// The worker count asked for (useWorkers); negative: one per core.
int workersAsked = -1;
constexpr int mostWorkers = 8;
// Files opened and handed to the workers ahead of the one being reported, per worker.
constexpr std::size_t filesAheadPerWorker = 2;
// For tests: called at the turn of a file read ahead (setAheadTurnHook).
std::function<void(std::string_view)> turnHook;

// The name as the screen shows it: each character code page 437 holds as its byte, any
// other as "?" (the name is escaped already, so it is valid UTF-8).
std::string screenName(std::string_view shownName) {
    std::string screen;
    std::size_t at = 0;
    while (at < shownName.size()) {
        const auto lead = static_cast<unsigned char>(shownName[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string cp437 = HostText::toCp437(shownName.substr(at, length));
        screen += cp437.size() == 1 ? cp437 : "?";
        at += length;
    }
    return screen;
}

// "Processing " and the file's name on the message line, over all that an earlier message
// left there; a name too long for the line shows "..." and its last characters.
void showStatus(Console& screen, const RunFile& file) {
    std::string name = screenName(file.fileName);
    const std::size_t room = static_cast<std::size_t>(statusBlanks) - processing.size();
    if (name.size() > room) {
        name = std::string(elided) + name.substr(name.size() - (room - elided.size()));
    }
    MainScreen::writeMessage(screen, MainScreen::progressColumn, statusBlanks,
                             std::string(processing) + name, false);
}

// The names of a listed file: shown (escaped), its host path, and the name the rewrite
// opens it by, which a bare device name (aux, con) would not be without a directory.
RunFile namesOf(const ListedFile& listed) {
    RunFile file;
    file.fileName = FileList::shown(listed.name);
    file.hostPath = listed.hostPath;
    return file;
}

// The name the replacement's units open a listed file by: its own name, and for a bare
// device name in the current directory (aux, con.) the same file with "./" before it.
std::string openableName(const ListedFile& listed) {
    if (listed.name.find_first_of("\\/:") == std::string::npos &&
        HostNames::deviceOf(listed.name).device != HostNames::Device::none) {
        return "./" + listed.name;
    }
    return listed.name;
}

// The directory part of a name as the run shows it, up to and including its last separator.
std::string_view directoryPartOf(std::string_view name) {
    const std::size_t separator = name.find_last_of("\\/:");
    return separator == std::string_view::npos ? std::string_view{} : name.substr(0, separator + 1);
}

// The host directory a host path is in: "" for the current one.
std::string directoryOf(const std::string& hostPath) {
    const std::size_t slash = hostPath.rfind('/');
    return slash == std::string::npos ? std::string() : hostPath.substr(0, slash == 0 ? 1 : slash);
}

// True when the file is already read in this run or one the run writes; notes it as read
// otherwise.
bool readBefore(const Files::Status& status) {
    const std::pair<std::uint64_t, std::uint64_t> identity{status.device, status.inode};
    if (filesRead.count(identity) != 0 ||
        runRewrite.isOwnFile(FileId{status.device, status.inode})) {
        return true;
    }
    filesRead.insert(identity);
    return false;
}

// True when a listed entry is one a search opens: a file, or a link that reaches one. A
// directory, FIFO, socket or device is never opened, nor is a link to one.
bool mayOpen(const ListedFile& listed) {
    if (listed.kind == Kind::link) {
        return Files::statusOfPath(listed.hostPath).kind == Files::Kind::file;
    }
    return listed.kind == Kind::file;
}

// The run's own files, as they are once the report is open: never read.
void noteOwnFiles(const SearchJob& job) {
    runRewrite = FileRewrite();
    if (!job.printerMode) {
        runRewrite.noteOwnFile(job.outputTarget);
    }
    runRewrite.noteOwnFile(settingsFileName);
    // Settings read from the configuration directory are the program's own there too.
    if (!job.settingsFile.empty()) {
        runRewrite.noteOwnFile(job.settingsFile);
    }
}

// Closes every file before the listing, but for a report that goes into a FIFO or a device
// node: a FIFO's reader takes its close for the end of the report, and one that has gone
// leaves nobody to open it again for.
void closeAllButAPipedReport() {
    if (Files::statusOfOpen(Files::reportFile).kind != Files::Kind::device) {
        Files::closeAll();
        return;
    }
    for (int number = 1; number <= Files::highestNumber; ++number) {
        if (number != Files::reportFile) {
            Files::close(number);
        }
    }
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

// The search of one listed file: the file opened once, and what the open reached (a file,
// read before or not, one of the run's own) told by the opened file itself.
void searchListedFile(const LineMatcher::SearchString& search, LineReader::Reader& reader,
                      const ListedFile& listed, const RunFile& file) {
    if (!mayOpen(listed)) {
        return;
    }
    const Files::Status status = reader.openListed(listed.hostPath, file.fileName);
    if (status.kind != Files::Kind::file) {
        return;
    }
    if (readBefore(status)) {
        reader.passOver();
        return;
    }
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
bool openAhead(const std::vector<ListedFile>& listing, LookAhead::Workers& workers,
               LookAhead::AheadFile& ahead, bool inTurn) {
    const ListedFile& listed = listing[ahead.entry];
    ahead.file = namesOf(listed);
    const RunFile& file = ahead.file;
    bool openable = false;
    try {
        openable = mayOpen(listed);
    } catch (...) {
        ahead.opened = true;
        ahead.failure = std::current_exception();
        return true;
    }
    if (!openable) {
        ahead.opened = true;
        return true;
    }
    // A file the listing found as a file is not looked at now: the worker looks at it just
    // before it reads it, and its turn looks at the name again (readAheadStillHolds).
    Files::Status listedStatus;
    listedStatus.kind = Files::Kind::file;
    listedStatus.device = listed.device;
    listedStatus.inode = listed.inode;
    Files::Opened opened;
    try {
        opened = Files::openListedFile(listed.hostPath, file.fileName, inTurn,
                                       listed.kind == Kind::file ? &listedStatus : nullptr);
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
    if (readBefore(opened.status)) {
        Files::closeOpened(opened.descriptor);
        return true;
    }
    ahead.identity = {opened.status.device, opened.status.inode};
    ahead.descriptor = opened.descriptor;
    workers.submit(ahead);
    return true;
}

// True when what was read ahead is what the file's turn would read: its name reaches, now,
// the very file the worker read (device and inode, as the listing claimed it for the
// read-once check), with the size and change time it had just before that read. A file
// renamed away, replaced, truncated, appended to or written in place since fails this.
bool readAheadStillHolds(const ListedFile& listed, const LookAhead::AheadFile& ahead) {
    const Files::Status& read = ahead.readStatus;
    if (read.kind != Files::Kind::file || read.device != ahead.identity.first ||
        read.inode != ahead.identity.second) {
        return false;
    }
    const Files::Status now = Files::statusOfPath(listed.hostPath);
    return now.kind == Files::Kind::file && now.device == read.device && now.inode == read.inode &&
           now.size == read.size && now.changedSeconds == read.changedSeconds &&
           now.changedNanoseconds == read.changedNanoseconds;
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

// Searches the first file of the look-ahead by its name, in its turn, as a run without
// workers would. The file the name reaches now is this entry's to read even when a later
// entry opened it ahead (a later file renamed over this one): that entry gives up what it
// read, and its own turn looks at its name again.
void searchInTurn(const LineMatcher::SearchString& search, LineReader::Reader& reader,
                  const std::vector<ListedFile>& listing, AheadFiles& ahead,
                  LookAhead::Workers& workers) {
    const LookAhead::AheadFile& current = *ahead.files.front();
    const ListedFile& listed = listing[current.entry];
    const Files::Status now = Files::statusOfPath(listed.hostPath);
    if (now.kind == Files::Kind::file) {
        const std::pair<std::uint64_t, std::uint64_t> reached{now.device, now.inode};
        for (std::size_t k = 1; k < ahead.files.size(); ++k) {
            LookAhead::AheadFile& later = *ahead.files[k];
            if (later.descriptor >= 0 && later.identity == reached) {
                workers.waitFor(later);
                Files::closeOpened(later.descriptor);
                later.descriptor = -1;
                later.hitLines.clear();
                later.failure = nullptr;
                filesRead.erase(reached);
            }
        }
    }
    searchListedFile(search, reader, listed, current.file);
}

// The search-only run with workers reading and scanning ahead. The run's thread keeps
// everything a single-threaded run does in listing order: the status line and the poll of
// each file, the opens and their checks, the hit list and the report; a file's hits (and
// its failure) are taken when its turn comes. The files ahead are opened only after the
// poll of the file before them, as a run without workers would. False when Esc ended it.
bool searchAhead(Console& screen, const std::vector<ListedFile>& listing,
                 const LineMatcher::SearchString& search, int workerTotal) {
    LineReader::Reader reader; // for a file that must be read again in its turn
    AheadFiles ahead;          // outlives the workers, which may still hold its files
    LookAhead::Workers workers(search, workerTotal);
    const std::size_t limit = filesAheadPerWorker * static_cast<std::size_t>(workerTotal);
    std::size_t next = 0; // the first entry of the list not yet taken ahead
    for (;;) {
        if (ahead.files.empty()) {
            if (next == listing.size()) {
                break;
            }
            ahead.files.push_back(std::make_unique<LookAhead::AheadFile>());
            ahead.files.back()->entry = next++;
        }
        LookAhead::AheadFile& current = *ahead.files.front();
        showStatus(screen, namesOf(listing[current.entry]));
        if (PollKey(screen) == Key::esc) {
            return false;
        }
        const bool openedAhead = current.opened;
        if (!current.opened) {
            openAhead(listing, workers, current, true);
        }
        bool opening = true;
        for (std::size_t k = 1; opening && k < ahead.files.size(); ++k) {
            opening = ahead.files[k]->opened;
        }
        while (next < listing.size() && opening && ahead.files.size() < limit) {
            ahead.files.push_back(std::make_unique<LookAhead::AheadFile>());
            ahead.files.back()->entry = next++;
            opening = openAhead(listing, workers, *ahead.files.back(), false);
        }
        if (current.descriptor >= 0) {
            workers.waitFor(current);
            Files::closeOpened(current.descriptor);
            current.descriptor = -1;
            if (turnHook) {
                turnHook(current.file.fileName);
            }
            if (!readAheadStillHolds(listing[current.entry], current)) {
                // Changed under its name since it was read ahead: what was read is dropped,
                // and the name is searched now, in its turn.
                filesRead.erase(current.identity);
                searchInTurn(search, reader, listing, ahead, workers);
                ahead.files.pop_front();
                continue;
            }
            HitList::startFile();
            for (const long long hitLine : current.hitLines) {
                HitList::addHit(current.file.fileName, hitLine);
            }
            if (current.failure) {
                std::rethrow_exception(current.failure);
            }
            HitList::flushFile();
        } else if (openedAhead) {
            // Nothing was read ahead: the name was missing, reached no file or one read
            // before, or failed to open. Its turn looks at the name again, as a run without
            // workers would, so a file made, put back or readable since is read now.
            searchInTurn(search, reader, listing, ahead, workers);
        } else if (current.failure) {
            std::rethrow_exception(current.failure);
        }
        ahead.files.pop_front();
    }
    return true;
}

// The files a replacement run did not rewrite because they have names outside the files
// it found; named after the run.
std::vector<std::string> linkedOutside;
// The files whose kept copy stays (their text changed after an interrupted rewrite): not
// rewritten in this run, and named after it.
std::set<std::pair<std::uint64_t, std::uint64_t>> keptAside;
std::vector<Outcome::Interrupted> interrupted;

// Before anything in the directory is read or backed up: every kept copy a killed rewrite
// left there either goes or gives its file the old text back, or stays, and then its file is
// left alone by this run.
void recoverDirectory(const SearchJob& job, DirectoryLock::Holds& holds) {
    const FileList::Directory directory = FileList::directoryOf(job.fileSpec);
    std::vector<KeptCopy::Left> left;
    std::string failedName;
    const std::string hostDirectory = directory.hostPath.empty() ? "." : directory.hostPath;
    // Recovery writes there too: a run that is replacing in the directory owns its kept
    // copies, so the directory is held before any of them is looked at.
    holds.hold(hostDirectory, DirectoryLock::shownDirectory(directory.shown));
    if (const int error = KeptCopy::recover(hostDirectory, left, failedName); error != 0) {
        const std::string name = directory.shown + failedName;
        RunError::raiseFromErrno(error, FileList::shown(name.empty() ? "." : name));
    }
    for (const KeptCopy::Left& one : left) {
        if (one.inode != 0) {
            keptAside.insert({one.device, one.inode});
        }
        interrupted.push_back({FileList::shown(directory.shown + one.fileName),
                               FileList::shown(directory.shown + one.keptName) +
                                   ", after its first " + std::to_string(one.textOffset) +
                                   " bytes"});
    }
}

void runListing(Console& screen, const SearchJob& job, const LineMatcher::SearchString& search,
                LineReader::Reader& reader, const std::vector<ListedFile>& listing,
                DirectoryLock::Holds& holds);

} // namespace

RunFile processFile(const SearchJob& job, const LineMatcher::SearchString& search,
                    LineReader::Reader& reader, const ListedFile& listed,
                    DirectoryLock::Holds* holds) {
    RunFile file = namesOf(listed);
    const bool replacing = job.replacing;
    if (!replacing) {
        searchListedFile(search, reader, listed, file);
        return file;
    }
    // A replacement rewrites a file only under its own name: a link the listing finds is
    // passed over, so that the run never writes outside the directories named.
    if (listed.kind != Kind::file) {
        return file;
    }
    if (holds != nullptr) {
        // Held from before anything is opened there until the run's commits are on disk.
        holds->hold(directoryOf(listed.hostPath),
                    DirectoryLock::shownDirectory(directoryPartOf(listed.name)));
    }
    const Files::Status status = reader.openListed(listed.hostPath, file.fileName);
    if (status.kind != Files::Kind::file) {
        return file;
    }
    if (readBefore(status)) {
        reader.passOver();
        return file;
    }
    if (keptAside.count({status.device, status.inode}) != 0) {
        // Changed after an interrupted rewrite: its kept copy stays, and so does the file.
        reader.passOver();
        filesRead.erase({status.device, status.inode});
        searchListedFile(search, reader, listed, file);
        return file;
    }
    if (status.links > listed.namesFound) {
        // Its other names lie outside the files named: writing it would change them too.
        reader.passOver();
        filesRead.erase({status.device, status.inode});
        linkedOutside.push_back(file.fileName);
        searchListedFile(search, reader, listed, file);
        return file;
    }
    const std::string openable = openableName(listed);
    runRewrite.begin(job, openable, status);
    HitList::startFile();
    LineRewriter::FileState rewriting;
    rewriting.output = &runRewrite;
    std::vector<long long> occurrences;
    const LineReader::Summary read = reader.readOpened([&](const Line& line) {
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
    runRewrite.writeTail(read.tail);
    // A zero byte anywhere says the file is no text: it is reported, never rewritten.
    file.heldZeroByte = read.heldZeroByte;
    HitList::flushFile();
    Files::close(Files::rewriteFile);
    // A file replaced by its new text is another host file now (or once its waiting commit
    // is made), and still one read.
    RunFile committed = file;
    committed.fileName = openable;
    if (const FileId replaced = runRewrite.commit(committed); !replaced.none()) {
        filesRead.insert({replaced.device, replaced.inode});
    } else if (file.fileChanged && !file.heldZeroByte) {
        const Files::Status now = Files::statusOfPath(listed.hostPath);
        if (now.kind == Files::Kind::file) {
            filesRead.insert({now.device, now.inode});
        }
    }
    return file;
}

RunFile processFile(const SearchJob& job, const LineMatcher::SearchString& search,
                    LineReader::Reader& reader, std::string_view name) {
    ListedFile listed;
    const HostNames::Resolved resolved = HostNames::resolve(name);
    listed.name = resolved.shown; // as the listing would spell it: the name on disk
    listed.hostPath = resolved.hostPath;
    const Files::Status status = Files::statusOfPath(listed.hostPath);
    listed.kind = status.kind == Files::Kind::file        ? Kind::file
                  : status.kind == Files::Kind::directory ? Kind::directory
                                                          : Kind::other;
    listed.inode = status.inode;
    listed.namesFound = status.links == 0 ? 1 : static_cast<std::size_t>(status.links);
    return processFile(job, search, reader, listed);
}

void resetAll() {
    filesRead.clear();
    linkedOutside.clear();
    keptAside.clear();
    interrupted.clear();
    HitList::reset();
    ReportWriter::reset();
    runRewrite = FileRewrite();
}

Outcome run(const SearchJob& job, Console& screen) {
    const LineMatcher::SearchString search = LineMatcher::prepare(job.searchText, job.exactCase);
    LineReader::Reader reader;
    filesRead.clear();
    linkedOutside.clear();
    keptAside.clear();
    interrupted.clear();
    ReportWriter::openReport(job, search);
    closeAllButAPipedReport();
    noteOwnFiles(job);
    // The directories the run writes into, held until its commits are on disk: declared
    // before the gathering, so that every way out makes the commits before it lets go.
    DirectoryLock::Holds holds;
    if (job.replacing) {
        recoverDirectory(job, holds);
    }
    const std::vector<ListedFile> listing = FileList::listFiles(job.fileSpec);

    // The commits are gathered and made in batches; every one of them is made, and on disk,
    // before the run ends, whether by its end, by Esc or by a run-time error.
    struct Gathering {
        Gathering() { runRewrite.gatherCommits(true); }
        ~Gathering() { runRewrite.gatherCommits(false); }
    } gathering;
    try {
        runListing(screen, job, search, reader, listing, holds);
    } catch (const RunError::Failure&) {
        try {
            runRewrite.finishCommits();
        } catch (const RunError::Failure&) {
            // The run's first error is the one reported.
        }
        throw;
    }
    return {std::exchange(linkedOutside, {}), std::exchange(interrupted, {})};
}

namespace {

void runListing(Console& screen, const SearchJob& job, const LineMatcher::SearchString& search,
                LineReader::Reader& reader, const std::vector<ListedFile>& listing,
                DirectoryLock::Holds& holds) {
    const int workerTotal = job.replacing ? 0 : workerCount();
    if (workerTotal > 0) {
        if (!searchAhead(screen, listing, search, workerTotal)) {
            Files::closeAll();
            screen.Cls();
            ReportWriter::finishReport();
            return;
        }
    }
    for (std::size_t k = 0; workerTotal == 0 && k < listing.size(); ++k) {
        showStatus(screen, namesOf(listing[k]));
        if (PollKey(screen) == Key::esc) {
            runRewrite.finishCommits();
            Files::closeAll();
            screen.Cls();
            ReportWriter::finishReport();
            return;
        }
        processFile(job, search, reader, listing[k], &holds);
    }

    runRewrite.finishCommits();
    Files::closeAll();
    ReportWriter::finishReport();
}

} // namespace

void useWorkers(int count) {
    workersAsked = count;
}

void setAheadTurnHook(std::function<void(std::string_view fileName)> hook) {
    turnHook = std::move(hook);
}

Key PollKey(Console& screen) {
    return screen.PollKeyboardAtOnce();
}

} // namespace SearchRun
