// What keeps the pass phrase and the key out of reach of other processes:
// the process made not dumpable with no core file, and the memory that holds
// them locked against swap and left out of any dump. Knows no screen and
// prints nothing: the command line says when a lock was refused.
#pragma once

#include <cstddef>

namespace core {

// The alignment of a static buffer that holds a secret, so that the pages
// locked for it hold little else (one page on this platform).
inline constexpr std::size_t kSecretAlign = 4096;

// At start: RLIMIT_CORE 0 (no core file, whatever the shell's ulimit) and,
// unless a tracer is attached already (it can read the process anyway, and
// strace -P reads /proc/PID/fd), not dumpable: no core, no ptrace and no
// /proc/PID/mem for other processes of the same user. status_path is the
// process's status file (for tests).
void protect_process(const char* status_path = "/proc/self/status");

// The TracerPid of a status file: 0 when untraced or unreadable.
long tracer_pid(const char* status_path = "/proc/self/status");

// Locks the pages that hold [p, p + n) in memory and leaves them out of core
// dumps. False when the lock is refused (RLIMIT_MEMLOCK); the pages are then
// still left out of dumps, and secret_lock_refused() says so from then on.
bool keep_secret(const void* p, std::size_t n);

// Whether any keep_secret of the run was refused its lock.
bool secret_lock_refused();

// A clear that the compiler cannot drop as a dead store.
void wipe(void* p, std::size_t n);

// Memory for secrets made during a run (the key schedules): whole pages of
// their own, locked (best effort) and left out of dumps, cleared and given
// back when it goes. Empty (data() nullptr) when no pages can be had.
class SecretRegion {
  public:
    explicit SecretRegion(std::size_t n);
    ~SecretRegion();
    SecretRegion(const SecretRegion&) = delete;
    SecretRegion& operator=(const SecretRegion&) = delete;

    void* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Whether the pages are locked (the system may refuse: RLIMIT_MEMLOCK).
    bool locked() const { return locked_; }

  private:
    void* data_ = nullptr;
    bool locked_ = false;
    std::size_t size_ = 0; // whole pages
};

} // namespace core
