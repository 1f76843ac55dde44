// Ordinary Linux text files through the real binary in a real terminal: line feed files of
// more than 32 KB, UTF-8 text, CR LF, CR and mixed files. A search's report gives the line
// numbers grep -n gives; a replacement leaves each file exactly as sed leaves a copy of it,
// and git sees only the replaced lines changed.
#include "support/TempDirectory.h"
#include "support/Tmux.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Numbers = std::map<std::string, std::vector<long long>>;

const std::string cafe = "caf\xc3\xa9"; // "café" in UTF-8

// The output of a shell command (a test's own tool: grep, sed, git), failing the test when it
// cannot run or ends with a status other than those allowed.
std::string commandOutput(const std::string& command, std::initializer_list<int> allowed = {0}) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return "";
    }
    std::string output;
    std::array<char, 4096> buffer{};
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        output.append(buffer.data(), got);
    }
    const int status = pclose(pipe);
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::find(allowed.begin(), allowed.end(), exitCode) == allowed.end()) {
        ADD_FAILURE() << command << " ended with " << exitCode << ": " << output;
    }
    return output;
}

std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) {
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

void answer(Tmux::Session& session, std::string_view text, std::string_view nextPrompt) {
    if (!text.empty()) {
        session.typeText(text);
    }
    session.sendKeys({"Enter"});
    if (!nextPrompt.empty()) {
        session.waitForText(nextPrompt, 23);
    }
}

// The numbers of the report's hit lines, by file name.
Numbers reportNumbers(const std::string& report) {
    Numbers numbers;
    std::istringstream lines(report);
    std::string line;
    std::string name;
    for (int k = 0; k < 6 && std::getline(lines, line);) {
        ++k;
    }
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() < 21) {
            continue;
        }
        const std::string head = line.substr(0, 21);
        if (head.find_first_not_of(' ') != std::string::npos) {
            name = head.substr(0, head.find(' '));
        }
        std::istringstream fields(line.substr(21));
        for (long long number; fields >> number;) {
            numbers[name].push_back(number);
        }
    }
    return numbers;
}

// Lines of about 20 characters with LF ends, text on every line given by mark.
std::string lfFile(int lines, int every, const std::string& text, bool finalEnd = true) {
    std::string bytes;
    for (int k = 1; k <= lines; ++k) {
        bytes += "line " + std::to_string(k) +
                 (k % every == 0 ? " " + text : std::string(" plain text")) + "\n";
    }
    if (!finalEnd) {
        bytes.pop_back();
    }
    return bytes;
}

TEST(LinuxTextEndToEnd, SearchReportsTheLineNumbersGrepGives) {
    const std::map<std::string, std::string> files = {
        {"big1.txt", lfFile(3000, 97, "un " + cafe + " noir")},
        {"big2.txt", lfFile(2500, 401, cafe, false) + " " + cafe},
        {"cafe.txt", "Un " + cafe + "\nth\xc3\xa9\n\n" + cafe + " cr\xc3\xa8me\n"},
        {"crlf.txt", "one\r\n" + cafe + "\r\nthree\r\n\r\nfive " + cafe + "\r\n"},
        {"plain.txt", lfFile(100, 1000, "")},
    };
    Tmux::Session session;
    for (const auto& [name, bytes] : files) {
        session.writeFile(name, bytes);
    }
    ASSERT_GT(files.at("big1.txt").size(), 32768u);
    session.start();
    session.waitForText("Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End", 23);
    answer(session, "*.txt", "Enter search string or Esc to restart");
    answer(session, cafe, "Enter Y or N as required, or press Esc to Restart");
    answer(session, "y", "Enter Replacement String (Preceed File Text File Name With #T#");
    answer(session, "", "Enter Output Device/File Name or Esc to Restart (Default=PRN:)");
    // A typed name reaches the file system in UTF-8 too, in the spelling typed.
    answer(session, "r" + cafe + ".lst", "");
    ASSERT_EQ(session.waitForExit(), 0);

    Numbers fromGrep;
    for (const auto& [name, bytes] : files) {
        const std::string output =
            commandOutput("cd " + quoted(session.directory().string()) + " && grep -n -F " +
                              quoted(cafe) + " " + name + " | cut -d: -f1",
                          {0});
        std::istringstream numbers(output);
        for (long long number; numbers >> number;) {
            fromGrep[name].push_back(number);
        }
    }
    ASSERT_EQ(fromGrep.count("plain.txt"), 0u);
    ASSERT_EQ(fromGrep.at("big1.txt").size(), 30u);
    const std::string report = session.readFile("r" + cafe + ".lst");
    EXPECT_EQ(reportNumbers(report), fromGrep) << report;
    // The search string as the host writes it, its date standing in column 70 counted in
    // characters.
    const std::string searchLine = "Search for: " + cafe;
    const std::size_t at = report.find(searchLine);
    ASSERT_NE(at, std::string::npos) << report;
    EXPECT_EQ(report.substr(at + searchLine.size(), 69 - 16), std::string(69 - 16, ' '));
    EXPECT_NE(report[at + searchLine.size() + 69 - 16], ' ');
    // A Linux text file: every line ended by a line feed alone.
    EXPECT_EQ(report.find('\r'), std::string::npos) << "a carriage return in the report";
    EXPECT_EQ(report.back(), '\n');
    EXPECT_TRUE(session.terminalRestored());
}

TEST(LinuxTextEndToEnd, ReplacementEqualsSedAndGitSeesOnlyTheReplacedLines) {
    const std::map<std::string, std::string> files = {
        {"lf.txt", "keep\nan OLD one\nOLD and OLD\nold stays\n"},
        {"crlf.txt", "keep\r\nan OLD one\r\n\r\nOLDOLD\r\n"},
        {"cr.txt", "keep\ran OLD one\rlast\r"},
        {"mixed.txt", "a OLD\r\nb\nc OLD\rd\n\r\ne OLD"},
        {"nofinal.txt", "first\nthe last OLD line"},
        {"ctrlz.txt", "x OLD\r\ny\r\n\x1atail bytes\r\n\x1a"},
        {"lfz.txt", "x OLD\ny\n\x1a"},
        // 2,048 bytes: the Ctrl-Z stands in a full record, so it and what follows are text.
        {"fullz.txt", "x OLD\n" + std::string(2030, 'p') + "\nz\x1a OLD end\n"},
        {"big.txt", lfFile(4000, 7, "OLD " + cafe + " OLD")},
        {"nohit.txt", lfFile(50, 1000, "")},
    };
    ASSERT_EQ(files.at("fullz.txt").size(), 2048u);
    Tmux::Session session;
    TempDirectory copies;
    const std::string work = quoted(session.directory().string());
    for (const auto& [name, bytes] : files) {
        session.writeFile(name, bytes);
        copies.write(name, bytes);
        commandOutput("sed -i 's/OLD/NEW/g' " + quoted(copies.pathOf(name)));
    }
    const std::string git = "git -C " + work + " -c user.name=test -c user.email=test@example.com ";
    commandOutput(git + "init -q");
    commandOutput(git + "add .");
    commandOutput(git + "commit -q -m before");

    session.start();
    session.waitForText("Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End", 23);
    answer(session, "*.txt", "Enter search string or Esc to restart");
    answer(session, "OLD", "Enter Y or N as required, or press Esc to Restart");
    answer(session, "y", "Enter Replacement String (Preceed File Text File Name With #T#");
    answer(session, "NEW", "Enter Output Device/File Name or Esc to Restart (Default=PRN:)");
    answer(session, "nul", "Enter Y or N as required, or press Esc to Restart");
    answer(session, "n", "");
    ASSERT_EQ(session.waitForExit(), 0);

    for (const auto& [name, bytes] : files) {
        const std::string bySed = copies.read(name);
        EXPECT_EQ(session.readFile(name), bySed) << name;
        EXPECT_EQ(bySed != bytes, bytes.find("OLD") != std::string::npos)
            << name << ": sed did its part";
    }

    // git counts lines by line feeds: a file's changed lines are those of its LF-separated
    // pieces that held OLD, each once removed and once added.
    std::map<std::string, std::pair<int, int>> expected;
    for (const auto& [name, bytes] : files) {
        int count = 0;
        std::istringstream pieces(bytes);
        for (std::string piece; std::getline(pieces, piece, '\n');) {
            count += piece.find("OLD") != std::string::npos;
        }
        if (count != 0) {
            expected[name] = {count, count};
        }
    }
    std::map<std::string, std::pair<int, int>> changed;
    std::istringstream numstat(commandOutput(git + "diff --numstat"));
    for (std::string line; std::getline(numstat, line);) {
        std::istringstream fields(line);
        int added = 0;
        int removed = 0;
        std::string name;
        fields >> added >> removed >> name;
        changed[name] = {added, removed};
    }
    EXPECT_EQ(expected.at("big.txt").first, 4000 / 7);
    EXPECT_EQ(changed, expected);
    EXPECT_TRUE(session.terminalRestored());
}

} // namespace
