#include "flow/MainForm.h"

#include "files/Files.h"
#include "host/Console.h"
#include "host/HostText.h"
#include "job/SearchJob.h"
#include "replace/ReplacementText.h"
#include "rules/DosText.h"
#include "screens/FieldEditor.h"
#include "screens/MainScreen.h"
#include "screens/SettingsScreen.h"
#include "settings/SettingsFile.h"
#include "text/LineReader.h"

#include <string>
#include <string_view>
#include <utility>

namespace MainForm {
namespace {

constexpr int escResult = 27;
constexpr int f1Result = 59;
constexpr int f3Result = 61;

constexpr std::string_view loadingMessage = "Reading the Text into Memory ... Please wait.";
constexpr int loadingBlanks = 61;

enum class PassEnd { answered, newPass, endProgram };

// True when Esc or F1 ended the edit: the pass is abandoned (or, at the first question, the
// program ends). Every other key gives the answer in FieldText.
bool leaves(const FieldEditor::Edit& edit) {
    return edit.EditResult == escResult || edit.EditResult == f1Result;
}

// Writes the question's message after its blanks and edits its field.
FieldEditor::Edit ask(std::string_view message, int blanks, const FieldEditor::Field& field) {
    MainScreen::writeMessage(MainScreen::promptColumn, blanks, message, true);
    return FieldEditor::edit(field);
}

// Reads a replacement text file with the line reader, once the message that it is being
// read is on the screen.
void readReplacementFile(std::string_view name, const ReplacementText::TakeLine& takeLine) {
    MainScreen::writeMessage(MainScreen::promptColumn, loadingBlanks, loadingMessage, false);
    LineReader::Reader reader;
    reader.readFile(name, [&takeLine](const LineReader::Line& line) {
        takeLine(line.text);
        return Next::proceed;
    });
}

// Sets fileSpec and what is derived from it. False for an empty file pattern.
bool takeFileSpec(std::string answer, SearchJob& job) {
    if (answer.empty() || answer == " ") {
        // Without a record there is no default at all.
        answer = SettingsFile::fileLength() != 0 ? SettingsFile::DefaultSpec() : std::string();
    }
    // Typed in code page 437; the file system holds the host's characters.
    // Kept as typed: the host's names have a case of their own.
    const std::string fileSpec = DosText::withoutTrailingBlanks(HostText::fromCp437(answer));
    if (fileSpec.empty()) {
        return false;
    }
    job.fileSpec = fileSpec;
    // The files are looked for where the listing finds them: in the directory the pattern
    // names, relative or absolute, whichever separator it uses.
    const auto separator = fileSpec.find_last_of("\\/");
    job.dirPrefix = separator == std::string::npos ? "" : fileSpec.substr(0, separator + 1);
    const auto dot = fileSpec.rfind('.');
    job.extFilter =
        dot == std::string::npos || dot < job.dirPrefix.size() ? "" : fileSpec.substr(dot + 1);
    return true;
}

// Takes a one-letter Y or N answer into answer; false when it was neither.
bool takeYesNo(const FieldEditor::Edit& edit, char emptyAnswer, char& answer) {
    const std::string text = DosText::upperCase(edit.FieldText);
    if (text.empty()) {
        answer = emptyAnswer;
        return true;
    }
    if (text == "Y" || text == "N") {
        answer = text[0];
        return true;
    }
    return false;
}

// Decides between the printer channel and the file channel.
void settleOutputTarget(SearchJob& job) {
    const std::string& target = job.outputTarget;
    // The target is kept as typed; the printer and device rules compare without regard to case.
    const std::string lead = DosText::upperCase(std::string_view(target).substr(0, 3));
    job.printerMode = !target.empty() && target.back() == ':' &&
                      (lead == "PRN" || lead == "LPT" || lead == "COM");
    // X.X and no name at all both mean the first parallel printer through the file channel.
    if (DosText::upperCase(target) == "X.X" || target.empty()) {
        job.outputTarget = "LPT1:";
        job.printerMode = false;
    }
}

// One pass: settings, form, the questions in order; the answers go into job.
PassEnd onePass(SearchJob& job) {
    SettingsFile::LoadSettings();
    MainScreen::drawMainForm();

    // The first prompt was written as part of the form.
    const FieldEditor::Edit fileSpecEdit = FieldEditor::edit({3, 28, 20});
    if (leaves(fileSpecEdit)) {
        return PassEnd::endProgram;
    }
    if (fileSpecEdit.EditResult == f3Result) {
        SettingsScreen::run();
        return PassEnd::newPass;
    }
    if (!takeFileSpec(fileSpecEdit.FieldText, job)) {
        Console::Beep();
        return PassEnd::newPass;
    }

    FieldEditor::Edit edit;
    do {
        edit = ask("Enter search string or Esc to restart", 65, {4, 17, 40});
        if (leaves(edit)) {
            return PassEnd::newPass;
        }
    } while (edit.FieldText.empty());
    // Matched against the files' bytes, so held as the host writes it.
    job.searchText = HostText::fromCp437(edit.FieldText);

    do {
        edit = ask("Enter Y or N as required, or press Esc to Restart", 65, {4, 70, 1});
        if (leaves(edit)) {
            return PassEnd::newPass;
        }
    } while (!takeYesNo(edit, 'N', job.exactCase));

    bool replacementGiven = false;
    for (;;) {
        edit =
            ask("Enter Replacement String (Preceed File Text File Name With #T#", 62, {5, 17, 40});
        if (leaves(edit)) {
            return PassEnd::newPass;
        }
        replacementGiven = !edit.FieldText.empty();
        ReplacementText::Answer answer =
            ReplacementText::takeAnswer(HostText::fromCp437(edit.FieldText), readReplacementFile);
        // The name of the text file last asked for stays, whatever came of it.
        if (!answer.textFileName.empty()) {
            job.textFileName = std::move(answer.textFileName);
        }
        if (answer.accepted) {
            job.replacementLineCount = answer.replacementLineCount;
            job.replacing = answer.replacementLineCount != 0;
            job.replacement = std::move(answer.replacement);
            break;
        }
        Console::Beep();
    }

    edit = ask("Enter Output Device/File Name or Esc to Restart (Default=PRN:)", 61, {6, 17, 14});
    if (leaves(edit)) {
        return PassEnd::newPass;
    }
    std::string output = edit.FieldText;
    if (output.empty()) {
        output = SettingsFile::fileLength() != 0 ? SettingsFile::DefaultOutput() : "LPT1:";
    }
    job.outputTarget = DosText::withoutTrailingBlanks(HostText::fromCp437(output));

    if (replacementGiven) {
        do {
            edit = ask("Enter Y or N as required, or press Esc to Restart", 64, {6, 71, 1});
            if (leaves(edit)) {
                return PassEnd::newPass;
            }
        } while (!takeYesNo(edit, 'Y', job.keepBackups));
    }

    MainScreen::writeMessage(MainScreen::progressColumn, 64,
                             "Building work file ..... Please wait.", true);
    settleOutputTarget(job);
    return PassEnd::answered;
}

} // namespace

// Nothing of an abandoned pass survives: every pass starts from an empty SearchJob and
// reads the settings afresh.
std::optional<SearchJob> run() {
    for (;;) {
        SearchJob job;
        switch (onePass(job)) {
        case PassEnd::answered:
            return job;
        case PassEnd::endProgram:
            Console::Cls();
            SettingsFile::closeFile();
            return std::nullopt;
        case PassEnd::newPass:
            break;
        }
    }
}

} // namespace MainForm
