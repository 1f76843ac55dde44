// What the replacement tests share: a private directory to work in, byte access to its
// files, and one file taken through begin, reading, matching, rewriting and commit in the
// order the search run uses.
#pragma once

#include "job/SearchJob.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace RewriteHarness {

// A fresh directory that is the current one while the object lives.
class WorkDirectory {
  public:
    WorkDirectory();
    ~WorkDirectory();
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;
    const std::filesystem::path& path() const { return directory; }
    // The directory as a DOS name with "\" separators and a trailing "\".
    std::string dosPrefix() const;

  private:
    std::filesystem::path directory;
    std::filesystem::path previous;
};

void writeBytes(const std::filesystem::path& path, std::string_view bytes);
std::string readBytes(const std::filesystem::path& path);
bool isThere(const std::filesystem::path& path);

// Every unit the run touches back to its first state.
void resetAll();

// A job with a typed replacement (empty: a search only).
SearchJob typedJob(std::string_view searchText, char exactCase, std::string_view replacement,
                   char keepBackups = 'Y');

// A job whose replacement is the given lines, as loaded from a text file.
SearchJob textJob(std::string_view searchText, char exactCase,
                  const std::vector<std::string>& lines, char keepBackups = 'Y');

// Opens the report (a file named report in the current directory), the job's target.
void openReport(SearchJob& job);

// Processes one file as the search run does, through the reader, the matcher, the report,
// the rewriter and the commit: baseName (a directory
// prefix and a base name of up to 8 characters) and extFilter name the file, and are left
// in the job's dirPrefix and extFilter as the form would have set them.
RunFile processFile(SearchJob& job, std::string_view baseName, std::string_view extFilter);

// The report as written so far.
std::string reportText();

// Closes the run's files (the report), writing out what waits.
void closeFiles();

} // namespace RewriteHarness
