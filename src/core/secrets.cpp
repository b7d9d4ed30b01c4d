// Process protection and locked memory. Locking is best effort: a user
// whose RLIMIT_MEMLOCK allows nothing still gets a working program, with the
// secrets left out of dumps, and the caller may say that swap can hold them.
#include "core/secrets.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace core {

namespace {

bool lock_refused = false;

// mlock and munlock as the system calls themselves: the sanitizer runtimes
// of the test builds replace the library functions with ones that do
// nothing (their shadow memory is too large to lock), and a lock of a few
// pages is what the program asks for in every build.
int lock_pages(void* p, std::size_t n) {
    return static_cast<int>(syscall(SYS_mlock, p, n));
}
int unlock_pages(void* p, std::size_t n) {
    return static_cast<int>(syscall(SYS_munlock, p, n));
}

std::size_t page_size() {
    const long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<std::size_t>(n) : kSecretAlign;
}

} // namespace

long tracer_pid(const char* status_path) {
    std::FILE* f = std::fopen(status_path, "re");
    if (f == nullptr) return 0;
    char line[256];
    long pid = 0;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            pid = std::strtol(line + 10, nullptr, 10);
            break;
        }
    std::fclose(f);
    return pid;
}

void protect_process(const char* status_path) {
    const struct rlimit none = {0, 0};
    (void)setrlimit(RLIMIT_CORE, &none);
    if (tracer_pid(status_path) == 0) (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

bool keep_secret(const void* p, std::size_t n) {
    if (n == 0) return true;
    const std::size_t page = page_size();
    const auto start = reinterpret_cast<std::uintptr_t>(p) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + n + page - 1) / page * page;
    void* const at = reinterpret_cast<void*>(start);
    (void)madvise(at, end - start, MADV_DONTDUMP);
    if (lock_pages(at, end - start) == 0) return true;
    lock_refused = true;
    return false;
}

bool secret_lock_refused() {
    return lock_refused;
}

void wipe(void* p, std::size_t n) {
    if (p != nullptr) explicit_bzero(p, n);
}

SecretRegion::SecretRegion(std::size_t n) {
    const std::size_t page = page_size();
    const std::size_t size = (n + page - 1) / page * page;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    data_ = p;
    size_ = size;
    locked_ = keep_secret(data_, size_);
}

SecretRegion::~SecretRegion() {
    if (data_ == nullptr) return;
    wipe(data_, size_);
    (void)unlock_pages(data_, size_);
    (void)munmap(data_, size_);
}

} // namespace core
