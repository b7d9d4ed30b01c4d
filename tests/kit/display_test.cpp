// Opening and closing the display with a given backend.
#include "kit/display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include "kit/backend.h"
#include "kit/screen.h"

namespace kit {
namespace {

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
