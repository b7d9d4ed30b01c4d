// What /proc tells of a running program without stopping it: its
// scheduling state and how often it has gone to sleep (readable for any
// process), and the system call it is blocked in (readable only with
// ptrace access: as root, or for a dumpable program of the same user; the
// program makes itself non-dumpable). Test-only; it changes nothing.
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>

namespace e2e {

// 'R' running, 'S' asleep, 'D' in the disk, 't' or 'T' stopped, 'Z' ended
// (/proc/PID/stat); 0 once the process is gone.
char proc_state(pid_t pid);

// The times the process has gone to sleep of its own (voluntary context
// switches of its main thread, /proc/PID/status); -1 once it is gone.
long proc_sleeps(pid_t pid);

// The one child of the process (its main thread's, /proc/PID/task/PID/
// children), or -1 for none, several, or none that can be read.
pid_t proc_only_child(pid_t pid);

// The system call the main thread is blocked in, from /proc/PID/syscall.
struct BlockedCall {
    long number = -1; // -1: in no system call
    std::array<unsigned long long, 6> args{};
};
// Empty when the file cannot be read (no ptrace access, the process gone)
// or the thread is not blocked (it reads "running").
std::optional<BlockedCall> proc_blocked_call(pid_t pid);
// Whether /proc/PID/syscall can be read at all for this process.
bool proc_calls_visible(pid_t pid);

// The call is poll or ppoll with no timeout: a wait that only input or a
// signal ends.
bool is_untimed_poll(const BlockedCall& c);
// The call is poll or ppoll with a timeout.
bool is_timed_poll(const BlockedCall& c);
// The call is read, wait4 or waitid: a wait with no timer of its own.
bool is_plain_wait(const BlockedCall& c);

} // namespace e2e
