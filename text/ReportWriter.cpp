// The report goes to one of two channels, chosen by the job's printerMode: the file channel
// (outputTarget, kept open for the run) or the printer channel, counted in pages. On the file
// channel a line of a file searched on the run's thread goes out with one write, so that a
// killed run leaves every line written so far in the file; the lines workers built go out in
// blocks, held at most a tenth of a second.
#include "text/ReportWriter.h"

#include "host/Clock.h"
#include "host/HostText.h"

#include <string>

namespace ReportWriter {

namespace {

const std::string_view title = "Scrivora";
constexpr std::size_t ruleWidth = 79;

} // namespace

Report::Report(const SearchJob& job, const LineMatcher::SearchString& search, Files::Table& files,
               Printer::Job& printJob)
    : files(files), printJob(printJob), printerMode(job.printerMode),
      outputTarget(job.outputTarget), fileSpec(job.fileSpec), typedSearchText(search.typed),
      pageSearchText(search.compared) {}

// Writes one line of the file header into the report file.
void Report::emitFileLine(std::string_view text) {
    files.writeTextLine(Files::reportFile, text);
}

void Report::emitPrinterLine(std::string_view text) {
    printJob.printLine(text);
}

// Writes text with the stamp (a date or a time) from the date column on; a text that
// already reaches past the column before it gets the stamp on a line of its own. The text
// is in the host's character set, so columns are counted in its characters.
void Report::emitStamped(Emit emit, std::string text, const std::string& stamp) {
    const auto before = static_cast<std::size_t>(dateColumn - 1);
    const std::size_t columns = HostText::characterCount(text);
    if (columns > before) {
        (this->*emit)(text);
        text.assign(before, ' ');
    } else {
        text.append(before - columns, ' ');
    }
    text += stamp;
    (this->*emit)(text);
}

// The two lines that say what was searched for and where, stamped with the date and time.
void Report::emitSearchLines(Emit emit, const std::string& searchText) {
    emitStamped(emit, "Search for: " + searchText, Clock::date());
    emitStamped(emit, "     Files: " + fileSpec, Clock::time());
}

void Report::open() {
    pageLines = 0;
    if (printerMode) {
        printJob.nameDevice(outputTarget);
        printPageHeader(typedSearchText);
        return;
    }
    files.openOutput(Files::reportFile, outputTarget);
    emitFileLine(title);
    emitFileLine(" ");
    emitSearchLines(&Report::emitFileLine, typedSearchText);
    emitFileLine(std::string(ruleWidth, '='));
    // The header goes out in one write now, also where the report stays open for the run
    // (a FIFO's, whose reader would take a close for the report's end).
    files.writeTextLineNow(Files::reportFile, " ");
}

// The run closes every file once after the header (for the listing); the report is opened
// again at its first line and then stays open.
void Report::reopen() {
    if (!files.isOpen(Files::reportFile)) {
        files.openAppend(Files::reportFile, outputTarget);
        blocks.attach(files.fileDescriptor(Files::reportFile), outputTarget);
    }
}

void Report::writeLine(std::string_view text) {
    if (!printerMode) {
        reopen();
        blocks.send();
        files.writeTextLineNow(Files::reportFile, text);
        return;
    }
    printJob.printLine(text);
    ++pageLines;
    if (pageLines > pageLimit) {
        printJob.printLine("\f");
        printPageHeader(pageSearchText);
    }
}

void Report::printPageHeader(const std::string& searchText) {
    const std::string rule(ruleWidth, '=');
    printJob.printLine("");
    printJob.printLine(title);
    printJob.printLine("");
    printJob.printLine(rule);
    emitSearchLines(&Report::emitPrinterLine, searchText);
    printJob.printLine(rule);
    printJob.printLine("");
    pageLines = pageHeaderLength;
}

void Report::finish() {
    blocks.detach();
    files.closeAll();
    if (printerMode) {
        printJob.printLine("\f");
    }
}

void Report::begin(std::string_view fileName) {
    currentFile.assign(fileName);
    hits.startFile();
}

void Report::hit(long long lineNumber) {
    if (const auto full = hits.addHit(currentFile, lineNumber)) {
        writeLine(*full);
    }
}

void Report::end() {
    if (const auto last = hits.flushFile()) {
        writeLine(*last);
    }
}

} // namespace ReportWriter

namespace ReportWriter {

void Report::takeFile(std::string_view fileName, const std::vector<long long>& hitLines,
                      std::string_view builtLines) {
    if (printerMode) {
        HitSink::takeFile(fileName, hitLines, builtLines);
        return;
    }
    if (builtLines.empty()) {
        return;
    }
    reopen();
    if (blocks.attached()) {
        blocks.add(builtLines);
        return;
    }
    // A FIFO or device takes the lines one by one, as it always has.
    while (!builtLines.empty()) {
        const std::size_t end = builtLines.find('\n');
        files.writeTextLineNow(Files::reportFile, builtLines.substr(0, end));
        builtLines.remove_prefix(end == std::string_view::npos ? builtLines.size() : end + 1);
    }
}

void Report::sendHeld() {
    blocks.send();
}

} // namespace ReportWriter
