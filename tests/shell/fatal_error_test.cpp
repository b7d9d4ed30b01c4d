// fatal_error: the numbered pop-up for the codes of its table, none for
// other codes, the farewell line and the code as exit status in every case.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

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

struct Code {
    std::int16_t code;
    const char* message; // nullptr: no pop-up
};

const Code kCodes[] = {
    {0, nullptr},
    {1, " Could not access configuration"},
    {2, nullptr},
    {3, " Cannot open input file!"},
    {4, " Cannot open output file!"},
    {5, " Read error!"},
    {6, " Write error!"},
    {7, " Decryption error!"},
    {8, " Unable to open help file"},
    {9, nullptr},
};

[[noreturn]] void die_with(std::int16_t code) {
    static PopupWitness witness;
    kit::open_display(&witness);
    // The farewell line goes to stdout; send it where the death test looks.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    fatal_error(code);
}

TEST(FatalError, MessagesOfTheTable) {
    for (const Code& c : kCodes) {
        if (c.message == nullptr)
            EXPECT_EQ(fatal_message(c.code), nullptr) << c.code;
        else
            EXPECT_STREQ(fatal_message(c.code), c.message) << c.code;
    }
}

TEST(FatalErrorDeathTest, ShowsThePopUpShutsDownAndExitsWithTheCode) {
    for (const Code& c : kCodes) {
        // A pop-up row holds the message; without one, nothing was read.
        const std::string shown =
            c.message ? std::string("popup:\\[.*") + (c.message + 1) + ".*\\]\n" : "";
        const std::string pattern = shown + "display closed\nThank you for using Quillok!\n$";
        EXPECT_EXIT(die_with(c.code), ::testing::ExitedWithCode(c.code), pattern) << c.code;
    }
}

TEST(FatalErrorDeathTest, NoteFollowsTheFarewellLine) {
    EXPECT_EXIT(
        {
            set_fatal_note("the note");
            die_with(6);
        },
        ::testing::ExitedWithCode(6), "Thank you for using Quillok!\nthe note\n$");
}

} // namespace
