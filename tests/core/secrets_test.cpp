// Protection of the process and of its secrets: not dumpable and no core
// at start (dumpable still under a tracer, the core limit 0 all the same),
// pages of secrets locked and left out of dumps, or refused and said so.
// Each case that changes the process runs in a child.
#include "core/secrets.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "support/scratch_dir.h"
#include "support/unprivileged.h"

namespace {

// Runs body in a child; its exit status (128 + signal for a death).
int in_child(int (*body)(const char*), const char* arg) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body(arg));
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// 0 when the process is as protect_process leaves it for a status file
// with that TracerPid: 1 dumpable wrong, 2 the core limit not 0.
int protected_as(const char* status_path) {
    const struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    (void)setrlimit(RLIMIT_CORE, &unlimited); // as root; otherwise what the soft limit allows
    core::protect_process(status_path);
    const bool traced = core::tracer_pid(status_path) != 0;
    if (prctl(PR_GET_DUMPABLE) != (traced ? 1 : 0)) return 1;
    struct rlimit core_limit {};
    getrlimit(RLIMIT_CORE, &core_limit);
    return core_limit.rlim_cur == 0 && core_limit.rlim_max == 0 ? 0 : 2;
}

TEST(ProtectProcess, NotDumpableAndNoCoreUnlessTracedWhenOnlyTheCoreLimitGoes) {
    qtest::ScratchDir t{"quillok-secrets"};
    for (const long tracer : {0L, 4321L}) {
        const std::string status = t.path("status-" + std::to_string(tracer));
        std::ofstream(status) << "Name:\tquillok\nTracerPid:\t" << tracer << "\nUid:\t0\n";
        EXPECT_EQ(core::tracer_pid(status.c_str()), tracer);
        EXPECT_EQ(in_child(protected_as, status.c_str()), 0)
            << "TracerPid " << tracer << ": 1 dumpable wrong, 2 core limit not 0";
    }
    // A status that cannot be read counts as untraced: the safe side.
    EXPECT_EQ(core::tracer_pid(t.path("none").c_str()), 0);
    EXPECT_EQ(in_child(protected_as, t.path("none").c_str()), 0);
}

// The VmLck line of the process's own status, in kB.
long locked_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

alignas(core::kSecretAlign) char StaticSecret[100];

int locks_and_excludes(const char*) {
    if (!core::keep_secret(StaticSecret, sizeof StaticSecret)) return 1;
    if (core::secret_lock_refused()) return 2;
    if (locked_kib() < 4) return 3;
    core::SecretRegion region(100);
    if (region.data() == nullptr || region.size() < 100) return 4;
    if (locked_kib() < 8) return 5;
    // Left out of dumps: the smaps entry of the region says "dd".
    char start[32];
    std::snprintf(start, sizeof start, "%lx-", reinterpret_cast<unsigned long>(region.data()));
    std::ifstream smaps("/proc/self/smaps");
    bool in_region = false;
    for (std::string line; std::getline(smaps, line);) {
        if (line.rfind(start, 0) == 0) in_region = true;
        if (in_region && line.rfind("VmFlags:", 0) == 0)
            return line.find(" dd") != std::string::npos ? 0 : 6;
    }
    return 7;
}

int refused_under_no_lock_limit(const char*) {
    const struct rlimit none = {0, 0};
    if (setrlimit(RLIMIT_MEMLOCK, &none) != 0) return 10;
    if (core::keep_secret(StaticSecret, sizeof StaticSecret)) return 11;
    if (!core::secret_lock_refused()) return 12;
    // The region still serves, unlocked.
    core::SecretRegion region(100);
    return region.data() != nullptr ? 0 : 13;
}

TEST(KeepSecret, PagesLockedAndLeftOutOfDumps) {
    EXPECT_EQ(in_child(locks_and_excludes, nullptr), 0)
        << "1-2 refused, 3 static not locked, 4 no region, 5 region not locked, 6-7 not dd";
}

TEST(KeepSecret, ARefusedLockIsSaidAndTheMemoryStillServes) {
    // Without privileges the lock limit holds (root's CAP_IPC_LOCK ignores it).
    EXPECT_EQ(qtest::run_as_nobody([] { return refused_under_no_lock_limit(nullptr); }), 0);
}

} // namespace
