// The report goes to one of two channels, chosen by the job's printerMode: the file channel
// (outputTarget, kept open for the run, every report line added with one write, so that a
// killed run leaves every line written so far in the file) or the printer channel, counted in
// pages.
#include "text/ReportWriter.h"

#include "files/Files.h"
#include "host/Clock.h"
#include "host/HostText.h"
#include "host/Printer.h"

#include <string>

namespace ReportWriter {

namespace {

const std::string rule(79, '=');
const std::string title = "Scrivora";
int pageLines = 0;
// What the run's report shows and where it goes, taken from the job at openReport.
bool printerMode = false;
std::string outputTarget;
std::string fileSpec;
// The search string in the page headers: the form the run compares with, which page
// headers show once matching has begun (every page after the first follows a hit).
std::string pageSearchText;

using Emit = void (*)(std::string_view text);

// Writes one line of the file header into the report file.
void emitFileLine(std::string_view text) {
    Files::writeTextLine(Files::reportFile, text);
}

// Writes text with the stamp (a date or a time) from the date column on; a text that
// already reaches past the column before it gets the stamp on a line of its own. The text
// is in the host's character set, so columns are counted in its characters.
void emitStamped(Emit emit, std::string text, const std::string& stamp) {
    const auto before = static_cast<std::size_t>(dateColumn - 1);
    const std::size_t columns = HostText::characterCount(text);
    if (columns > before) {
        emit(text);
        text.assign(before, ' ');
    } else {
        text.append(before - columns, ' ');
    }
    text += stamp;
    emit(text);
}

// The two lines that say what was searched for and where, stamped with the date and time.
void emitSearchLines(Emit emit, const std::string& searchText) {
    emitStamped(emit, "Search for: " + searchText, Clock::date());
    emitStamped(emit, "     Files: " + fileSpec, Clock::time());
}

} // namespace

void openReport(const SearchJob& job, const LineMatcher::SearchString& search) {
    pageLines = 0;
    printerMode = job.printerMode;
    outputTarget = job.outputTarget;
    fileSpec = job.fileSpec;
    pageSearchText = search.compared;
    if (printerMode) {
        Printer::nameDevice(outputTarget);
        printPageHeader(search.typed);
        return;
    }
    Files::openOutput(Files::reportFile, outputTarget);
    emitFileLine(title);
    emitFileLine(" ");
    emitSearchLines(emitFileLine, search.typed);
    emitFileLine(rule);
    // The header goes out in one write now, also where the report stays open for the run
    // (a FIFO's, whose reader would take a close for the report's end).
    Files::writeTextLineNow(Files::reportFile, " ");
}

void writeLine(std::string_view text) {
    if (!printerMode) {
        // The run closes every file once after the header (for the listing); the report is
        // opened again at its first line and then stays open.
        if (!Files::isOpen(Files::reportFile)) {
            Files::openAppend(Files::reportFile, outputTarget);
        }
        Files::writeTextLineNow(Files::reportFile, text);
        return;
    }
    Printer::printLine(text);
    ++pageLines;
    if (pageLines > pageLimit) {
        Printer::printLine("\f");
        printPageHeader(pageSearchText);
    }
}

void printPageHeader(const std::string& searchText) {
    Printer::printLine("");
    Printer::printLine(title);
    Printer::printLine("");
    Printer::printLine(rule);
    emitSearchLines(Printer::printLine, searchText);
    Printer::printLine(rule);
    Printer::printLine("");
    pageLines = pageHeaderLength;
}

void finishReport() {
    Files::closeAll();
    if (printerMode) {
        Printer::printLine("\f");
    }
}

int pageLineCount() {
    return pageLines;
}

void reset() {
    pageLines = 0;
    printerMode = false;
    outputTarget.clear();
    fileSpec.clear();
    pageSearchText.clear();
}

} // namespace ReportWriter
