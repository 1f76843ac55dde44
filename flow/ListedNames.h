// The names of a listed file as the run uses them: shown on the status line and in the
// report, opened by the rewrite, and the directory it lies in.
#pragma once

#include "flow/FileList.h"
#include "job/SearchJob.h"

#include <string>
#include <string_view>

class Console;

namespace ListedNames {

// The names of a listed file: shown (escaped), its host path, and its base name.
RunFile namesOf(const FileList::ListedFile& listed);

// The name the replacement's units open a listed file by: its own name, and for a bare
// device name in the current directory (aux, con.) the same file with "./" before it.
std::string openableName(const FileList::ListedFile& listed);

// The directory part of a name as the run shows it, up to and including its last separator.
std::string_view directoryPartOf(std::string_view name);

// The host directory a host path is in: "" for the current one.
std::string directoryOf(const std::string& hostPath);

// "Processing " and the file's name on the message line, over all that an earlier message
// left there; a name too long for the line shows "..." and its last characters.
void showStatus(Console& screen, const RunFile& file);

} // namespace ListedNames
