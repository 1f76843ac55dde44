#include "flow/MainForm.h"

#include "console/FieldEditor.h"
#include "console/MainScreen.h"
#include "console/SettingsScreen.h"
#include "job/SearchJob.h"
#include "platform/Console.h"
#include "platform/DosText.h"
#include "platform/Files.h"
#include "platform/HostText.h"
#include "replace/ReplacementText.h"
#include "settings/SettingsFile.h"

#include <string>
#include <string_view>

namespace MainForm {
namespace {

constexpr int escResult = 27;
constexpr int f1Result = 59;
constexpr int f3Result = 61;

enum class PassEnd { answered, newPass, endProgram };

// Writes the question's message after its blanks and edits its field. False when Esc or F1
// abandoned the pass; every other key that ended the edit gives the answer in FieldText.
bool ask(std::string_view message, int blanks, int row, int column, int length) {
    MainScreen::writeMessage(MainScreen::promptColumn, blanks, message, true);
    FieldEditor::FieldRow = row;
    FieldEditor::FieldColumn = column;
    FieldEditor::FieldLength = length;
    FieldEditor::edit();
    return FieldEditor::EditResult != escResult && FieldEditor::EditResult != f1Result;
}

// Sets fileSpec and what is derived from it. False for an empty file pattern.
bool takeFileSpec(std::string answer) {
    if (answer.empty() || answer == " ") {
        // Without a record there is no default at all.
        answer = SettingsFile::fileLength() != 0 ? SettingsFile::DefaultSpec() : std::string();
    }
    // Typed in code page 437; the file system holds the host's characters.
    const std::string fileSpec =
        DosText::upperCase(DosText::withoutTrailingBlanks(HostText::fromCp437(answer)));
    if (fileSpec.empty()) {
        return false;
    }
    searchJob.fileSpec = fileSpec;
    // The files are looked for where the listing finds them: in the directory the pattern
    // names, relative or absolute, whichever separator it uses.
    const auto separator = fileSpec.find_last_of("\\/");
    searchJob.dirPrefix = separator == std::string::npos ? "" : fileSpec.substr(0, separator + 1);
    const auto dot = fileSpec.rfind('.');
    searchJob.extFilter = dot == std::string::npos || dot < searchJob.dirPrefix.size()
                              ? ""
                              : fileSpec.substr(dot + 1);
    return true;
}

// Takes a one-letter Y or N answer into answer; false when it was neither.
bool takeYesNo(char emptyAnswer, char& answer) {
    const std::string text = DosText::upperCase(FieldEditor::FieldText);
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
void settleOutputTarget() {
    const std::string& target = searchJob.outputTarget;
    const std::string_view lead = std::string_view(target).substr(0, 3);
    searchJob.printerMode = !target.empty() && target.back() == ':' &&
                            (lead == "PRN" || lead == "LPT" || lead == "COM");
    // X.X and no name at all both mean the first parallel printer through the file channel.
    if (target == "X.X" || target.empty()) {
        searchJob.outputTarget = "LPT1:";
        searchJob.printerMode = false;
    }
}

// One pass: settings, form, the questions in order.
PassEnd onePass() {
    searchJob = SearchJob{};
    ReplacementText::reset();
    SettingsFile::LoadSettings();
    MainScreen::drawMainForm();

    // The first prompt was written as part of the form.
    FieldEditor::FieldRow = 3;
    FieldEditor::FieldColumn = 28;
    FieldEditor::FieldLength = 20;
    FieldEditor::edit();
    if (FieldEditor::EditResult == escResult || FieldEditor::EditResult == f1Result) {
        return PassEnd::endProgram;
    }
    if (FieldEditor::EditResult == f3Result) {
        SettingsScreen::run();
        return PassEnd::newPass;
    }
    if (!takeFileSpec(FieldEditor::FieldText)) {
        Console::Beep();
        return PassEnd::newPass;
    }

    do {
        if (!ask("Enter search string or Esc to restart", 65, 4, 17, 40)) {
            return PassEnd::newPass;
        }
    } while (FieldEditor::FieldText.empty());
    // Matched against the files' bytes, so held as the host writes it.
    searchJob.searchText = HostText::fromCp437(FieldEditor::FieldText);

    do {
        if (!ask("Enter Y or N as required, or press Esc to Restart", 65, 4, 70, 1)) {
            return PassEnd::newPass;
        }
    } while (!takeYesNo('N', searchJob.exactCase));

    bool replacementGiven = false;
    do {
        if (!ask("Enter Replacement String (Preceed File Text File Name With #T#", 62, 5, 17, 40)) {
            return PassEnd::newPass;
        }
        replacementGiven = !FieldEditor::FieldText.empty();
    } while (!ReplacementText::takeAnswer(HostText::fromCp437(FieldEditor::FieldText)));

    if (!ask("Enter Output Device/File Name or Esc to Restart (Default=PRN:)", 61, 6, 17, 14)) {
        return PassEnd::newPass;
    }
    std::string output = FieldEditor::FieldText;
    if (output.empty()) {
        output = SettingsFile::fileLength() != 0 ? SettingsFile::DefaultOutput() : "LPT1:";
    }
    searchJob.outputTarget =
        DosText::withoutTrailingBlanks(DosText::upperCase(HostText::fromCp437(output)));

    if (replacementGiven) {
        do {
            if (!ask("Enter Y or N as required, or press Esc to Restart", 64, 6, 71, 1)) {
                return PassEnd::newPass;
            }
        } while (!takeYesNo('Y', searchJob.keepBackups));
    }

    MainScreen::writeMessage(MainScreen::progressColumn, 64,
                             "Building work file ..... Please wait.", true);
    settleOutputTarget();
    return PassEnd::answered;
}

} // namespace

// Nothing of an abandoned pass survives: every pass starts from an empty SearchJob and
// reads the settings afresh.
bool run() {
    for (;;) {
        switch (onePass()) {
        case PassEnd::answered:
            return true;
        case PassEnd::endProgram:
            Console::Cls();
            Files::closeAll();
            return false;
        case PassEnd::newPass:
            break;
        }
    }
}

} // namespace MainForm
