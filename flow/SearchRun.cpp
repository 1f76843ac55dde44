// The run wires the units together: the reader hands lines to the matcher, the matcher
// records hits in the hit list, the hit list writes report lines, and in a run with a
// replacement every line goes on to the rewriter. A search only lets the reader skip the
// lines in which the matcher's search of the file's bytes finds nothing.
#include "flow/SearchRun.h"

#include "console/MainScreen.h"
#include "flow/SearchJob.h"
#include "platform/CommandShell.h"
#include "platform/Console.h"
#include "platform/DosText.h"
#include "platform/Files.h"
#include "replace/FileRewrite.h"
#include "replace/LineRewriter.h"
#include "text/HitList.h"
#include "text/LineMatcher.h"
#include "text/LineReader.h"
#include "text/ReportWriter.h"

#include <string>

namespace SearchRun {

namespace {

constexpr std::string_view workFileName = "tstmp.txt";
constexpr int escape = 27;
// The item's columns: the base name in 1 to 8, the extension from 10 on.
constexpr std::size_t baseNameWidth = 8;
constexpr std::size_t extensionColumn = 10;
constexpr std::size_t shortestEntry = 12;
constexpr int statusBlanks = 79;

// The per-line action of a run with a replacement.
void examineAndRewrite(const LineReader::Line& line) {
    LineMatcher::examineLine(line.text, line.number);
    LineRewriter::passLine(line);
}

// True when the work-file item is a file entry with the wanted extension.
bool selects(const std::string& item) {
    if (item.size() <= shortestEntry) {
        return false;
    }
    const std::string& filter = searchJob.extFilter;
    return item.compare(extensionColumn - 1, filter.size(), filter) == 0;
}

// Shows the item on the message line, over all that an earlier message left there.
void showStatus(const std::string& item) {
    MainScreen::writeMessage(MainScreen::progressColumn, statusBlanks,
                             "Processing " + searchJob.dirPrefix + item, false);
}

// The per-file processing: names, rewrite file, lines, the hit line's rest.
void processFile(const std::string& item) {
    runFile.baseName =
        searchJob.dirPrefix + DosText::withoutTrailingBlanks(item.substr(0, baseNameWidth));
    runFile.fileName = runFile.baseName + "." + searchJob.extFilter;
    runFile.fileChanged = false;
    const bool replacing = searchJob.replacementLineCount != 0;
    if (replacing) {
        FileRewrite::begin(runFile.baseName, runFile.fileName);
    }
    HitList::startFile();
    if (replacing) {
        const LineReader::Summary read =
            LineReader::readFile(Files::readFile, runFile.fileName, examineAndRewrite);
        FileRewrite::writeTail(read.tail);
    } else {
        LineReader::LineAction examine = LineMatcher::examineLine;
        LineReader::searchFile(Files::readFile, runFile.fileName, examine, LineMatcher::findCandidate);
    }
    HitList::flushFile();
}

} // namespace

void run() {
    ReportWriter::openReport();
    Files::closeAll();

    Files::openOutput(Files::workFile, workFileName);
    Files::close(Files::workFile);
    Files::remove(workFileName);
    CommandShell::run("dir " + searchJob.fileSpec + " > " + std::string(workFileName));
    Files::closeAll();
    Files::openInput(Files::workFile, workFileName);

    const bool replacing = searchJob.replacementLineCount != 0;
    while (!Files::atEnd(Files::workFile)) {
        const std::string item = Files::readItem(Files::workFile);
        if (!selects(item)) {
            continue;
        }
        showStatus(item);
        if (PollKey() == escape) {
            Files::closeAll();
            Console::Cls();
            ReportWriter::finishReport();
            return;
        }
        processFile(item);
        Files::close(Files::readFile);
        Files::close(Files::rewriteFile);
        if (replacing) {
            FileRewrite::commit(runFile.baseName, runFile.fileName);
        }
    }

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
