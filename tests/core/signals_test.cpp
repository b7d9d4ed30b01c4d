// The process's way out on signals: cleanup, holds, crash signals,
// SIGXFSZ. Each case runs in a child process (death tests).
#include "core/signals.h"

#include <gtest/gtest.h>

#include <atomic>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace core {
namespace {

// Children that end by SIGQUIT, SIGABRT or SIGILL leave no core files.
[[maybe_unused]] const bool no_core_files = [] {
    rlimit none{};
    return setrlimit(RLIMIT_CORE, &none) == 0;
}();

void say(const char* s) {
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, s, strlen(s));
}

void cleanup_says() {
    say("cleanup ran\n");
}

TEST(SignalsDeathTest, TerminationSignalRunsCleanupAndEndsByTheSignal) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        EXPECT_EXIT(
            {
                install_signal_handlers();
                set_signal_cleanup(cleanup_says);
                raise(sig);
                _exit(0);
            },
            testing::KilledBySignal(sig), "cleanup ran")
            << strsignal(sig);
    }
}

// A job that its shell started with SIGINT and SIGQUIT ignored (in the
// background of a script), or with SIGHUP ignored (nohup), keeps them so.
TEST(SignalsDeathTest, SignalIgnoredFromTheStartStaysIgnored) {
    for (int sig : {SIGINT, SIGHUP, SIGQUIT}) {
        EXPECT_EXIT(
            {
                signal(sig, SIG_IGN);
                install_signal_handlers();
                set_signal_cleanup(cleanup_says);
                raise(sig);
                say("still here\n");
                _exit(7);
            },
            testing::ExitedWithCode(7), "^still here\n$")
            << strsignal(sig);
    }
}

TEST(SignalsDeathTest, SignalInHoldWaitsForTheOutermostRelease) {
    EXPECT_EXIT(
        {
            install_signal_handlers();
            set_signal_cleanup(cleanup_says);
            hold_signals();
            hold_signals();
            raise(SIGTERM);
            raise(SIGINT); // the first signal is the one acted on
            say("inner\n");
            release_signals();
            say("outer\n");
            if (!signals_held()) _exit(3);
            release_signals();
            _exit(0);
        },
        testing::KilledBySignal(SIGTERM), "inner\nouter\ncleanup ran\n");
}

TEST(SignalsDeathTest, HoldWithoutSignalEndsQuietly) {
    EXPECT_EXIT(
        {
            install_signal_handlers();
            hold_signals();
            release_signals();
            release_signals(); // one too many: no harm
            if (signals_held()) _exit(3);
            raise(SIGTERM);
            _exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
}

// A run of many files defers the end: the cleanup at once and the stop
// flag set, the run going on until it ends the deferral, and then the
// process ends by the signal; a signal that came in a hold meanwhile is
// deferred at the release in the same way, never ending the process there.
TEST(SignalsDeathTest, DeferredSignalCleansAtOnceAndEndsWhenTheRunEnds) {
    EXPECT_EXIT(
        {
            install_signal_handlers();
            set_signal_cleanup(cleanup_says);
            std::atomic<bool> stop{false};
            defer_termination(&stop);
            hold_signals();
            raise(SIGHUP);
            say("held\n");
            release_signals();
            if (!stop.load() || deferred_signal() != SIGHUP) _exit(3);
            raise(SIGTERM); // the first is the one acted on
            say("run winds down\n");
            end_deferred_termination();
            _exit(0);
        },
        testing::KilledBySignal(SIGHUP),
        "held\ncleanup ran\ncleanup ran\nrun winds down\ncleanup ran\n");
}

TEST(SignalsDeathTest, DeferralWithoutSignalEndsQuietly) {
    EXPECT_EXIT(
        {
            install_signal_handlers();
            std::atomic<bool> stop{false};
            defer_termination(&stop);
            end_deferred_termination();
            if (stop.load() || deferred_signal() != 0) _exit(3);
            raise(SIGTERM); // as ever once the deferral is over
            _exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
}

// A crash leaves the cleanup undone (a temporary file may be the only whole
// copy of the data); the cleanup here would end the child with status 3.
void cleanup_exits() {
    _exit(3);
}

TEST(SignalsDeathTest, CrashSignalEndsByTheSignalWithoutCleanup) {
    EXPECT_EXIT(
        {
            install_signal_handlers();
            set_signal_cleanup(cleanup_exits);
            std::abort();
        },
        testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(
        {
            install_signal_handlers();
            set_signal_cleanup(cleanup_exits);
            hold_signals(); // holds are for termination signals only
            raise(SIGILL);
            _exit(0);
        },
        testing::KilledBySignal(SIGILL), "");
}

TEST(SignalsDeathTest, WriteBeyondFileSizeLimitFailsInsteadOfKilling) {
    EXPECT_EXIT(
        {
            install_signal_handlers();
            char path[] = "/tmp/quillok-fsize-XXXXXX";
            const int fd = mkstemp(path);
            if (fd < 0) _exit(4);
            unlink(path);
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = 16;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(5);
            char buf[64] = {};
            const ssize_t first = write(fd, buf, sizeof buf);
            const ssize_t second = write(fd, buf, sizeof buf);
            _exit(first == 16 && second < 0 && errno == EFBIG ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace core
