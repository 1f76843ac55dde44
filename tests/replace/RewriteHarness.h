// What the replacement tests share: a private directory whose files are named by absolute
// path (the current directory is never changed), byte access to its files, and one file taken
// through begin, reading, matching, rewriting and commit in the order the search run uses.
#pragma once

#include "job/SearchJob.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace RewriteHarness {

struct Rewrite;

// A fresh directory with the run state of the files processed in it; removed with its
// content afterwards. Objects of two tests are independent of each other.
class WorkDirectory {
  public:
    WorkDirectory();
    ~WorkDirectory();
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;

    const std::filesystem::path& path() const { return directory; }
    // The host path of name inside the directory.
    std::filesystem::path at(std::string_view name) const { return directory / name; }
    // name inside the directory as a user types it: the directory's path, "/" and name. The
    // program shows a file by this name.
    std::string typed(std::string_view name) const;
    // The directory as a DOS name with "\" separators and a trailing "\".
    std::string dosPrefix() const;

    // Opens the report (a file named report in the directory), the job's target, and starts
    // the run state afresh.
    void openReport(SearchJob& job);

    // Processes one file as the search run does, through the reader, the matcher, the report,
    // the rewriter and the commit: baseName (a base name of up to 8 characters with an
    // optional directory part) and extFilter name the file, and are left in the job's
    // dirPrefix and extFilter as the form would have set them. A baseName that does not
    // start with a separator is taken inside this directory, as typed(baseName).
    RunFile processFile(SearchJob& job, std::string_view baseName, std::string_view extFilter);

    // The report as written so far.
    std::string reportText();

    // Closes the run's files (the report), writing out what waits.
    void closeFiles();

  private:
    std::filesystem::path directory;
    std::unique_ptr<Rewrite> rewrite;
};

void writeBytes(const std::filesystem::path& path, std::string_view bytes);
std::string readBytes(const std::filesystem::path& path);
bool isThere(const std::filesystem::path& path);

// A job with a typed replacement (empty: a search only).
SearchJob typedJob(std::string_view searchText, char exactCase, std::string_view replacement,
                   char keepBackups = 'Y');

// A job whose replacement is the given lines, as loaded from a text file.
SearchJob textJob(std::string_view searchText, char exactCase,
                  const std::vector<std::string>& lines, char keepBackups = 'Y');

} // namespace RewriteHarness
