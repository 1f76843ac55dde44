// The whole program in the test process, as main runs it: the form answered from a key
// script, then the search run, every run-time error caught as main catches it. Each run
// starts as a new program does, so runs can follow one another.
//
//     ProgramRun::Outcome outcome = ProgramRun::run("*.BAS\rfoo\ry\rbar\rXREF.LST\ry\r");
//     EXPECT_TRUE(outcome.finished) << outcome.failure;
//
// Keys left over when the form is answered are taken by the run, one per file (an Esc stops
// it). A hook may be given that is called at each of those polls, before the key is taken:
// a place to do something to the files between two files of the run.
#pragma once

#include "files/Files.h"
#include "flow/MainForm.h"
#include "flow/SearchRun.h"
#include "host/Console.h"
#include "host/Printer.h"
#include "host/RunError.h"
#include "job/SearchJob.h"
#include "replace/FileRewrite.h"
#include "rules/Key.h"
#include "settings/SettingsFile.h"
#include "support/TestConsole.h"
#include "text/HitList.h"
#include "text/LineMatcher.h"
#include "text/ReportWriter.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ProgramRun {

struct Outcome {
    bool answered = false; // the form gave its answers and the run began
    bool finished = false; // the program came to its end without a run-time error
    bool ranDry = false;   // the form waited for a key the script did not have
    std::string failure;   // the run-time error's line, when there was one
};

// Runs the program over the current directory with the keys as the keyboard (the tests'
// short notation, TestConsole::pressScript). Each run has a console and a print job of its
// own, as a new program start has; options are the run's (its workers).
inline Outcome run(std::string_view keys, std::function<void(int poll)> betweenFiles = {},
                   SearchRun::Options options = {}) {
    TestConsole keyboard;
    keyboard.pressScript(keys);
    keyboard.setPollHook(std::move(betweenFiles));
    Printer::Job printJob;
    Outcome outcome;
    try {
        const std::optional<SearchJob> job = MainForm::run(keyboard.console());
        outcome.answered = job.has_value();
        if (job) {
            SearchRun::run(*job, printJob, keyboard.console(), std::move(options));
        }
        outcome.finished = true;
    } catch (const RunError::Failure& failure) {
        outcome.failure = RunError::message(failure);
    } catch (const TestConsole::ScriptEnded&) {
        outcome.ranDry = true;
    }
    return outcome;
}

// The answers of one form, as keys: file specification, search string, exact case,
// replacement (empty: a search only), output, and backups (asked only with a replacement).
inline std::string answers(std::string_view fileSpec, std::string_view searchText,
                           std::string_view exactCase, std::string_view replacement,
                           std::string_view output, std::string_view backups = "Y") {
    std::string keys;
    for (std::string_view answer : {fileSpec, searchText, exactCase, replacement, output}) {
        keys += answer;
        keys += '\r';
    }
    if (!replacement.empty()) {
        keys += backups;
        keys += '\r';
    }
    return keys;
}

} // namespace ProgramRun
