#include "replace/ReplacementText.h"

#include "files/FileTable.h"
#include "rules/DosText.h"

#include <utility>

namespace ReplacementText {

namespace {

constexpr std::string_view textFilePrefix = "#T#";
// The probe opens the file as the line reader does.
constexpr int probeRecordLength = 1024;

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

// Opens the file for record access (which creates a missing one empty) to learn its length.
long long probeLength(std::string_view name) {
    Files::Table files;
    files.openRecord(Files::inputFile, name, probeRecordLength);
    const long long length = files.length(Files::inputFile);
    files.close(Files::inputFile);
    return length;
}

} // namespace

Answer takeAnswer(std::string_view answer, const ReadLines& readLines) {
    Answer taken;
    if (answer.empty()) {
        return taken;
    }
    if (!namesTextFile(answer)) {
        taken.replacement.lines.emplace_back(answer);
        taken.replacementLineCount = 1;
        return taken;
    }
    taken.textFileName = std::string(answer.substr(textFilePrefix.size()));
    if (probeLength(taken.textFileName) == 0) {
        taken.accepted = false;
        return taken;
    }
    Loaded loaded = loadFile(taken.textFileName, readLines);
    if (loaded.fileLineCount > maxLines) {
        // Cutting the block short would put a partial segment into every matching place
        // without the user noticing; refused like an empty file instead.
        taken.accepted = false;
        return taken;
    }
    taken.replacementLineCount = static_cast<int>(loaded.lines.size());
    taken.replacement = Replacement{std::move(loaded.lines), true};
    return taken;
}

Loaded loadFile(std::string_view name, const ReadLines& readLines) {
    Loaded loaded;
    readLines(name, [&loaded](std::string_view text) {
        ++loaded.fileLineCount;
        if (loaded.fileLineCount <= maxLines) {
            loaded.lines.emplace_back(text);
        }
    });
    return loaded;
}

} // namespace ReplacementText
