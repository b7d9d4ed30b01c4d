// Running without privileges, for the tests of permission failures. As root
// a test drops to user nobody (group nogroup, no supplementary groups) in a
// child process; an ordinary user has no privileges to drop, and such a
// child runs as that user. Either way file permissions count in the child.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qtest {

// The exit status of a child that could not become nobody.
inline constexpr int kNoUserStatus = 99;

bool running_as_root();

// In a child process only (a death test's, or run_as_nobody's): as root,
// becomes nobody as `setpriv --reuid=nobody --regid=nogroup --clear-groups`
// does; otherwise nothing. A failure ends the child with kNoUserStatus.
void become_nobody();

// Gives the file to the user that become_nobody() makes, so that the child
// owns it: to nobody and nogroup as root; an ordinary user owns it already.
// A failure is a test failure.
void chown_to_nobody(const std::string& path);

// The command argv run as that user: behind setpriv as root, as it is
// otherwise.
std::vector<std::string> as_nobody(std::vector<std::string> argv);

// Runs body in a child process that has become nobody, and returns how the
// child ended: body's result or the status it exits with, kNoUserStatus,
// or 128 + the number of the signal it died of.
int run_as_nobody(const std::function<int()>& body);

} // namespace qtest
