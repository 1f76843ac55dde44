// The run wires the units together: the reader hands lines to the per-file procedure, which
// asks the matcher, gives a match's line number to the report (the run's hit sink), and in a
// run with a replacement hands every line on to the rewriter. A search only lets the reader
// skip the lines in which the matcher's search of the file's bytes finds nothing.
//
// The file list decides what is read: the entries of the directory that the pattern
// matches, by their host names. A directory, a FIFO, socket or device, a dangling link, a
// file already read in this run (through a link), or one the run writes itself (the report,
// the settings, a rewrite file or backup) is passed over: its status line is shown and
// nothing is opened, created or written for it.
#include "flow/SearchRun.h"

#include "flow/AheadSearch.h"
#include "flow/FileSearch.h"
#include "flow/ListedNames.h"
#include "flow/RewriteAhead.h"

#include "durable/Journal.h"
#include "durable/KeptCopy.h"
#include "host/Console.h"
#include "host/DirectoryListing.h"
#include "host/HostNames.h"
#include "host/RunError.h"
#include "replace/FileRewrite.h"
#include "replace/LineRewriter.h"
#include "settings/SettingsFile.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace SearchRun {

namespace {

constexpr std::string_view settingsFileName = "orv.cfg";
constexpr int mostWorkers = 8;

using FileList::ListedFile;
using Kind = DirectoryListing::EntryKind;

// A report into a FIFO or a device whose reader takes no more: the run waits for the reader
// or for Esc, so that Esc ends the run within a moment as it does between two files.
constexpr int escapeCheckMilliseconds = 50;

} // namespace

bool Run::EscOrWritable::untilWritable(int descriptor) {
    while (!Files::waitWritable(descriptor, escapeCheckMilliseconds)) {
        if (console.escapePressed()) {
            return false;
        }
    }
    return true;
}

Run::Run(const SearchJob& job, Printer::Job& printJob, Console& screen, Options options)
    : job(job), options(std::move(options)), screenConsole(screen),
      console(this->options.console != nullptr ? *this->options.console : screenConsole),
      search(LineMatcher::prepare(job.searchText, job.exactCase, this->options.vectorScan)),
      files(&printJob, &screen), runReport(job, search, files, printJob),
      reader(Files::inputFile, this->options.vectorScan), seen(job.replacing ? &rewrite : nullptr),
      writeWait(console) {
    files.setWriteWait(&writeWait);
}

RunFile Run::processFile(const ListedFile& listed, DirectoryLock::Holds* holds) {
    if (job.replacing) {
        return replaceListed(listed, holds);
    }
    RunFile file = ListedNames::namesOf(listed);
    FileSearch::searchListed(search, reader, seen, runReport, listed, file);
    return file;
}

// A replacement rewrites a file only under its own name: a link the listing finds is passed
// over, so that the run never writes outside the directories named.
RunFile Run::replaceListed(const ListedFile& listed, DirectoryLock::Holds* holds) {
    RunFile file = ListedNames::namesOf(listed);
    if (listed.kind != Kind::file) {
        return file;
    }
    if (holds != nullptr) {
        // Held from before anything is opened there until the run's commits are on disk.
        holds->hold(ListedNames::directoryOf(listed.hostPath),
                    DirectoryLock::shownDirectory(ListedNames::directoryPartOf(listed.name)));
    }
    const Files::Status status = reader.openListed(listed.hostPath, file.fileName);
    if (status.kind != Files::Kind::file) {
        return file;
    }
    if (seen.readBefore(status)) {
        reader.passOver();
        return file;
    }
    const FilesSeen::Identity identity = FilesSeen::identityOf(status);
    // Changed after an interrupted rewrite (its kept copy stays, and so does the file), or
    // with other names outside the files named (writing it would change them too): searched
    // only.
    const bool keptAside = seen.isKeptAside(identity);
    if (keptAside || status.links > listed.namesFound) {
        reader.passOver();
        seen.forgetRead(identity);
        if (!keptAside) {
            outcome.linkedOutside.push_back(file.fileName);
        }
        FileSearch::searchListed(search, reader, seen, runReport, listed, file);
        return file;
    }
    return rewriteOpened(listed, status, std::move(file));
}

// Reads the file the reader has open, hands every line to the rewriter, and commits.
RunFile Run::rewriteOpened(const ListedFile& listed, const Files::Status& status, RunFile file) {
    const std::string openable = ListedNames::openableName(listed);
    rewrite.begin(job, openable, status);
    runReport.begin(file.fileName);
    LineRewriter::FileState rewriting;
    std::vector<long long> occurrences;
    const LineReader::Summary read = reader.readOpened([&](const Line& line) {
        rewrite.readLine(line.text, line.lineEnd);
        const Match match = LineMatcher::examineLine(search, line.text);
        occurrences.clear();
        if (match.found) {
            runReport.hit(line.number);
            RewriteAhead::occurrencesOf(search, job.replacement, line.text, match, occurrences);
        }
        if (LineRewriter::passLine(job.replacement, search.compared.size(), rewriting, line,
                                   occurrences, rewrite)) {
            file.fileChanged = true;
        }
        return Next::proceed;
    });
    rewrite.writeTail(read.tail);
    // A zero byte anywhere says the file is no text: it is reported, never rewritten.
    file.heldZeroByte = read.heldZeroByte;
    runReport.end();
    commitRewritten(listed, file);
    return file;
}

// Commits the file rewritten (its new text with the rewrite): a file replaced by its new text
// is another host file now (or once its waiting commit is made), and still one read.
void Run::commitRewritten(const ListedFile& listed, const RunFile& file) {
    RunFile committed = file;
    committed.fileName = ListedNames::openableName(listed);
    if (const FileId replaced = rewrite.commit(committed); !replaced.none()) {
        seen.noteRead(replaced);
    } else if (file.fileChanged && !file.heldZeroByte) {
        const Files::Status now = Files::statusOfPath(listed.hostPath);
        if (now.kind == Files::Kind::file) {
            seen.noteRead(FilesSeen::identityOf(now));
        }
    }
}

RunFile Run::processFile(std::string_view name) {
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
    return processFile(listed);
}

// The run's own files, as they are once the report is open: never read, and with a
// replacement never written a backup over.
void Run::noteOwnFiles() {
    std::vector<std::string> own;
    if (!job.printerMode) {
        own.push_back(job.outputTarget);
    }
    own.emplace_back(settingsFileName);
    // Settings read from the configuration directory are the program's own there too.
    if (!job.settingsFile.empty()) {
        own.push_back(job.settingsFile);
    }
    for (const std::string& name : own) {
        seen.noteOwn(name);
        if (job.replacing) {
            rewrite.noteOwnFile(name);
        }
    }
}

// Closes the report after its header, but for one that goes into a FIFO or a device node:
// a FIFO's reader takes its close for the end of the report, and one that has gone leaves
// nobody to open it again for.
void Run::closeAllButAPipedReport() {
    if (files.statusOfOpen(Files::reportFile).kind != Files::Kind::device) {
        files.closeAll();
        return;
    }
    for (int number = 1; number <= Files::highestNumber; ++number) {
        if (number != Files::reportFile) {
            files.close(number);
        }
    }
}

// Before anything in the directory is read or backed up: every kept copy a killed rewrite
// left there either goes or gives its file the old text back, or stays, and then its file is
// left alone by this run. shownDirectory ends in its separator, or is "".
void Run::recoverDirectory(DirectoryLock::Holds& holds, const std::string& hostDirectory,
                           const std::string& shownDirectory) {
    std::vector<KeptCopy::Left> left;
    std::string failedName;
    const std::string host = hostDirectory.empty() ? "." : hostDirectory;
    // Recovery writes there too: a run that is replacing in the directory owns its kept
    // copies, so the directory is held before any of them is looked at.
    holds.hold(host, DirectoryLock::shownDirectory(shownDirectory));
    if (const int error = KeptCopy::recover(host, left, failedName); error != 0) {
        const std::string name = shownDirectory + failedName;
        RunError::raiseFromErrno(error, FileList::shown(name.empty() ? "." : name));
    }
    for (const KeptCopy::Left& one : left) {
        if (one.inode != 0) {
            seen.keepAside({one.device, one.inode});
        }
        outcome.interrupted.push_back({FileList::shown(shownDirectory + one.fileName),
                                       FileList::shown(shownDirectory + one.keptName) +
                                           ", after its first " + std::to_string(one.textOffset) +
                                           " bytes"});
    }
}

// The number of workers for a search-only run.
int Run::workerCount() const {
    if (options.workers >= 0) {
        return options.workers;
    }
    const auto cores = static_cast<int>(std::thread::hardware_concurrency());
    return cores <= 1 ? 0 : std::min(cores, mostWorkers);
}

Outcome Run::go() {
    try {
        return wholeRun();
    } catch (const Files::WriteGivenUp&) {
        // Esc while the report's reader took nothing: the run ends as Esc between two files
        // ends it, with the report as far as its reader has taken it.
        files.closeAll();
        console.clear();
        runReport.finish();
        return std::exchange(outcome, {});
    } catch (const RunError::Failure&) {
        // What the run wrote before the failure still reaches its files and devices; a second
        // failure there cannot be reported any better than the first.
        try {
            files.closeAll();
        } catch (const RunError::Failure&) {
        }
        throw;
    }
}

Outcome Run::wholeRun() {
    runReport.open();
    closeAllButAPipedReport();
    noteOwnFiles();
    // A replacement run holds the journal of the directory it starts in while it runs: a
    // second one started there ends here, before it reads or writes anything, as one that
    // meets a held directory does. The journal itself is replaced at the first commit.
    std::optional<Journal::Lock> journalLock;
    std::optional<Journal::Writer> journal;
    struct Unhooked {
        FileRewrite& rewrite;
        ~Unhooked() { rewrite.keepJournal(nullptr); }
    } unhooked{rewrite};
    if (job.replacing) {
        if (const std::optional<Journal::Place> place =
                options.journal ? options.journal : Journal::placeHere()) {
            journalLock = Journal::Lock::take(*place);
            if (!journalLock) {
                RunError::raise(RunError::Kind::anotherRunReplacing, ".");
            }
            journal.emplace(*place, job.keepBackups == BackupRule::keep);
            rewrite.keepJournal(&*journal);
        }
    }
    // The directories the run writes into, held until its commits are on disk: declared
    // before the gathering, so that every way out makes the commits before it lets go.
    DirectoryLock::Holds holds;
    if (job.replacing) {
        const FileList::Directory directory = FileList::directoryOf(job.fileSpec);
        recoverDirectory(holds, directory.hostPath, directory.shown);
    }
    FileList::Listing listing(job.fileSpec, job.replacing);

    // The commits are gathered and made in batches; every one of them is made, and on disk,
    // before the run ends, whether by its end, by Esc or by a run-time error.
    // A search only has nothing to commit and leaves the rewrite alone.
    struct Gathering {
        FileRewrite* rewrite;
        explicit Gathering(FileRewrite* rewrite) : rewrite(rewrite) {
            if (rewrite != nullptr) {
                rewrite->gatherCommits(true);
            }
        }
        ~Gathering() {
            if (rewrite != nullptr) {
                rewrite->gatherCommits(false);
            }
        }
        Gathering(const Gathering&) = delete;
        Gathering& operator=(const Gathering&) = delete;
    } gathering(job.replacing ? &rewrite : nullptr);
    try {
        runListing(listing, holds);
        outcome.notSearched = listing.notSearched();
    } catch (const Files::WriteGivenUp&) {
        finishCommits();
        throw;
    } catch (const RunError::Failure&) {
        try {
            finishCommits();
        } catch (const RunError::Failure&) {
            // The run's first error is the one reported.
        }
        throw;
    }
    return std::exchange(outcome, {});
}

// Makes every commit the run gathered (a replacement's).
void Run::finishCommits() {
    if (job.replacing) {
        rewrite.finishCommits();
    }
}

namespace {

// A host directory as a key: without a trailing "/", "" for the current one.
std::string directoryKey(std::string directory) {
    if (directory == ".") {
        directory.clear();
    }
    while (directory.size() > 1 && directory.back() == '/') {
        directory.pop_back();
    }
    return directory;
}

} // namespace

// One listed file of a replacement with workers. The run's thread opens it and makes its
// checks (in listing order, once the file before it is polled), hands it to a worker, and
// takes what the worker made of it in its turn.
struct Run::AheadFile {
    FileList::ListedFile listed;
    RunFile file;
    bool opened = false; // its open and its checks are made
    // Kept for its turn: the file as opened, and whether it is searched only because of its
    // links outside the files named (said after the run).
    Files::Status status;
    FilesSeen::Identity identity;
    bool linkedOutside = false;
    std::optional<RunError::Failure> openFailure;
    RewriteAhead::Work work;

    AheadFile() = default;
    AheadFile(const AheadFile&) = delete;
    AheadFile& operator=(const AheadFile&) = delete;
    ~AheadFile() { Files::closeOpened(work.descriptor); }
};

// The files of a replacement ahead of the one in its turn, and the workers that rewrite
// them. Files are opened ahead only in the directory the run has recovered and holds: the
// first file of another directory waits for its turn, so that its directory is held and
// recovered before anything there is opened, as without workers.
class Run::ReplaceAhead {
  public:
    ReplaceAhead(Run& run, FileList::Listing& listing, DirectoryLock::Holds& holds, int workerTotal)
        : run(run), listing(listing), holds(holds),
          limit(filesAheadPerWorker * static_cast<std::size_t>(workerTotal)),
          workers(run.search, run.job.replacement, workerTotal) {}
    ReplaceAhead(const ReplaceAhead&) = delete;
    ReplaceAhead& operator=(const ReplaceAhead&) = delete;
    // The workers stop (declared last, they go first) before the files they hold are closed
    // and their unnamed temporaries dropped.
    ~ReplaceAhead() = default;

    bool go();

  private:
    // Enough files ahead to keep every worker busy while the run's thread commits a batch.
    static constexpr std::size_t filesAheadPerWorker = 4;

    bool takeNext();
    bool sameDirectory(const AheadFile& ahead) const;
    bool openAhead(AheadFile& ahead, bool inTurn);
    void openFilesAhead();
    bool readAheadStillHolds(const AheadFile& ahead) const;
    void replaceInTurn(AheadFile& current);
    void takeWork(AheadFile& current);
    void takeTurn(AheadFile& current, bool openedAhead);

    Run& run;
    FileList::Listing& listing;
    DirectoryLock::Holds& holds;
    const std::size_t limit;
    bool listingOver = false;
    // The directory recovered and held last, and the one whose stale temporaries were last
    // looked for (directoryKey).
    std::string recovered;
    std::string staleLookedIn;
    bool staleLooked = false;
    std::deque<std::unique_ptr<AheadFile>> files;
    RewriteAhead::Workers workers;
};

bool Run::ReplaceAhead::takeNext() {
    if (listingOver) {
        return false;
    }
    std::optional<ListedFile> listed = listing.next();
    if (!listed) {
        listingOver = true;
        return false;
    }
    files.push_back(std::make_unique<AheadFile>());
    files.back()->listed = std::move(*listed);
    files.back()->file = ListedNames::namesOf(files.back()->listed);
    return true;
}

// True when the listed file is in the directory recovered last (always, but in a walk).
bool Run::ReplaceAhead::sameDirectory(const AheadFile& ahead) const {
    return !listing.walks() ||
           directoryKey(ListedNames::directoryOf(ahead.listed.hostPath)) == recovered;
}

// What replaceListed does before the file is read: the hold of its directory, the open and
// the checks of what it reached, on the run's thread in listing order; a file to read goes
// to a worker. A failure waits for the file's turn. A file ahead under another program's
// lease is not waited for: it is left unopened (false) for its turn.
bool Run::ReplaceAhead::openAhead(AheadFile& ahead, bool inTurn) {
    const ListedFile& listed = ahead.listed;
    if (listed.kind != Kind::file) {
        ahead.opened = true;
        return true;
    }
    Files::Opened opened;
    try {
        holds.hold(ListedNames::directoryOf(listed.hostPath),
                   DirectoryLock::shownDirectory(ListedNames::directoryPartOf(listed.name)));
        opened = Files::openListedFile(listed.hostPath, ahead.file.fileName, inTurn);
    } catch (const RunError::Failure& failure) {
        ahead.opened = true;
        ahead.openFailure = failure;
        return true;
    }
    if (opened.wouldWait) {
        return false;
    }
    ahead.opened = true;
    if (opened.descriptor < 0) {
        return true;
    }
    if (run.seen.readBefore(opened.status)) {
        Files::closeOpened(opened.descriptor);
        return true;
    }
    const FilesSeen::Identity identity = FilesSeen::identityOf(opened.status);
    // Changed after an interrupted rewrite, or with other names outside the files named:
    // searched only.
    const bool keptAside = run.seen.isKeptAside(identity);
    if (keptAside || opened.status.links > listed.namesFound) {
        run.seen.forgetRead(identity);
        ahead.work.searchOnly = true;
        ahead.linkedOutside = !keptAside;
    }
    ahead.status = opened.status;
    ahead.identity = identity;
    ahead.work.fileName = ahead.file.fileName;
    ahead.work.openable = ListedNames::openableName(listed);
    ahead.work.descriptor = opened.descriptor;
    ahead.work.hashes = run.rewrite.hashesTaken(run.job);
    if (!ahead.work.searchOnly) {
        // The workers make temporaries here: the stale ones a killed run left go first, once
        // per directory, as the first temporary made there would see to.
        const std::string directory = directoryKey(ListedNames::directoryOf(listed.hostPath));
        if (!staleLooked || directory != staleLookedIn) {
            staleLooked =
                FileReplace::lookForStale(ahead.work.openable, run.rewrite.commits()).ok();
            staleLookedIn = directory;
        }
    }
    workers.submit(ahead.work);
    return true;
}

// Opens the files after the one in its turn, up to the limit, while every one before them
// is opened, and only in the directory it is in.
void Run::ReplaceAhead::openFilesAhead() {
    bool opening = true;
    for (std::size_t k = 1; opening && k < files.size(); ++k) {
        opening = files[k]->opened;
    }
    while (opening && files.size() < limit && takeNext()) {
        opening = sameDirectory(*files.back()) && openAhead(*files.back(), false);
    }
}

// True when what was read ahead is what the file's turn would read: its name reaches, now,
// the very file the worker read, with the size and change time it had when it was opened.
bool Run::ReplaceAhead::readAheadStillHolds(const AheadFile& ahead) const {
    const Files::Status& read = ahead.status;
    const Files::Status now = Files::statusOfPath(ahead.listed.hostPath);
    return now.kind == Files::Kind::file && now.device == read.device && now.inode == read.inode &&
           now.size == read.size && now.changedSeconds == read.changedSeconds &&
           now.changedNanoseconds == read.changedNanoseconds;
}

// Rewrites the file by its name, in its turn, as a run without workers would. The file the
// name reaches now is this entry's even when a later entry opened it ahead (a later file
// renamed over this one): that entry gives up what it made, and its own turn looks at its
// name again.
void Run::ReplaceAhead::replaceInTurn(AheadFile& current) {
    const Files::Status now = Files::statusOfPath(current.listed.hostPath);
    if (now.kind == Files::Kind::file) {
        const FilesSeen::Identity reached = FilesSeen::identityOf(now);
        for (std::size_t k = 1; k < files.size(); ++k) {
            AheadFile& later = *files[k];
            if (later.work.descriptor >= 0 && later.identity == reached) {
                workers.waitFor(later.work);
                Files::closeOpened(later.work.descriptor);
                later.work.descriptor = -1;
                later.work.result = RewriteAhead::Rewritten();
                run.seen.forgetRead(reached);
            }
        }
    }
    run.replaceListed(current.listed, &holds);
}

// What a worker made of the file goes to the report and its new text to the rewrite's
// commit, as a run without workers would make them now.
void Run::ReplaceAhead::takeWork(AheadFile& current) {
    RewriteAhead::Work& work = current.work;
    RewriteAhead::Rewritten& made = work.result;
    RunFile& file = current.file;
    if (!work.searchOnly) {
        run.rewrite.begin(run.job, work.openable, current.status);
    } else if (current.linkedOutside) {
        run.outcome.linkedOutside.push_back(file.fileName);
    }
    run.runReport.begin(file.fileName);
    for (const long long line : made.hitLines) {
        run.runReport.hit(line);
    }
    if (made.failure && !made.failedAfterRead) {
        throw *made.failure;
    }
    run.runReport.end();
    if (work.searchOnly) {
        return;
    }
    file.fileChanged = made.changed;
    file.heldZeroByte = made.heldZeroByte;
    if (made.failure) {
        throw *made.failure;
    }
    run.rewrite.takeWritten(std::move(made.text));
    run.commitRewritten(current.listed, file);
}

// The turn of the first file. What was read ahead stands only while the name still reaches
// that file unchanged; anything else, and a file that had nothing read ahead, is looked at
// again now by its name, so a file made, put back or changed since is the one rewritten.
void Run::ReplaceAhead::takeTurn(AheadFile& current, bool openedAhead) {
    RewriteAhead::Work& work = current.work;
    if (work.descriptor >= 0) {
        workers.waitFor(work);
        Files::closeOpened(work.descriptor);
        work.descriptor = -1;
        if (run.options.aheadTurnHook) {
            run.options.aheadTurnHook(current.file.fileName);
        }
        if (!openedAhead || readAheadStillHolds(current)) {
            takeWork(current);
            return;
        }
        run.seen.forgetRead(current.identity);
        work.result = RewriteAhead::Rewritten();
        replaceInTurn(current);
    } else if (openedAhead) {
        replaceInTurn(current);
    } else if (current.openFailure) {
        throw *current.openFailure;
    }
}

bool Run::ReplaceAhead::go() {
    // A walk's files come a directory at a time: each directory is recovered (the typed one
    // is done already) before the first of its files is opened.
    recovered = directoryKey(listing.top().hostPath);
    for (;;) {
        if (files.empty() && !takeNext()) {
            return true;
        }
        AheadFile& current = *files.front();
        run.console.showFile(current.file);
        if (run.console.escapePressed()) {
            return false;
        }
        const bool openedAhead = current.opened;
        if (!current.opened) {
            if (listing.walks() && !sameDirectory(current)) {
                recovered = directoryKey(ListedNames::directoryOf(current.listed.hostPath));
                run.recoverDirectory(
                    holds, recovered,
                    std::string(ListedNames::directoryPartOf(current.listed.name)));
            }
            openAhead(current, true);
        }
        openFilesAhead();
        takeTurn(current, openedAhead);
        files.pop_front();
    }
}

bool Run::replaceAhead(FileList::Listing& listing, DirectoryLock::Holds& holds, int workerTotal) {
    return ReplaceAhead(*this, listing, holds, workerTotal).go();
}

void Run::runListing(FileList::Listing& listing, DirectoryLock::Holds& holds) {
    const int workerTotal = workerCount();
    if (job.replacing && workerTotal > 0) {
        if (!replaceAhead(listing, holds, workerTotal)) {
            finishCommits();
            files.closeAll();
            console.clear();
            runReport.finish();
            return;
        }
        finishCommits();
        files.closeAll();
        runReport.finish();
        return;
    }
    if (workerTotal > 0) {
        AheadSearch ahead({listing, search, seen, runReport, options.aheadTurnHook, console},
                          workerTotal);
        if (!ahead.go()) {
            files.closeAll();
            console.clear();
            runReport.finish();
            return;
        }
    }
    // A walk's files come a directory at a time: a replacement recovers each directory
    // (the typed one is done already) before the first of its files is opened.
    std::string recovered = directoryKey(listing.top().hostPath);
    while (workerTotal == 0) {
        const std::optional<ListedFile> listed = listing.next();
        if (!listed) {
            break;
        }
        console.showFile(ListedNames::namesOf(*listed));
        if (console.escapePressed()) {
            finishCommits();
            files.closeAll();
            console.clear();
            runReport.finish();
            return;
        }
        if (job.replacing && listing.walks()) {
            if (std::string here = directoryKey(ListedNames::directoryOf(listed->hostPath));
                here != recovered) {
                recovered = std::move(here);
                recoverDirectory(holds, recovered,
                                 std::string(ListedNames::directoryPartOf(listed->name)));
            }
        }
        processFile(*listed, &holds);
    }

    finishCommits();
    files.closeAll();
    runReport.finish();
}

Outcome run(const SearchJob& job, Printer::Job& printJob, Console& screen, Options options) {
    return Run(job, printJob, screen, std::move(options)).go();
}

Key PollKey(Console& screen) {
    return screen.PollKeyboardAtOnce();
}

} // namespace SearchRun
