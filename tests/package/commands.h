// What the package and installation tests share: shell commands run with
// their output caught, and trees of files described so that two can be
// compared. Test-only.
#pragma once

#include <map>
#include <string>

namespace qtest {

// Whether a command of that name is on PATH.
bool have_command(const std::string& name);

// Runs a command line through sh with standard error joined to standard
// output, which lands in out; returns its exit status, or -1 when it could
// not be run or did not exit.
int run_command(const std::string& command, std::string& out);

// Every entry below root but the directories, by its path relative to
// root: "link <target>" or "file <permission bits in octal>".
std::map<std::string, std::string> installed_files(const std::string& root);

// Every entry below root, directories too, with its type, size,
// modification time and mode: what changes when anything is written there.
std::map<std::string, std::string> tree_listing(const std::string& root);

} // namespace qtest
