// The main form loop on the test console: every answer rule of the six questions as a table
// of key scripts and the SearchJob they leave, the keys that end or restart a pass, and the
// screens the user sees on the way.
#include "files/Files.h"
#include "flow/MainForm.h"
#include "host/Console.h"
#include "host/RunError.h"
#include "job/SearchJob.h"
#include "settings/SettingsFile.h"
#include "support/HostFiles.h"
#include "support/ScreenPicture.h"
#include "support/Seed.h"
#include "support/TempDirectory.h"
#include "support/TestConsole.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string enter = "\r";
const std::string esc = "\x1b";

// Builds the two bytes of an extended key, a zero byte and then the scan code. The zero comes from
// the count constructor because a "\0" literal would be taken as a C string of length zero and the
// key would lose its first byte.
std::string extended(int scanCode) {
    std::string key(1, '\0');
    key += static_cast<char>(scanCode);
    return key;
}
const std::string f1 = extended(59);
const std::string f3 = extended(61);
const std::string up = extended(72);

// Lays out one settings record of 64 bytes: the spec in bytes 0 to 11, the output in 12 to 23, the
// flag at 24, then 39 zero bytes. The resize pads a short text with blanks and cuts a text over
// twelve characters, so the flag keeps its place.
std::string record(std::string spec, std::string output, char flag) {
    spec.resize(12, ' ');
    output.resize(12, ' ');
    return spec + output + flag + std::string(39, '\0');
}

using HostFiles::readBytes;

// The job the form last handed back.
SearchJob answeredJob;

class MainFormTest : public ::testing::Test {
  protected:
    // Declared ahead of the console, so it is built before it and destroyed after it.
    TempDirectory scratch;

    TestConsole keyboard;
    // Refers to the console that keyboard owns, so keyboard has to stay declared above it.
    Console& screen = keyboard.console();

    // answeredJob lives outside the fixture and outlasts a test, so it is reset here; otherwise a
    // test could read the job of the one before.
    void SetUp() override { answeredJob = SearchJob{}; }

    // Queues keys: an extended key ("\0" and its scan code) as itself, any other string one
    // key per byte.
    void queue(const std::vector<std::string>& keys) {
        for (const std::string& key : keys) {
            keyboard.pressScript(key);
        }
    }

    // How many of this process's descriptors are open on the file name in this directory.
    static int descriptorsOn(const std::string& name) {
        // The links under /proc/self/fd hold absolute paths, so the relative name has to be made
        // absolute before the two can be compared.
        const fs::path file = fs::absolute(name);
        int count = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            // The overload with an error code keeps a descriptor that cannot be read from ending
            // the test. It then yields an empty path, which equals no file and is not counted.
            if (fs::read_symlink(entry.path(), error) == file) {
                ++count;
            }
        }
        return count;
    }

    static void writeFile(const std::string& name, const std::string& content) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the form opens the file. Empty content still creates the file, with size zero.
        std::ofstream(name, std::ios::binary | std::ios::trunc) << content;
    }

    // Runs the form and keeps the job it handed back in answeredJob; true when there was one,
    // nullopt when it was still waiting for a key when the script ran dry.
    std::optional<bool> runForm() {
        // Three outcomes are told apart: true for a job, false when the form ended without one,
        // nullopt when the keys ran out. In the last case answeredJob keeps its earlier value.
        // Exceptions other than ScriptEnded pass through to the test, which two tests below rely
        // on.
        try {
            const std::optional<SearchJob> job = MainForm::run(screen);
            answeredJob = job.value_or(SearchJob{});
            return job.has_value();
        } catch (const TestConsole::ScriptEnded&) {
            return std::nullopt;
        }
    }
};

// The settings a case starts with.
enum class Stored { noRecord, batAndReport, blanks, blankInside };

// Gives the bytes of orv.cfg for a case. The answer test also compares the file with them after
// the run. noRecord means an existing empty file, not a missing one.
std::string settingsFor(Stored stored) {
    switch (stored) {
    case Stored::noRecord:
        return "";
    case Stored::batAndReport:
        return record("*.BAT", "REPORT.TXT", 'N');
    case Stored::blanks:
        return record("", "", 'Y');
    case Stored::blankInside:
        return record("SRC\\ *.BAS", "a b", 'Y');
    }
    // Reached only by a value outside the four enumerators, since each of them returns in the
    // switch.
    return "";
}

// The defaults are the job that answers({}) must give, so a case states just the fields in which
// it differs. Changing a default here means changing the matching answer there as well.
struct Expected {
    std::string fileSpec = "*.bas";
    std::string dirPrefix;
    std::string extFilter = "bas";
    std::string searchText = "x";
    CaseRule exactCase = CaseRule::ignored;
    int replacementLineCount = 0;
    std::string textFileName;
    std::string outputTarget = "out.txt";
    bool printerMode = false;
    BackupRule keepBackups = BackupRule::keep;
    int beeps = 0;
    std::string replacementLine1;
    bool fromFile = false;
};

struct Case {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* name;
    Stored stored;
    std::vector<std::string> keys;
    Expected expected;
};

// The six answers of a plain search, with one of them replaced.
std::vector<std::string> answers(std::vector<std::pair<int, std::vector<std::string>>> changes) {
    // One slot for each question, in form order. Questions 3 and 4 are answered by Enter alone,
    // which means case ignored and no replacement. Slot 6 is empty because the backup question is
    // not asked without a replacement; a case that gives one in slot 4 must fill slot 6 too.
    std::vector<std::vector<std::string>> questions = {
        {"*.bas", enter}, {"x", enter}, {enter}, {enter}, {"out.txt", enter}, {}};
    for (auto& [question, keys] : changes) {
        // Questions count from 1 and the slots from 0. The keys replace the whole slot, Enter
        // included, so a change has to bring its own closing key. For example, {3, {"y", enter}}
        // puts those two in place of the single Enter in questions[2].
        questions[static_cast<std::size_t>(question - 1)] = keys;
    }
    std::vector<std::string> all;
    for (const auto& keys : questions) {
        all.insert(all.end(), keys.begin(), keys.end());
    }
    return all;
}

// Starts from the default Expected and lets the caller alter it, so that a table row can build its
// expectation in one expression.
Expected with(std::function<void(Expected&)> change) {
    Expected expected;
    change(expected);
    return expected;
}

std::vector<Case> answerCases() {
    using S = Stored;
    return {
        // Question 1.
        {"DriveAndDirectory", S::noRecord, answers({{1, {"c:\\src\\*.bas", enter}}}),
         with([](Expected& e) {
             e.fileSpec = "c:\\src\\*.bas";
             // The prefix runs up to and including the last separator: "c:\src\*.bas" gives
             // "c:\src\". The extension stays "bas", as in the defaults.
             e.dirPrefix = "c:\\src\\";
         })},
        {"RootDirectory", S::noRecord, answers({{1, {"\\*.BAT", enter}}}), with([](Expected& e) {
             e.fileSpec = "\\*.BAT";
             e.dirPrefix = "\\";
             // The filter keeps the letters as typed; it is not folded to one case.
             e.extFilter = "BAT";
         })},
        {"ParentDirectoryByThirdCharacter", S::noRecord, answers({{1, {"..\\*.TXT", enter}}}),
         with([](Expected& e) {
             e.fileSpec = "..\\*.TXT";
             e.dirPrefix = "..\\";
             e.extFilter = "TXT";
         })},
        {"DeeperRootPathKeepsAllDirectories", S::noRecord, answers({{1, {"\\a\\b\\*.c", enter}}}),
         with([](Expected& e) {
             e.fileSpec = "\\a\\b\\*.c";
             e.dirPrefix = "\\a\\b\\";
             e.extFilter = "c";
         })},
        {"RelativeDirectoryIsThePrefix", S::noRecord, answers({{1, {"SRC\\*.BAS", enter}}}),
         with([](Expected& e) {
             e.fileSpec = "SRC\\*.BAS";
             e.dirPrefix = "SRC\\";
             e.extFilter = "BAS";
         })},
        {"SlashSeparatesToo", S::noRecord, answers({{1, {"src/lib/*.c", enter}}}),
         with([](Expected& e) {
             e.fileSpec = "src/lib/*.c";
             e.dirPrefix = "src/lib/";
             e.extFilter = "c";
         })},
        {"DotOfTheDirectoryIsNoExtension", S::noRecord, answers({{1, {"..\\README", enter}}}),
         with([](Expected& e) {
             e.fileSpec = "..\\README";
             e.dirPrefix = "..\\";
             // The last dot of "..\README" stands before the separator and belongs to the
             // directory, so the name has no extension and the filter is empty.
             e.extFilter = "";
         })},
        {"DriveWithoutDirectoryHasNoPrefix", S::noRecord, answers({{1, {"C:*.BAS", enter}}}),
         with([](Expected& e) {
             // A drive letter with its colon is no separator. dirPrefix therefore stays empty and
             // the drive is found in fileSpec alone.
             e.fileSpec = "C:*.BAS";
             e.extFilter = "BAS";
         })},
        {"StarDotStar", S::noRecord, answers({{1, {"*.*", enter}}}), with([](Expected& e) {
             e.fileSpec = "*.*";
             // The text after the dot is taken literally, so the filter is a star here and not an
             // empty string.
             e.extFilter = "*";
         })},
        {"NoDot", S::noRecord, answers({{1, {"README", enter}}}), with([](Expected& e) {
             e.fileSpec = "README";
             e.extFilter = "";
         })},
        {"ExtensionAfterTheLastDot", S::noRecord, answers({{1, {"a.b.c", enter}}}),
         with([](Expected& e) {
             e.fileSpec = "a.b.c";
             e.extFilter = "c";
         })},
        {"LeadingBlanksKeptTrailingRemoved", S::noRecord, answers({{1, {"  *.bas  ", enter}}}),
         with([](Expected& e) { e.fileSpec = "  *.bas"; })},
        {"EnterTakesTheStoredSpec", S::batAndReport, answers({{1, {enter}}}), with([](Expected& e) {
             e.fileSpec = "*.BAT";
             e.extFilter = "BAT";
         })},
        {"OneBlankTakesTheStoredSpec", S::batAndReport, answers({{1, {" ", enter}}}),
         with([](Expected& e) {
             // A single blank counts as an empty answer and takes the default, just as Enter alone
             // does.
             e.fileSpec = "*.BAT";
             e.extFilter = "BAT";
         })},
        {"StoredSpecKeepsItsInnerBlank", S::blankInside, answers({{1, {enter}}}),
         with([](Expected& e) {
             // The padding after the stored spec is dropped, but the blank inside it stays part of
             // the spec.
             e.fileSpec = "SRC\\ *.BAS";
             e.dirPrefix = "SRC\\";
             e.extFilter = "BAS";
         })},
        {"TwoBlanksBeepAndStartAgain", S::batAndReport,
         [] {
             // Unlike one blank, two blanks do not take the stored spec although there is one. The
             // form beeps and asks question 1 again, so a complete set of answers has to follow.
             std::vector<std::string> keys = {"  ", enter};
             auto rest = answers({});
             keys.insert(keys.end(), rest.begin(), rest.end());
             return keys;
         }(),
         with([](Expected& e) { e.beeps = 1; })},
        {"EnterWithoutRecordBeepsAndStartsAgain", S::noRecord,
         [] {
             // The empty settings file offers no default, so Enter alone is refused with a beep
             // and the full answers come after it.
             std::vector<std::string> keys = {enter};
             auto rest = answers({});
             keys.insert(keys.end(), rest.begin(), rest.end());
             return keys;
         }(),
         with([](Expected& e) { e.beeps = 1; })},
        {"BlankStoredSpecBeeps", S::blanks,
         [] {
             // Here a record exists but its spec is twelve blanks. It is refused like a missing
             // one, so a blank default does not get into the job.
             std::vector<std::string> keys = {enter};
             auto rest = answers({{5, {"out.txt", enter}}});
             keys.insert(keys.end(), rest.begin(), rest.end());
             return keys;
         }(),
         with([](Expected& e) { e.beeps = 1; })},
        // Question 2.
        {"EmptySearchStringAsksAgain", S::noRecord, answers({{2, {enter, "  x ", enter}}}),
         with([](Expected& e) { e.searchText = "  x "; })},
        {"ExtendedKeyAtQuestion2ActsAsEnter", S::noRecord, answers({{2, {"AbC", up}}}),
         with([](Expected& e) { e.searchText = "AbC"; })},
        // Question 3.
        {"ExactCaseLowerY", S::noRecord, answers({{3, {"y", enter}}}),
         with([](Expected& e) { e.exactCase = CaseRule::exact; })},
        {"ExactCaseOtherAnswerAsksAgain", S::noRecord, answers({{3, {"x", enter, "Y", enter}}}),
         with([](Expected& e) { e.exactCase = CaseRule::exact; })},
        {"F3OnEmptyExactCaseIsEnter", S::noRecord, answers({{3, {f3}}}),
         with([](Expected& e) { e.exactCase = CaseRule::ignored; })},
        {"F2OnTypedExactCaseTakesIt", S::noRecord, answers({{3, {"n", extended(60)}}}),
         with([](Expected& e) { e.exactCase = CaseRule::ignored; })},
        // Question 4.
        {"TextFileInAnyCaseOfThePrefix", S::noRecord,
         answers({{4, {"#t#seg.txt", enter}}, {6, {enter}}}), with([](Expected& e) {
             // The three lines come from seg.txt, which KeysGiveTheJob writes before the run. The
             // name is stored without its "#t#", and the lower-case t shows that the prefix is
             // matched in either case.
             e.replacementLineCount = 3;
             e.textFileName = "seg.txt";
             e.replacementLine1 = "one";
             e.fromFile = true;
         })},
        {"PrefixAloneIsATypedReplacement", S::noRecord,
         answers({{4, {"#T#", enter}}, {6, {enter}}}), with([](Expected& e) {
             // With nothing after the prefix there is no file to read, so the three characters
             // themselves are the replacement line and fromFile stays false.
             e.replacementLineCount = 1;
             e.replacementLine1 = "#T#";
         })},
        {"MissingTextFileBeepsAndAsksAgain", S::noRecord,
         answers({{4, {"#T#nofile", enter, "abcdef", enter}}, {6, {"n", enter}}}),
         with([](Expected& e) {
             e.replacementLineCount = 1;
             // The refused name remains in the job even though the replacement was then typed.
             // Whether the lines came from a file is told by fromFile, not by this name.
             e.textFileName = "nofile";
             e.replacementLine1 = "abcdef";
             e.keepBackups = BackupRule::none;
             e.beeps = 1;
         })},
        {"EmptyAfterARefusedFileSkipsQuestion6", S::noRecord,
         answers({{4, {"#T#nofile", enter, enter}}}), with([](Expected& e) {
             // After the refusal an empty answer makes this a plain search. The line count is zero
             // and question 6 is skipped, yet the refused name is still there.
             e.textFileName = "nofile";
             e.beeps = 1;
         })},
        {"TypedReplacement", S::noRecord, answers({{4, {"abcdef", enter}}, {6, {enter}}}),
         with([](Expected& e) {
             e.replacementLineCount = 1;
             e.replacementLine1 = "abcdef";
         })},
        // Question 5.
        {"PrnWithColonIsThePrinter", S::noRecord, answers({{5, {"prn:", enter}}}),
         with([](Expected& e) {
             e.outputTarget = "prn:";
             // A device name followed by a colon turns printer mode on. The name itself is handed
             // over as typed, in lower case here.
             e.printerMode = true;
         })},
        {"Com1WithColonIsThePrinter", S::noRecord, answers({{5, {"com1:", enter}}}),
         with([](Expected& e) {
             e.outputTarget = "com1:";
             e.printerMode = true;
         })},
        {"Lpt2WithColonIsThePrinter", S::noRecord, answers({{5, {"Lpt2:", enter}}}),
         with([](Expected& e) {
             e.outputTarget = "Lpt2:";
             e.printerMode = true;
         })},
        {"Lpt1WithoutColonIsAFile", S::noRecord, answers({{5, {"lpt1", enter}}}),
         with([](Expected& e) { e.outputTarget = "lpt1"; })},
        {"XDotXIsTheFirstPrinterAsAFile", S::noRecord, answers({{5, {"x.x", enter}}}),
         with([](Expected& e) { e.outputTarget = "LPT1:"; })},
        {"EnterTakesTheStoredOutput", S::batAndReport, answers({{5, {enter}}}),
         with([](Expected& e) { e.outputTarget = "REPORT.TXT"; })},
        {"EnterWithBlankStoredOutput", S::blanks, answers({{5, {enter}}}),
         with([](Expected& e) { e.outputTarget = "LPT1:"; })},
        {"StoredOutputAsStoredInnerBlankKept", S::blankInside, answers({{5, {enter}}}),
         with([](Expected& e) { e.outputTarget = "a b"; })},
        {"EnterWithoutRecordIsThePrinter", S::noRecord, answers({{5, {enter}}}),
         with([](Expected& e) {
             // Without a record, Enter means the printer itself. The blank stored output, "x.x"
             // and blanks alone also end as "LPT1:", but with printerMode false, so the target's
             // text does not tell the two apart.
             e.outputTarget = "LPT1:";
             e.printerMode = true;
         })},
        {"LeadingBlankMakesAFileName", S::noRecord, answers({{5, {" prn:  ", enter}}}),
         with([](Expected& e) { e.outputTarget = " prn:"; })},
        {"BlanksOnlyAreTheFirstPrinterAsAFile", S::noRecord, answers({{5, {"   ", enter}}}),
         with([](Expected& e) { e.outputTarget = "LPT1:"; })},
        // Question 6.
        {"BackupsEnterIsYes", S::noRecord, answers({{4, {"new", enter}}, {6, {enter}}}),
         with([](Expected& e) {
             e.replacementLineCount = 1;
             e.replacementLine1 = "new";
         })},
        {"BackupsOtherAnswerAsksAgain", S::noRecord,
         answers({{4, {"new", enter}}, {6, {"q", enter, "n", enter}}}), with([](Expected& e) {
             e.replacementLineCount = 1;
             e.replacementLine1 = "new";
             e.keepBackups = BackupRule::none;
         })},
        // Keys that abandon a pass; the second pass's answers count, nothing of the first.
        {"EscAtQuestion2Restarts", S::noRecord,
         [] {
             // "*.old" and "abc" belong to the abandoned pass. The default Expected fails if
             // either one survives into the second pass.
             std::vector<std::string> keys = {"*.old", enter, "abc", esc};
             auto rest = answers({});
             keys.insert(keys.end(), rest.begin(), rest.end());
             return keys;
         }(),
         Expected{}},
        {"F1AtQuestion4Restarts", S::noRecord,
         [] {
             std::vector<std::string> keys = {"*.old", enter, "abc", enter, "y", enter, "rep", f1};
             auto rest = answers({});
             keys.insert(keys.end(), rest.begin(), rest.end());
             return keys;
         }(),
         Expected{}},
        {"EscAtQuestion5ForgetsTheReplacement", S::noRecord,
         [] {
             // This pass has read three lines from seg.txt and chosen exact case before Esc. The
             // second pass must show one typed line, no text file name, fromFile false and case
             // ignored again.
             std::vector<std::string> keys = {"*.old", enter,        "abc", enter, "y",
                                              enter,   "#t#seg.txt", enter, esc};
             auto rest = answers({{4, {"typed", enter}}, {6, {enter}}});
             keys.insert(keys.end(), rest.begin(), rest.end());
             return keys;
         }(),
         with([](Expected& e) {
             e.replacementLineCount = 1;
             e.replacementLine1 = "typed";
         })},
        {"F1AtQuestion6Restarts", S::noRecord,
         [] {
             // Question 5 is already answered when F1 is pressed, so the restart is tried from the
             // last question. The replacement "r" must be gone afterwards, which leaves a plain
             // search.
             std::vector<std::string> keys = answers({{4, {"r", enter}}, {6, {f1}}});
             auto rest = answers({});
             keys.insert(keys.end(), rest.begin(), rest.end());
             return keys;
         }(),
         Expected{}},
        {"F3AfterQuestion1ActsAsEnter", S::noRecord, answers({{2, {"s", f3}}, {5, {"o", f3}}}),
         with([](Expected& e) {
             // F3 opens the settings screen at question 1, as the settings tests below use it. At
             // questions 2 and 5 it closes the answer instead, and the typed text is kept.
             e.searchText = "s";
             e.outputTarget = "o";
         })},
    };
}

class MainFormAnswers : public MainFormTest, public ::testing::WithParamInterface<Case> {};

TEST_P(MainFormAnswers, KeysGiveTheJob) {
    const Case& c = GetParam();
    // Both files are written before the keys are queued and the form runs. seg.txt is there for
    // each case, though few of them name it.
    writeFile("orv.cfg", settingsFor(c.stored));
    writeFile("seg.txt", "one\r\ntwo\r\nthree\r\n");
    queue(c.keys);
    // Stops the case here when the form gave no job, since the checks below would then compare an
    // empty one. The screen text in the message shows which question the script got stuck on.
    ASSERT_EQ(runForm(), std::optional<bool>(true)) << keyboard.screenText();
    const Expected& e = c.expected;
    EXPECT_EQ(answeredJob.fileSpec, e.fileSpec);
    EXPECT_EQ(answeredJob.dirPrefix, e.dirPrefix);
    EXPECT_EQ(answeredJob.extFilter, e.extFilter);
    EXPECT_EQ(answeredJob.searchText, e.searchText);
    EXPECT_EQ(answeredJob.exactCase, e.exactCase);
    EXPECT_EQ(answeredJob.replacementLineCount, e.replacementLineCount);
    EXPECT_EQ(answeredJob.replacing, e.replacementLineCount != 0);
    EXPECT_EQ(answeredJob.textFileName, e.textFileName);
    EXPECT_EQ(answeredJob.outputTarget, e.outputTarget);
    EXPECT_EQ(answeredJob.printerMode, e.printerMode);
    EXPECT_EQ(answeredJob.keepBackups, e.keepBackups);
    EXPECT_EQ(answeredJob.replacement.lines.size(),
              static_cast<std::size_t>(e.replacementLineCount));
    EXPECT_EQ(answeredJob.replacement.fromFile, e.fromFile);
    // The first line is read only when there is one; a plain search has no lines and compares as
    // an empty string.
    EXPECT_EQ(answeredJob.replacement.lines.empty() ? "" : answeredJob.replacement.lines[0],
              e.replacementLine1);
    EXPECT_EQ(keyboard.beepCount(), e.beeps);
    // Together with the check for a job, this pins the number of questions. An extra question
    // would run the script dry, and a skipped one would leave keys behind.
    EXPECT_EQ(keyboard.keysLeft(), 0);
    // Just the 37 columns of the message are compared, because after a plain search the rest of
    // the row still holds the end of the output prompt.
    EXPECT_EQ(ScreenPicture::rowText(screen, 23, 1, 37), "Building work file ..... Please wait.");
    EXPECT_EQ(screen.writeRow(), 24);
    // The form never writes the settings file.
    EXPECT_EQ(readBytes("orv.cfg"), settingsFor(c.stored));
}

INSTANTIATE_TEST_SUITE_P(Questions, MainFormAnswers, ::testing::ValuesIn(answerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainFormTest, EscOrF1AtQuestion1ClearsTheScreenAndClosesEverything) {
    for (const std::string& key : {esc, f1}) {
        // Both keys are tried in one test, so the screen and any unread keys of the first round
        // are cleared before the second.
        screen.reset();
        keyboard.clearScript();
        writeFile("orv.cfg", record("*.BAT", "", 'Y'));
        // Some text is already in the field when the key comes, so an unfinished answer must not
        // hold up the end of the form.
        queue({"abc", key});
        ASSERT_EQ(runForm(), std::optional<bool>(false));
        EXPECT_EQ(descriptorsOn("orv.cfg"), 0);
        for (int row = 1; row <= 25; ++row) {
            for (int column = 1; column <= 80; ++column) {
                // The stored flag is 'Y', so the blank screen is left in the form's colours, cyan
                // (3) on blue (1). The assertion stops at the first wrong cell instead of
                // reporting up to 2000.
                ASSERT_EQ(screen.cellAt(row, column), (Console::Cell{' ', 3, 1}))
                    << row << "," << column;
            }
        }
    }
}

TEST_F(MainFormTest, QuestionsWriteTheirMessagesAndFields) {
    struct Step {
        std::vector<std::string> keys; // up to the question
        std::string message;
        int row, column, length;
    };
    // The keys of a step answer the questions before its own and no further. The form is then left
    // waiting at that question, and its message, field and cursor can be read off the screen.
    const std::vector<Step> steps = {
        {{}, "Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End", 3, 28, 20},
        {{"*.c", enter}, "Enter search string or Esc to restart", 4, 17, 40},
        {{"*.c", enter, "s", enter}, "Enter Y or N as required, or press Esc to Restart", 4, 70, 1},
        {{"*.c", enter, "s", enter, enter},
         "Enter Replacement String (Preceed File Text File Name With #T#",
         5,
         17,
         40},
        {{"*.c", enter, "s", enter, enter, "r", enter},
         "Enter Output Device/File Name or Esc to Restart (Default=PRN:)",
         6,
         17,
         14},
        {{"*.c", enter, "s", enter, enter, "r", enter, "o", enter},
         "Enter Y or N as required, or press Esc to Restart",
         6,
         71,
         1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.message);
        screen.reset();
        keyboard.clearScript();
        writeFile("orv.cfg", record("*.BAT", "", 'Y'));
        queue(step.keys);
        ASSERT_EQ(runForm(), std::nullopt);
        // The message starts in column 5 and the rest of the row must be blank. Comparing 80
        // columns also catches the tail of a longer message left by the question before.
        std::string row23 = "    " + step.message;
        row23.resize(80, ' ');
        EXPECT_EQ(ScreenPicture::rowText(screen, 23), row23);
        for (int i = 0; i < step.length; ++i) {
            // An unanswered field is a run of solid blocks as long as the answer may be: question
            // 5 at column 17 with length 14 covers columns 17 to 30.
            EXPECT_EQ(screen.cellAt(step.row, step.column + i), (Console::Cell{0xDB, 15, 0}));
        }
        EXPECT_EQ(screen.writeRow(), step.row);
        EXPECT_EQ(screen.writeColumn(), step.column);
        EXPECT_TRUE(screen.cursorVisible());
    }
}

TEST_F(MainFormTest, AnsweredFormInColour) {
    writeFile("orv.cfg", record("*.BAT", "REPORT.TXT", 'Y'));
    writeFile("seg.txt", "one\r\n");
    // The replacement comes from a file so that the backup question is asked as well, and the
    // picture shows six answered fields.
    queue({"c:\\src\\*.bas", enter, "Find Me", enter, "y", enter, "#T#seg.txt", enter,
           "prn:", enter, "n", enter});
    ASSERT_EQ(runForm(), std::optional<bool>(true));
    EXPECT_TRUE(ScreenPicture::matches(screen, "form_answered_colour"));
    EXPECT_FALSE(screen.cursorVisible());
}

TEST_F(MainFormTest, SearchOnlyLeavesTheEndOfTheOutputPromptBesideTheLastMessage) {
    writeFile("orv.cfg", "");
    // Question 6 is not asked here, so no further question clears row 23 after the output prompt.
    // The shorter closing message then covers just the start of it.
    queue(answers({}));
    ASSERT_EQ(runForm(), std::optional<bool>(true));
    EXPECT_TRUE(ScreenPicture::matches(screen, "form_answered_monochrome"));
}

TEST_F(MainFormTest, EscFromASettingsScreenOnAnEmptyFileLeavesCyanForTheNextForm) {
    writeFile("orv.cfg", "");
    queue({f3, esc});
    // Esc leads from the settings screen back to question 1 and the script ends there, hence
    // nullopt and not false. The picture is therefore of the form waiting for its first answer.
    ASSERT_EQ(runForm(), std::nullopt);
    EXPECT_TRUE(ScreenPicture::matches(screen, "form_after_settings_esc"));
    // Leaving by Esc saves nothing: the settings file is still empty.
    EXPECT_EQ(fs::file_size("orv.cfg"), 0u);
}

TEST_F(MainFormTest, EscAfterAFlagKeyLeavesBrightWhiteOnCyan) {
    writeFile("orv.cfg", "");
    // The flag is the first thing the settings screen asks, so "n" is echoed there before Esc
    // leaves. That echo is what sets the colours apart from the test above.
    queue({f3, "n", esc});
    ASSERT_EQ(runForm(), std::nullopt);
    EXPECT_TRUE(ScreenPicture::matches(screen, "form_after_settings_echo_esc"));
}

TEST_F(MainFormTest, EscAfterAFlagKeyInMonochromeLeavesBrightWhiteOnBlack) {
    writeFile("orv.cfg", record("*.BAT", "", 'N'));
    queue({f3, "y", "N", esc});
    ASSERT_EQ(runForm(), std::nullopt);
    // The frame and the empty area take over bright white (15) on black, while the title stays
    // black on grey and the default text grey on black. Only cells drawn without a colour of their
    // own can show what the settings screen left behind.
    EXPECT_EQ(screen.cellAt(1, 2), (Console::Cell{0xC9, 15, 0}));
    EXPECT_EQ(screen.cellAt(10, 40), (Console::Cell{' ', 15, 0}));
    EXPECT_EQ(screen.cellAt(1, 23), (Console::Cell{'S', 0, 7}));
    EXPECT_EQ(screen.cellAt(3, 50), (Console::Cell{'(', 7, 0}));
}

TEST_F(MainFormTest, SavedSettingsShowInTheVeryNextPass) {
    writeFile("orv.cfg", "");
    // F3 opens the settings, Enter accepts the flag, and the spec and output are typed. The next
    // Enter already answers question 1 with the new default; "f" is the search string, and the
    // last three Enters answer questions 3 to 5.
    queue({f3, enter, "c:\\x\\ *.txt", enter, "rep.lst", enter, enter, "f", enter, enter, enter,
           enter});
    ASSERT_EQ(runForm(), std::optional<bool>(true));
    // The defaults are stored as typed.
    EXPECT_EQ(readBytes("orv.cfg"), record("c:\\x\\ *.txt", "rep.lst", 'Y'));
    EXPECT_EQ(answeredJob.fileSpec, "c:\\x\\ *.txt");
    EXPECT_EQ(answeredJob.dirPrefix, "c:\\x\\");
    EXPECT_EQ(answeredJob.outputTarget, "rep.lst");
    // The blank inside the stored spec is left out on the screen only; the file and the job
    // checked above still have it. The text is 22 characters long and fills columns 50 to 71.
    EXPECT_EQ(ScreenPicture::rowText(screen, 3, 50, 71), "(Default = c:\\x\\*.txt)");
    // The run began with an empty file, whose form is monochrome. Cyan on blue here shows that the
    // saved 'Y' already holds for the pass that follows.
    EXPECT_EQ(screen.cellAt(3, 50), (Console::Cell{'(', 3, 1}));
    EXPECT_EQ(screen.cellAt(10, 40), (Console::Cell{' ', 3, 1}));
}

// A replacement text file as the line reader gives it to the job: every line in file order,
// empty ones included; more than fifty lines refused with one beep.
struct TextFileCase {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
    bool accepted = true;
};

// Lets the test library print a case by its name instead of dumping its bytes. The library finds
// it by argument type, so it has to stay in the same namespace as TextFileCase.
void PrintTo(const TextFileCase& c, std::ostream* out) {
    *out << c.name;
}

std::string numberedContent(int count) {
    std::string content;
    for (int k = 1; k <= count; ++k) {
        content += "line " + std::to_string(k) + "\r\n";
    }
    return content;
}

std::vector<std::string> numberedLines(int count) {
    std::vector<std::string> lines;
    for (int k = 1; k <= count; ++k) {
        lines.push_back("line " + std::to_string(k));
    }
    return lines;
}

class MainFormTextFile : public MainFormTest, public testing::WithParamInterface<TextFileCase> {};

TEST_P(MainFormTextFile, LinesGoIntoTheJob) {
    const TextFileCase& c = GetParam();
    writeFile("orv.cfg", "");
    writeFile("T.TXT", c.content);
    // A refused file is followed by an empty answer: a search only, question 6 skipped.
    queue(c.accepted ? answers({{4, {"#T#T.TXT", enter}}, {6, {enter}}})
                     : answers({{4, {"#T#T.TXT", enter, enter}}}));
    ASSERT_EQ(runForm(), std::optional<bool>(true)) << keyboard.screenText();
    EXPECT_EQ(keyboard.keysLeft(), 0);
    // A refusal costs one beep whether the file has 51 lines or 500, so it is not repeated for the
    // lines beyond the limit.
    EXPECT_EQ(keyboard.beepCount(), c.accepted ? 0 : 1);
    EXPECT_EQ(answeredJob.textFileName, "T.TXT");
    EXPECT_EQ(answeredJob.replacementLineCount, static_cast<int>(c.lines.size()));
    EXPECT_EQ(answeredJob.replacement.lines, c.lines);
    EXPECT_EQ(answeredJob.replacement.fromFile, c.accepted);
    // The form reads the text file and must leave its bytes as they were.
    EXPECT_EQ(readBytes("T.TXT"), c.content);
}

// The values cover both sides of the limit, 50 and 51 lines. A last line without a line end still
// counts, and three bare line feeds are three empty lines. A file that starts with Ctrl-Z is
// accepted with no lines, and question 6 is still asked, since its Enter must be used up.
INSTANTIATE_TEST_SUITE_P(
    Files, MainFormTextFile,
    testing::Values(TextFileCase{"oneLine", "line 1\r\n", {"line 1"}},
                    TextFileCase{"middleLineEmpty",
                                 "CALL PART1\r\n\r\n  CALL PART2\r\n",
                                 {"CALL PART1", "", "  CALL PART2"}},
                    TextFileCase{"noLineEnd", "line 1\r\nline 2", {"line 1", "line 2"}},
                    TextFileCase{"onlyLineFeeds", "\n\n\n", {"", "", ""}},
                    TextFileCase{"lineFeedLines", "line 1\nline 2\n", {"line 1", "line 2"}},
                    TextFileCase{"ctrlZFirst", "\x1aline 1\r\n", {}},
                    TextFileCase{"fiftyLines", numberedContent(50), numberedLines(50)},
                    TextFileCase{"fiftyOneLines", numberedContent(51), {}, false},
                    TextFileCase{"manyLines", numberedContent(500), {}, false}),
    [](const testing::TestParamInfo<TextFileCase>& info) { return std::string(info.param.name); });

// The message stands on row 23 while the text file is read: a read that fails on an
// over-long line ends the form with it still there, over 61 blanks that leave the last
// character of the replacement prompt.
TEST_F(MainFormTest, LoadingMessageStandsWhileTheTextFileIsRead) {
    writeFile("orv.cfg", "");
    // 40000 characters before the first line end are too long for the reader. This ends the run
    // with a failure, unlike a file with too many lines, which is refused with a beep.
    writeFile("LONG.TXT", std::string(40000, 'x') + "\r\n");
    queue(answers({{4, {"#T#LONG.TXT", enter}}, {6, {enter}}}));
    EXPECT_THROW(runForm(), RunError::Failure);
    // The old prompt has 62 characters in columns 5 to 66. The 61 blanks clear columns 5 to 65,
    // the new message fills 45 of them, and 16 blanks remain before the "#" in column 66.
    EXPECT_EQ(ScreenPicture::rowText(screen, 23, 1, 66),
              "    Reading the Text into Memory ... Please wait." + std::string(16, ' ') + "#");
    EXPECT_EQ(keyboard.beepCount(), 0);
}

// Random keys through the whole form, settings screen included: it never crashes, a field
// never holds more than it is long, and answers that get through are normalised.
TEST_F(MainFormTest, RandomKeysNeverBreakTheForm) {
    // The seed has a fixed default and can be set from the environment, so a failing sequence of
    // keys can be run again.
    std::mt19937 random(Seed::fromEnvironment("RandomKeysNeverBreakTheForm", 424242));
    // An empty file, a colour record with defaults, a blank monochrome record, and two stray bytes
    // that are too short for a record. The rounds take them in turn; round 5, for instance, gets
    // the second.
    const std::vector<std::string> settings = {"", record("*.BAT", "REPORT.TXT", 'Y'),
                                               record("", "", 'N'), std::string("\x01\xFF", 2)};
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    int answered = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        screen.reset();
        keyboard.clearScript();
        writeFile("orv.cfg", settings[static_cast<std::size_t>(round) % settings.size()]);
        const int presses = pick(1, 120);
        for (int i = 0; i < presses; ++i) {
            // The limits add up to 100 percent: 55 common characters, 8 from the whole printable
            // and high range, 22 Enter, 5 Backspace, 3 control bytes, 2 Esc and 5 function or
            // arrow keys. The large share of Enter is what carries some rounds to the end.
            const int kind = pick(0, 99);
            if (kind < 55) {
                // Mostly the letters and signs of file names and answers.
                const std::string common = "*.?\\:abcxyYnN #tT01";
                // The string has 19 characters, so 18 is its last index. Both numbers have to
                // change together.
                keyboard.typeKeys(std::string(1, common[static_cast<std::size_t>(pick(0, 18))]));
            } else if (kind < 63) {
                keyboard.press(Keys::ofCharacter(static_cast<unsigned char>(pick(32, 255))));
            } else if (kind < 85) {
                keyboard.press(Key::enter);
            } else if (kind < 90) {
                keyboard.press(Key::backspace);
            } else if (kind < 93) {
                // The range holds 13 and 27 too, so Enter and Esc can also come from here. Zero is
                // left out because it is the first byte of an extended key.
                keyboard.typeKeys(std::string(1, static_cast<char>(pick(1, 31))));
            } else if (kind < 95) {
                keyboard.press(Key::esc);
            } else {
                const Key endings[] = {Key::f1, Key::f2, Key::f3, Key::up, Key::down, Key::f11};
                keyboard.press(endings[pick(0, 5)]);
            }
        }
        std::optional<bool> result;
        try {
            result = runForm();
        } catch (const RunError::Failure& failure) {
            // A name the host cannot take ends the program with one line.
            EXPECT_FALSE(RunError::message(failure).empty());
            EXPECT_EQ(RunError::message(failure).find('\n'), std::string::npos);
            // Such a round has no job and the screen was cut short, so the checks below are
            // skipped and the next round starts afresh.
            continue;
        }
        const auto size = fs::file_size("orv.cfg");
        // The file is empty, a whole record of 64 bytes, or the two stray bytes untouched. Any
        // other size would mean a partly written record.
        EXPECT_TRUE(size == 0 || size == 64 || size == 2) << size;
        if (result != std::optional<bool>(true)) {
            continue;
        }
        ++answered;
        const SearchJob& job = answeredJob;
        // An assertion rather than an expectation, because calling back() on an empty string in
        // the next line is undefined.
        ASSERT_FALSE(job.fileSpec.empty());
        EXPECT_NE(job.fileSpec.back(), ' ');
        // The prefix must be the literal start of the spec, so the two cannot disagree about the
        // directory.
        EXPECT_EQ(job.fileSpec.compare(0, job.dirPrefix.size(), job.dirPrefix), 0);
        EXPECT_TRUE(job.dirPrefix.empty() || job.dirPrefix.back() == '\\' ||
                    job.dirPrefix.back() == '/');
        EXPECT_LE(job.extFilter.size(), job.fileSpec.size());
        EXPECT_GE(job.searchText.size(), 1u);
        // 40 is the length of the search field and 14, further down, that of the output field: a
        // longer answer would mean that typing ran past its field.
        EXPECT_LE(job.searchText.size(), 40u);
        EXPECT_EQ(job.replacing, job.replacementLineCount != 0);
        EXPECT_GE(job.replacementLineCount, 0);
        EXPECT_LE(job.replacementLineCount, 50);
        EXPECT_EQ(job.replacement.lines.size(), static_cast<std::size_t>(job.replacementLineCount));
        ASSERT_FALSE(job.outputTarget.empty());
        EXPECT_NE(job.outputTarget.back(), ' ');
        EXPECT_LE(job.outputTarget.size(), 14u);
    }
    // The scripts are long enough for some to get through every question.
    EXPECT_GT(answered, 0);
}

} // namespace
