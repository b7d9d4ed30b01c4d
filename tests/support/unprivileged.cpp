#include "support/unprivileged.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace qtest {

namespace {

struct Nobody {
    uid_t uid;
    gid_t gid;
};

// nobody and nogroup as this system numbers them; false when one is missing.
bool look_up(Nobody& who) {
    const passwd* pw = getpwnam("nobody");
    const group* gr = getgrnam("nogroup");
    if (pw == nullptr || gr == nullptr) return false;
    who = {pw->pw_uid, gr->gr_gid};
    return true;
}

} // namespace

bool running_as_root() {
    return geteuid() == 0;
}

void become_nobody() {
    if (!running_as_root()) return;
    Nobody who{};
    // The groups go first: once the user is nobody, they can no longer change.
    if (!look_up(who) || setgroups(0, nullptr) != 0 || setresgid(who.gid, who.gid, who.gid) != 0 ||
        setresuid(who.uid, who.uid, who.uid) != 0)
        std::_Exit(kNoUserStatus);
}

void chown_to_nobody(const std::string& path) {
    if (!running_as_root()) return;
    Nobody who{};
    if (!look_up(who)) {
        ADD_FAILURE() << "no user nobody or no group nogroup";
        return;
    }
    if (chown(path.c_str(), who.uid, who.gid) != 0)
        ADD_FAILURE() << "chown " << path << ": " << std::strerror(errno);
}

std::vector<std::string> as_nobody(std::vector<std::string> argv) {
    if (!running_as_root()) return argv;
    std::vector<std::string> out = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                    "--clear-groups"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

int run_as_nobody(const std::function<int()>& body) {
    // What is buffered now would otherwise be written twice, by the child's
    // exit too.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return -1;
    }
    if (pid == 0) {
        become_nobody();
        // Ends like a death test's child: the parent's objects are not
        // destroyed twice.
        const int result = body();
        std::fflush(nullptr);
        std::_Exit(result);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            return -1;
        }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

} // namespace qtest
