// Opening and closing the display with a given backend, and the process's
// way out on signals: cleanup, holds, crash signals, SIGXFSZ. The signal
// tests run in a child process each (death tests).
#include "kit/display.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "kit/backend.h"
#include "kit/screen.h"

namespace kit {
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

TEST(Display, HeadlessBackendOpenRefreshClose) {
    HeadlessBackend first;
    HeadlessBackend second;
    EXPECT_FALSE(display_open());
    open_display(&first);
    EXPECT_TRUE(display_open());
    EXPECT_EQ(backend(), &first);
    refresh();
    refresh();
    EXPECT_EQ(first.presents(), 2);

    // Opening again hands the first backend back before taking the new one.
    open_display(&second);
    EXPECT_TRUE(first.closed());
    EXPECT_EQ(backend(), &second);

    close_display();
    EXPECT_TRUE(second.closed());
    EXPECT_FALSE(display_open());
    EXPECT_EQ(backend(), nullptr);
    close_display(); // closed already: nothing
    refresh();       // no backend: nothing
    EXPECT_EQ(second.presents(), 0);
}

TEST(DisplayDeathTest, TerminationSignalRunsCleanupAndEndsByTheSignal) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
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

TEST(DisplayDeathTest, SignalInHoldWaitsForTheOutermostRelease) {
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

TEST(DisplayDeathTest, HoldWithoutSignalEndsQuietly) {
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

// A crash leaves the cleanup undone (a temporary file may be the only whole
// copy of the data); the cleanup here would end the child with status 3.
void cleanup_exits() {
    _exit(3);
}

TEST(DisplayDeathTest, CrashSignalEndsByTheSignalWithoutCleanup) {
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

TEST(DisplayDeathTest, WriteBeyondFileSizeLimitFailsInsteadOfKilling) {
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

TEST(DisplayDeathTest, TerminalThatCannotShowScreensEndsWithStatusTwo) {
    struct {
        const char* term; // nullptr: TERM unset
        const char* shown;
    } const cases[] = {
        {nullptr, "TERM is not set"},
        {"", "TERM=\\)"},
        {"dumb", "TERM=dumb"},
        {"quillok-no-such-terminal", "TERM=quillok-no-such-terminal"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                if (c.term == nullptr)
                    unsetenv("TERM");
                else
                    setenv("TERM", c.term, 1);
                open_display();
                _exit(0);
            },
            testing::ExitedWithCode(2),
            // The kit's own words: no program has given it texts.
            std::string("^this terminal \\(") + c.shown +
                ".*cannot show full-screen text; run it in a terminal such as xterm\n$")
            << (c.term ? c.term : "unset");
    }
}

} // namespace
} // namespace kit
