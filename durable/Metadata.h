// What the user set on a file that must survive its replacement: owner and group (where this
// process may give them), permission bits and every extended attribute, the ACLs among them.
// The system's own attribute namespaces (security., trusted.) may be closed to this user;
// what the user can set (user., system. with the ACLs) must arrive, or the replace fails.
#pragma once

#include "durable/ReplaceResult.h"

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace Metadata {

// Gives the new file open as to the owner, group, mode and attributes of the file at
// fromPath (whose status is status), and none else: what the new file inherited from its
// directory's default ACL is no part of it. name is what a failure names.
FileReplace::Result copy(const std::string& fromPath, const struct stat& status, int to,
                         std::string_view name);

// Gives a new file (one that replaces nothing) the mode a file made here gets: 0666 less the
// umask.
FileReplace::Result giveNewFileMode(int to, std::string_view name);

} // namespace Metadata
