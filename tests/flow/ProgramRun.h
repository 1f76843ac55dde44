// The whole program in the test process, as main runs it: the form answered from a key
// script, then the search run, every run-time error caught as main catches it. Every unit
// is put back to its program-start state first, so runs can follow one another.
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

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ProgramRun {

// A console host like the test console, with a hook at the polls that never wait.
class HookedConsole final : public Console::ConsoleHost {
  public:
    HookedConsole() { screen.attachHost(this); }
    HookedConsole(const HookedConsole&) = delete;
    HookedConsole& operator=(const HookedConsole&) = delete;

    Console screen;
    std::deque<Key> keys;
    std::function<void(int poll)> betweenFiles;
    int polls = 0;
    int beeps = 0;

    void refresh() override {}

    Key pollKey(int waitMilliseconds) override {
        if (waitMilliseconds == 0) {
            if (betweenFiles) {
                betweenFiles(++polls);
            }
        } else if (keys.empty()) {
            throw TestConsole::ScriptEnded{};
        }
        if (keys.empty()) {
            return Key::none;
        }
        const Key key = keys.front();
        keys.pop_front();
        return key;
    }

    void beep() override { ++beeps; }
};

inline HookedConsole& console() {
    static HookedConsole host;
    return host;
}

// Every unit back to where a new program start leaves it.
// The program's print job, as main owns it.
inline Printer::Job& printJob() {
    static Printer::Job job;
    return job;
}

inline void resetAll() {
    printJob().discard();
    console().screen.reset();
}

struct Outcome {
    bool answered = false; // the form gave its answers and the run began
    bool finished = false; // the program came to its end without a run-time error
    bool ranDry = false;   // the form waited for a key the script did not have
    std::string failure;   // the run-time error's line, when there was one
};

// Keys: one byte one key (Keys::ofByte), except that "\0" and the next byte are the extended
// key with that scan code.
inline void queueKeys(std::string_view keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == '\0' && i + 1 < keys.size()) {
            console().keys.push_back(Keys::ofScanCode(static_cast<unsigned char>(keys[++i])));
        } else {
            console().keys.push_back(Keys::ofByte(static_cast<unsigned char>(keys[i])));
        }
    }
}

// Runs the program over the current directory with the keys as the keyboard.
inline Outcome run(std::string_view keys, std::function<void(int poll)> betweenFiles = {}) {
    resetAll();
    HookedConsole& host = console();
    host.keys.clear();
    host.polls = 0;
    host.beeps = 0;
    host.betweenFiles = std::move(betweenFiles);
    queueKeys(keys);
    Outcome outcome;
    try {
        const std::optional<SearchJob> job = MainForm::run(host.screen);
        outcome.answered = job.has_value();
        if (job) {
            SearchRun::run(*job, printJob(), host.screen);
        }
        outcome.finished = true;
    } catch (const RunError::Failure& failure) {
        outcome.failure = RunError::message(failure);
    } catch (const TestConsole::ScriptEnded&) {
        outcome.ranDry = true;
    }
    host.betweenFiles = {};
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
