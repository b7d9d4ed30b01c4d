// The one shutdown, as fatal_error's hook: the numbered pop-up for the
// codes of the table, none for other codes, then the display handed back,
// the farewell line, the note, and the code as exit status.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/fatal.h"
#include "kit/backend.h"
#include "kit/display.h"
#include "kit/keys.h"
#include "shell/shell.h"
#include "support/screen_test.h"

namespace {

// Answers the pop-up with Enter, first writing its text row on stderr so
// the parent can see what was shown.
class PopupWitness final : public kit::Backend {
  public:
    void present(const kit::VScreen&) override {}
    kit::Event read_event() override {
        const std::string row = qtest::row_chars(11);
        std::fprintf(stderr, "popup:[%s]\n", row.c_str());
        kit::Event e;
        e.key = kit::kKeyEnter;
        return e;
    }
    void pause_ms(int) override {}
    void close() override { std::fprintf(stderr, "display closed\n"); }
};

[[noreturn]] void die_with(std::int16_t code) {
    static PopupWitness witness;
    kit::open_display(&witness);
    set_shutdown_hook(shut_down);
    // The farewell line goes to stdout; send it where the death test looks.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    fatal_error(code);
}

TEST(ShutdownDeathTest, ShowsThePopUpShutsDownAndExitsWithTheCode) {
    for (std::int16_t code = 0; code <= 9; ++code) {
        // A pop-up row holds the message; without one, nothing was read.
        const char* message = fatal_message(code);
        const std::string shown =
            message ? std::string("popup:\\[.*") + (message + 1) + ".*\\]\n" : "";
        const std::string pattern = shown + "display closed\nThank you for using Quillok!\n$";
        EXPECT_EXIT(die_with(code), ::testing::ExitedWithCode(code), pattern) << code;
    }
}

TEST(ShutdownDeathTest, NoteFollowsTheFarewellLine) {
    EXPECT_EXIT(
        {
            set_fatal_note("the note");
            die_with(kFatalWrite);
        },
        ::testing::ExitedWithCode(kFatalWrite), "Thank you for using Quillok!\nthe note\n$");
}

} // namespace
