// The cross-reference report of one run: a file header and continuous lines in file mode,
// or pages with page headers and form feeds on the printer channel. It is the run's hit
// sink: each file's hits become its hit lines.
#pragma once

#include "files/FileTable.h"
#include "host/Printer.h"
#include "job/SearchJob.h"
#include "text/HitList.h"
#include "text/HitSink.h"
#include "text/LineMatcher.h"
#include "text/ReportBlocks.h"

#include <string>
#include <string_view>

namespace ReportWriter {

// A printer page is ejected once it holds more than pageLimit lines, its header's
// pageHeaderLength lines included; the header's date and time start in dateColumn.
constexpr int pageLimit = 62;
constexpr int pageHeaderLength = 8;
constexpr int dateColumn = 70;

class Report : public HitSink {
  public:
    // The report of the job (its target, mode and file specification) for the prepared
    // search, written into files under Files::reportFile or printed into printJob.
    Report(const SearchJob& job, const LineMatcher::SearchString& search, Files::Table& files,
           Printer::Job& printJob);

    // Opens the report and writes its first header, with the search string as typed; later
    // page headers show it as compared.
    void open();

    // Puts one line in the report.
    void writeLine(std::string_view text);

    // Prints the page header (printer mode) naming searchText, and sets the page's line
    // count to 8.
    void printPageHeader(const std::string& searchText);

    // Closes the report (and every file of the run's table); in printer mode prints the form
    // feed that ejects the last page.
    void finish();

    // Lines on the current printer page, header included.
    int pageLineCount() const { return pageLines; }

    // The hit sink: a file's hit line, written as it fills and at the file's end.
    void begin(std::string_view fileName) override;
    void hit(long long lineNumber) override;
    void end() override;

    // A file mode report takes the hit lines workers built; on disk it writes them in
    // blocks, each line within a tenth of a second of its file's turn.
    bool takesBuiltLines() const override { return !printerMode; }
    void takeFile(std::string_view fileName, const std::vector<long long>& hits,
                  std::string_view builtLines) override;
    void sendHeld() override;

  private:
    // Opens the report again at its first line after the header (file mode).
    void reopen();
    using Emit = void (Report::*)(std::string_view text);
    void emitFileLine(std::string_view text);
    void emitPrinterLine(std::string_view text);
    void emitStamped(Emit emit, std::string text, const std::string& stamp);
    void emitSearchLines(Emit emit, const std::string& searchText);

    Files::Table& files;
    Printer::Job& printJob;
    const bool printerMode;
    const std::string outputTarget;
    const std::string fileSpec;
    const std::string typedSearchText;
    // The search string in the page headers: the form the run compares with, which page
    // headers show once matching has begun (every page after the first follows a hit).
    const std::string pageSearchText;
    int pageLines = 0;
    HitList hits;
    std::string currentFile;
    ReportBlocks blocks; // attached while the report on disk is open
};

} // namespace ReportWriter
