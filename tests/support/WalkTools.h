// What the tests of tree walks share: the output of a shell command (git and rg as oracles,
// with no user's git or rg configuration reaching them), the walk's order of two paths, and a
// procedure run as an unprivileged user.
#pragma once

#include <functional>
#include <string>

namespace WalkTools {

// The standard output of command, run by /bin/sh with HOME and XDG_CONFIG_HOME pointing
// at home (so the user's git configuration stays out); exitStatus gets its status.
std::string outputOf(const std::string& command, const std::string& home,
                     int* exitStatus = nullptr);

// The walk's order: in each directory its files, then its subdirectories, by bytes ("/"
// separates the directories of a path).
bool walkOrder(const std::string& a, const std::string& b);

// True when program is on the PATH.
bool installed(const std::string& program);

// What procedure returns, run in a child that has given up root for nobody (uid and gid
// 65534), as permission bits stop only such a user; "cannot give up root" when it cannot.
std::string asNobody(const std::function<std::string()>& procedure);

} // namespace WalkTools
