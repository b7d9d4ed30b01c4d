/*
 * Takes snapshots of a process by reading its /proc text files afresh on each call, with no state
 * kept between calls. A file that cannot be read gives a sentinel (0, -1, empty or false), not an
 * error. The predicates at the end open nothing: they classify a BlockedCall that
 * proc_blocked_call filled in earlier.
 */
#include "e2e/proc_state.h"

#include <sys/syscall.h>

#include <fstream>
#include <sstream>
#include <string>

namespace e2e {

namespace {

std::string proc_path(pid_t pid, const char* file) {
    return "/proc/" + std::to_string(pid) + "/" + file;
}

} // namespace

char proc_state(pid_t pid) {
    std::ifstream in(proc_path(pid, "stat"));
    std::string stat;
    std::getline(in, stat);
    // "pid (comm) S ...": the name may hold spaces and parentheses, the
    // state follows the last ')'.
    const std::size_t close = stat.rfind(')');
    // For "7 (a) b) S 1" the last ')' is at index 7, so the state is at 9; an unread file leaves
    // stat empty and ends here.
    if (close == std::string::npos || close + 2 >= stat.size()) return 0;
    return stat[close + 2];
}

long proc_sleeps(pid_t pid) {
    std::ifstream in(proc_path(pid, "status"));
    static const std::string kField = "voluntary_ctxt_switches:";
    // Matching from the line's start keeps out "nonvoluntary_ctxt_switches:", which contains the
    // same text.
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(kField)) return std::stol(line.substr(kField.size()));
    return -1;
}

pid_t proc_only_child(pid_t pid) {
    const std::string id = std::to_string(pid);
    std::ifstream in("/proc/" + id + "/task/" + id + "/children");
    pid_t child = -1;
    pid_t more = -1;
    // The second extraction has to fail: success means a further child, so no single one can be
    // named.
    if (!(in >> child) || in >> more) return -1;
    return child;
}

std::optional<BlockedCall> proc_blocked_call(pid_t pid) {
    std::ifstream in(proc_path(pid, "syscall"));
    std::string line;
    if (!std::getline(in, line) || line.starts_with("running")) return std::nullopt;
    std::istringstream fields(line);
    BlockedCall c;
    if (!(fields >> c.number)) return std::nullopt;
    for (auto& a : c.args) {
        std::string hex;
        // A line with fewer fields leaves the remaining arguments at zero.
        if (!(fields >> hex)) break;
        a = std::stoull(hex, nullptr, 16);
    }
    return c;
}

bool proc_calls_visible(pid_t pid) {
    std::ifstream in(proc_path(pid, "syscall"));
    std::string line;
    return static_cast<bool>(std::getline(in, line));
}

bool is_untimed_poll(const BlockedCall& c) {
    // poll(fds, n, timeout) takes the timeout as an int, -1 for none;
    // ppoll(fds, n, timespec*, mask) a null pointer.
#ifdef SYS_poll
    if (c.number == SYS_poll) return static_cast<int>(c.args[2] & 0xFFFFFFFFu) < 0;
#endif
    if (c.number == SYS_ppoll) return c.args[2] == 0;
    return false;
}

bool is_timed_poll(const BlockedCall& c) {
#ifdef SYS_poll
    if (c.number == SYS_poll) return !is_untimed_poll(c);
#endif
    return c.number == SYS_ppoll && !is_untimed_poll(c);
}

bool is_plain_wait(const BlockedCall& c) {
    return c.number == SYS_read || c.number == SYS_wait4 || c.number == SYS_waitid;
}

} // namespace e2e
