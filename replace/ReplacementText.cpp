#include "replace/ReplacementText.h"

#include "console/MainScreen.h"
#include "job/SearchJob.h"
#include "platform/Console.h"
#include "platform/DosText.h"
#include "platform/Files.h"
#include "text/LineReader.h"

namespace ReplacementText {

namespace {

constexpr std::string_view textFilePrefix = "#T#";
constexpr std::string_view loadingMessage = "Reading the Text into Memory ... Please wait.";
constexpr int loadingBlanks = 61;

// True when the answer starts with "#T#" in any case and names something after it.
bool namesTextFile(std::string_view answer) {
    if (answer.size() <= textFilePrefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < textFilePrefix.size(); ++i) {
        if (DosText::upper(answer[i]) != textFilePrefix[i]) {
            return false;
        }
    }
    return true;
}

// The reader's per-line action while loading: counts every line, stores the first 50.
Next storeLine(const Line& line) {
    ++fileLineCount;
    if (fileLineCount <= maxLines) {
        lines[static_cast<std::size_t>(fileLineCount)] = std::string(line.text);
    }
    return Next::proceed;
}

// Opens the file for record access (which creates a missing one empty) to learn its length.
long long probeLength(std::string_view name) {
    Files::openRecord(Files::readFile, name, LineReader::recordLength);
    long long length = Files::length(Files::readFile);
    Files::close(Files::readFile);
    return length;
}

// Leaves the job a search only, as before any answer.
void clearAnswer() {
    searchJob.replacementLineCount = 0;
    fromFile = false;
}

} // namespace

bool takeAnswer(std::string_view answer) {
    clearAnswer();
    if (answer.empty()) {
        return true;
    }
    if (!namesTextFile(answer)) {
        lines[1] = std::string(answer);
        searchJob.replacementLineCount = 1;
        return true;
    }
    searchJob.textFileName = std::string(answer.substr(textFilePrefix.size()));
    if (probeLength(searchJob.textFileName) == 0) {
        Console::Beep();
        return false;
    }
    MainScreen::writeMessage(MainScreen::promptColumn, loadingBlanks, loadingMessage, false);
    int stored = loadFile(searchJob.textFileName);
    if (fileLineCount > maxLines) {
        // Cutting the block short would put a partial segment into every matching place
        // without the user noticing; refused like an empty file instead.
        Console::Beep();
        return false;
    }
    fromFile = true;
    searchJob.replacementLineCount = stored;
    return true;
}

int loadFile(std::string_view name) {
    fileLineCount = 0;
    LineReader::Reader reader;
    reader.readFile(name, storeLine);
    return fileLineCount < maxLines ? fileLineCount : maxLines;
}

void reset() {
    for (std::string& line : lines) {
        line.clear();
    }
    fromFile = false;
    fileLineCount = 0;
}

} // namespace ReplacementText
