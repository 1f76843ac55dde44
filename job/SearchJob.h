// The plain data of a run, below every room: the answers of the main form, which the run
// reads, and the values the run keeps for the file it is working on. No procedures here.
#pragma once

#include <string>
#include <vector>

// The replacement the form took: a typed string (one line), or the lines of a text file.
struct Replacement {
    std::vector<std::string> lines; // the typed replacement, or the loaded lines in file order
    bool fromFile = false;          // true for a whole-line replacement by loaded lines
};

// The six answers, normalised. Produced by MainForm; the run reads it and never changes it
// (the form in which the matcher compares searchText is LineMatcher::SearchString's).
struct SearchJob {
    std::string fileSpec;         // as typed, no trailing blanks, never empty
    std::string dirPrefix;        // fileSpec up to and including its last "\" or "/"; may be empty
    std::string extFilter;        // the text after the last "." behind dirPrefix; empty without one
    std::string searchText;       // 1 to 40 characters as typed, in the host character set
    char exactCase = 'N';         // 'Y' or 'N'
    int replacementLineCount = 0; // the replacement's lines (ReplacementText); 0 without one
    bool replacing = false;       // a run with a replacement: the files found are rewritten
    std::string textFileName;     // the replacement text file after "#T#"
    std::string outputTarget;     // device or file name as typed, no trailing blanks
    bool printerMode = false;     // true: the printer channel with page headers
    char keepBackups = 'Y';       // 'Y' or 'N'; used only in a run with a replacement
    Replacement replacement;      // the lines that replace; empty in a search only
};

// The values of the file being processed, returned by SearchRun::processFile.
struct RunFile {
    std::string baseName;      // fileName without its last extension
    std::string fileName;      // the directory part as found and the host name: shown, reported
    bool fileChanged = false;  // a line of the file was rewritten
    bool heldZeroByte = false; // a line of the file held a zero byte: no text, never rewritten
    std::string hostPath = {}; // where the host finds the file
};
