// fatal_error: the cleanup, the shutdown hook told the code, the note
// after it, and the code as exit status; each case ends a child process.
#include "core/fatal.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// write goes straight to the descriptor, and stderr in the hook below is unbuffered, so the lines
// appear in the order of the calls. The result is stored only to keep the compiler from warning
// that it is ignored.
void say(const char* s) {
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, s, std::strlen(s));
}

void hook_says_code(std::int16_t code) {
    std::fprintf(stderr, "shutdown %d\n", code);
}

TEST(FatalError, CodesOutsideTheTableHaveNoMessage) {
    for (int code : {0, 2, 9, -1, 1000})
        EXPECT_EQ(fatal_message(static_cast<std::int16_t>(code)), nullptr) << code;
    for (std::int16_t code : {kFatalConfig, kFatalInput, kFatalOutput, kFatalRead, kFatalWrite,
                              kFatalDecrypt, kFatalHelp}) {
        // ASSERT, not EXPECT: the next line reads the first character and must not be reached with
        // a null pointer.
        ASSERT_NE(fatal_message(code), nullptr) << code;
        EXPECT_EQ(fatal_message(code)[0], ' ') << "a message begins with a blank: " << code;
    }
}

TEST(FatalErrorDeathTest, CleanupThenShutdownThenNoteThenTheCode) {
    for (std::int16_t code : {std::int16_t{0}, std::int16_t{1}, std::int16_t{6}, std::int16_t{9}}) {
        // The statement runs in a child process, so the hooks and the note set there never reach
        // this process or the next code. Only the child's standard error is matched, and the
        // anchors make the pattern cover all of it.
        EXPECT_EXIT(
            {
                set_fatal_cleanup([] { say("cleanup\n"); });
                set_shutdown_hook(hook_says_code);
                set_fatal_note("first line\nsecond line");
                fatal_error(code);
            },
            ::testing::ExitedWithCode(code),
            "^cleanup\nshutdown " + std::to_string(code) + "\nfirst line\nsecond line\n$")
            << code;
    }
}

TEST(FatalErrorDeathTest, WithoutHooksOnlyTheCode) {
    EXPECT_EXIT(
        {
            fatal_reset();
            fatal_error(kFatalRead);
        },
        ::testing::ExitedWithCode(kFatalRead), "^$");
}

TEST(FatalErrorDeathTest, ReasonNamesThePathAndTheSystemsWords) {
    struct Case {
        // An errno value, whose system text is shown; with 0 the reason is shown instead. The
        // third case gives both, and the errno wins.
        int error;
        const char* reason;
        // A further line after the one with the path, or null for none.
        const char* more;
        const char* shown;
    } const cases[] = {
        {ENOSPC, nullptr, nullptr, "^quillok: /x/y: No space left on device\n$"},
        {0, "in use", nullptr, "^quillok: /x/y: in use\n$"},
        {EACCES, "ignored", "second", "^quillok: /x/y: Permission denied\nsecond\n$"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                fatal_reset();
                set_fatal_reason("/x/y", c.error, c.reason, c.more);
                fatal_error(kFatalWrite);
            },
            ::testing::ExitedWithCode(kFatalWrite), c.shown)
            << c.shown;
    }
}

} // namespace
