// The search run: lists the files the file specification names, hands each to the per-file
// procedure (reader, matcher, report, rewrite), and ends the run. A Run owns all that one run
// has: its file table and report, the files it has seen, and what it leaves to be said.
#pragma once

#include "durable/DirectoryLock.h"
#include "durable/Journal.h"
#include "files/FileTable.h"
#include "flow/FileList.h"
#include "flow/FilesSeen.h"
#include "flow/RunConsole.h"
#include "host/Printer.h"
#include "job/SearchJob.h"
#include "replace/FileRewrite.h"
#include "rules/Key.h"
#include "text/LineMatcher.h"
#include "text/LineReader.h"
#include "text/ReportWriter.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace SearchRun {

// What a run that ended by itself leaves to be said after it.
struct Outcome {
    // The files a replacement did not rewrite because they have hard links outside the
    // files the run found, as shown.
    std::vector<std::string> linkedOutside;
    // The files that changed after an interrupted rewrite, each with where its old text is;
    // neither was touched, and the file was not rewritten.
    struct Interrupted {
        std::string fileName; // as shown
        std::string oldText;  // where it is, as shown
    };
    std::vector<Interrupted> interrupted;
    // The subdirectories of a walk that could not be read, passed over.
    std::vector<FileList::NotSearched> notSearched;
};

// How a run goes about its work; what it shows and reports is the same whatever they are.
struct Options {
    // How many worker threads read the files ahead (a search scans them, a replacement also
    // writes their new texts): a negative count takes one per core, at most eight, and none
    // on a single core; 0 reads every file on the run's own thread, one at a time.
    int workers = -1;
    // For tests: called on the run's thread at the turn of each file a worker read ahead,
    // once that read is done and before the file is checked under its name (a search) or
    // committed (a replacement), with the name the run shows, so that a test can change the
    // file between the two. Empty: none.
    std::function<void(std::string_view fileName)> aheadTurnHook;
    // The reader and the matcher may use the processor's vector instructions.
    bool vectorScan = true;
    // Where the run shows its progress and hears Esc; null: the run's screen.
    RunConsole* console = nullptr;
    // Where a replacement run keeps its journal; none: the current directory's, in the
    // user's state directory (Journal::placeHere).
    std::optional<Journal::Place> journal;
};

class Run {
  public:
    // A run of the job, printing (the printer channel, PRN and LPT) into printJob and showing
    // itself (and the CON device) on screen.
    Run(const SearchJob& job, Printer::Job& printJob, Console& screen, Options options = {});
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // The whole run over every listed file; returns when it has ended.
    Outcome go();

    // Reads, matches and (with a replacement) rewrites and commits one listed file: hands its
    // hits to the report, and with a replacement every line to the rewriter. With a
    // replacement and holds, the file's directory is held (against other runs' replacements
    // there) before the file is opened.
    RunFile processFile(const FileList::ListedFile& listed, DirectoryLock::Holds* holds = nullptr);

    // The same for the file a typed name finds (tests and benchmarks): its kind and links
    // looked up once.
    RunFile processFile(std::string_view name);

    // The run's report; a test or a benchmark that processes files by themselves opens it.
    ReportWriter::Report& report() { return runReport; }

  private:
    Outcome wholeRun();
    RunFile replaceListed(const FileList::ListedFile& listed, DirectoryLock::Holds* holds);
    RunFile rewriteOpened(const FileList::ListedFile& listed, const Files::Status& status,
                          RunFile file);
    void commitRewritten(const FileList::ListedFile& listed, const RunFile& file);
    // A replacement with workers rewriting ahead (RewriteAhead); false when Esc ended it.
    struct AheadFile;
    class ReplaceAhead;
    bool replaceAhead(FileList::Listing& listing, DirectoryLock::Holds& holds, int workerTotal);
    void noteOwnFiles();
    void finishCommits();
    void closeAllButAPipedReport();
    void recoverDirectory(DirectoryLock::Holds& holds, const std::string& hostDirectory,
                          const std::string& shownDirectory);
    void runListing(FileList::Listing& listing, DirectoryLock::Holds& holds);
    int workerCount() const;

    // The wait of a report into a FIFO or device whose reader takes no more.
    class EscOrWritable : public Files::WriteWait {
      public:
        explicit EscOrWritable(RunConsole& console) : console(console) {}
        bool untilWritable(int descriptor) override;

      private:
        RunConsole& console;
    };

    const SearchJob& job;
    const Options options;
    ScreenConsole screenConsole;
    RunConsole& console;
    const LineMatcher::SearchString search;
    Files::Table files;
    ReportWriter::Report runReport;
    LineReader::Reader reader;
    FileRewrite rewrite;
    FilesSeen seen;
    EscOrWritable writeWait;
    Outcome outcome;
};

// One run of the job from its start to its end.
Outcome run(const SearchJob& job, Printer::Job& printJob, Console& screen, Options options = {});

// Takes one waiting key without waiting: Key::none when none waits.
Key PollKey(Console& screen);

} // namespace SearchRun
