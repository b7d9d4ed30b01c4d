// Opening the terminal as the display where it cannot show the screens.
#include "kit/terminal/terminal_display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace kit {
namespace {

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
