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

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace MainForm {
namespace {

constexpr std::string_view loadingMessage = "Reading the Text into Memory ... Please wait.";
constexpr int loadingBlanks = 61;

enum class PassEnd { answered, newPass, endProgram };

// True when Esc or F1 ended the edit: the pass is abandoned (or, at the first question, the
// program ends). Every other key gives the answer in FieldText.
bool leaves(const FieldEditor::Edit& edit) {
    return edit.EditResult == Key::esc || edit.EditResult == Key::f1;
}

// Writes the question's message after its blanks and edits its field.
FieldEditor::Edit ask(Console& screen, const SettingsFile::Settings& settings,
                      std::string_view message, int blanks, const FieldEditor::Field& field) {
    MainScreen::writeMessage(screen, MainScreen::promptColumn, blanks, message, true);
    return FieldEditor::edit(screen, field, settings.colourMode());
}

// Reads a replacement text file with the line reader, once the message that it is being
// read is on the screen.
void readReplacementFile(Console& screen, std::string_view name,
                         const ReplacementText::TakeLine& takeLine) {
    MainScreen::writeMessage(screen, MainScreen::promptColumn, loadingBlanks, loadingMessage,
                             false);
    LineReader::Reader reader;
    reader.readFile(name, [&takeLine](const LineReader::Line& line) {
        takeLine(line.text);
        return Next::proceed;
    });
}

// Sets fileSpec and what is derived from it. False for an empty file pattern.
bool takeFileSpec(const SettingsFile::Settings& settings, std::string answer, SearchJob& job) {
    if (answer.empty() || answer == " ") {
        // Without a record there is no default at all.
        answer = settings.fileLength() != 0 ? settings.DefaultSpec() : std::string();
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

// A one-letter Y or N answer as a yes (true) or a no; none when it was neither. An empty
// answer takes emptyAnswer.
std::optional<bool> yesOrNo(const FieldEditor::Edit& edit, bool emptyAnswer) {
    const std::string text = DosText::upperCase(edit.FieldText);
    if (text.empty()) {
        return emptyAnswer;
    }
    if (text == "Y" || text == "N") {
        return text == "Y";
    }
    return std::nullopt;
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

// Asks a Y or N question until the answer is Y, N or empty (emptyAnswer); none when Esc or
// F1 left the pass.
std::optional<bool> askYesNo(Console& screen, const SettingsFile::Settings& settings, int blanks,
                             const FieldEditor::Field& field, bool emptyAnswer) {
    for (;;) {
        const FieldEditor::Edit edit = ask(
            screen, settings, "Enter Y or N as required, or press Esc to Restart", blanks, field);
        if (leaves(edit)) {
            return std::nullopt;
        }
        if (const std::optional<bool> answer = yesOrNo(edit, emptyAnswer)) {
            return answer;
        }
    }
}

// Asks for the search string until one is typed; false when Esc or F1 left the pass.
bool askSearchText(Console& screen, const SettingsFile::Settings& settings, SearchJob& job) {
    FieldEditor::Edit edit;
    do {
        edit = ask(screen, settings, "Enter search string or Esc to restart", 65, {4, 17, 40});
        if (leaves(edit)) {
            return false;
        }
    } while (edit.FieldText.empty());
    // Matched against the files' bytes, so held as the host writes it.
    job.searchText = HostText::fromCp437(edit.FieldText);
    return true;
}

// Asks for the replacement until one is accepted (a refused one beeps); false when Esc or F1
// left the pass. given tells whether something was typed.
bool askReplacement(Console& screen, const SettingsFile::Settings& settings, SearchJob& job,
                    bool& given) {
    for (;;) {
        const FieldEditor::Edit edit =
            ask(screen, settings, "Enter Replacement String (Preceed File Text File Name With #T#",
                62, {5, 17, 40});
        if (leaves(edit)) {
            return false;
        }
        given = !edit.FieldText.empty();
        ReplacementText::Answer answer =
            ReplacementText::takeAnswer(HostText::fromCp437(edit.FieldText),
                                        [&screen](std::string_view name, const auto& takeLine) {
                                            readReplacementFile(screen, name, takeLine);
                                        });
        // The name of the text file last asked for stays, whatever came of it.
        if (!answer.textFileName.empty()) {
            job.textFileName = std::move(answer.textFileName);
        }
        if (answer.accepted) {
            job.replacementLineCount = answer.replacementLineCount;
            job.replacing = answer.replacementLineCount != 0;
            job.replacement = std::move(answer.replacement);
            return true;
        }
        screen.Beep();
    }
}

// Asks for the output; false when Esc or F1 left the pass.
bool askOutput(Console& screen, const SettingsFile::Settings& settings, SearchJob& job) {
    const FieldEditor::Edit edit =
        ask(screen, settings, "Enter Output Device/File Name or Esc to Restart (Default=PRN:)", 61,
            {6, 17, 14});
    if (leaves(edit)) {
        return false;
    }
    std::string output = edit.FieldText;
    if (output.empty()) {
        output = settings.fileLength() != 0 ? settings.DefaultOutput() : "LPT1:";
    }
    job.outputTarget = DosText::withoutTrailingBlanks(HostText::fromCp437(output));
    return true;
}

// One pass: settings, form, the questions in order; the answers go into job.
PassEnd onePass(Console& screen, SearchJob& job) {
    SettingsFile::Settings settings = SettingsFile::LoadSettings();
    job.settingsFile = settings.fileRead();
    MainScreen::drawMainForm(screen, settings);

    // The first prompt was written as part of the form.
    const FieldEditor::Edit fileSpecEdit =
        FieldEditor::edit(screen, {3, 28, 20}, settings.colourMode());
    if (leaves(fileSpecEdit)) {
        return PassEnd::endProgram;
    }
    if (fileSpecEdit.EditResult == Key::f3) {
        SettingsScreen::run(screen, settings);
        return PassEnd::newPass;
    }
    if (!takeFileSpec(settings, fileSpecEdit.FieldText, job)) {
        screen.Beep();
        return PassEnd::newPass;
    }
    if (!askSearchText(screen, settings, job)) {
        return PassEnd::newPass;
    }
    const std::optional<bool> exact = askYesNo(screen, settings, 65, {4, 70, 1}, false);
    if (!exact) {
        return PassEnd::newPass;
    }
    job.exactCase = *exact ? CaseRule::exact : CaseRule::ignored;
    bool replacementGiven = false;
    if (!askReplacement(screen, settings, job, replacementGiven) ||
        !askOutput(screen, settings, job)) {
        return PassEnd::newPass;
    }
    if (replacementGiven) {
        const std::optional<bool> keep = askYesNo(screen, settings, 64, {6, 71, 1}, true);
        if (!keep) {
            return PassEnd::newPass;
        }
        job.keepBackups = *keep ? BackupRule::keep : BackupRule::none;
    }

    MainScreen::writeMessage(screen, MainScreen::progressColumn, 64,
                             "Building work file ..... Please wait.", true);
    settleOutputTarget(job);
    return PassEnd::answered;
}

} // namespace

// Nothing of an abandoned pass survives: every pass starts from an empty SearchJob and
// reads the settings afresh.
std::optional<SearchJob> run(Console& screen) {
    for (;;) {
        SearchJob job;
        switch (onePass(screen, job)) {
        case PassEnd::answered:
            return job;
        case PassEnd::endProgram:
            screen.Cls();
            return std::nullopt;
        case PassEnd::newPass:
            break;
        }
    }
}

} // namespace MainForm
