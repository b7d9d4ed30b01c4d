// The shipped help file: it loads, every field of every screen with a help
// chapter has a screen of its own (and the main menu a general one, which
// "Get help" shows), each screen reads whole within the program's text
// limit, every line fits the help window, and every screen is as wide as
// its title and the window's "Press Escape" need.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "help/help_file.h"
#include "help/help_request.h"
#include "kit/text_window.h"

namespace {

// The file as it stands in the source tree, which the build copies beside
// the executable.
const std::string kHelpFile =
    (std::filesystem::path(__FILE__).parent_path() / "../../data/quillok.hlp").string();

int no_display(HelpState&) {
    return 0;
}

struct Chapter {
    std::int16_t chapter, paragraphs;
    const char* screen;
};
// The screens that carry a help chapter, with their number of fields.
constexpr Chapter kChapters[] = {
    {1, 4, "main menu bar"}, {2, 3, "Enter Password"},    {3, 3, "Verify Password"},
    {4, 2, "Are you sure?"}, {5, 6, "Configure Program"},
};

TEST(QuillokHelpFile, LinesFitTheHelpWindow) {
    std::ifstream in(kHelpFile, std::ios::binary);
    ASSERT_TRUE(in) << kHelpFile;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        EXPECT_LE(line.size(), 76u) << "line " << number;
        for (unsigned char c : line)
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "line " << number;
    }
}

TEST(QuillokHelpFile, EveryFieldHasItsOwnScreenReadWhole) {
    std::FILE* f = std::fopen(kHelpFile.c_str(), "rb");
    ASSERT_NE(f, nullptr) << kHelpFile;
    help_reset();
    ASSERT_EQ(help_load(f, no_display, 4096, &kHelpPlacement), HELP_OK);
    // Only the main menu has a general screen: "Get help" shows it.
    std::set<std::int16_t> general;
    for (const Chapter& c : kChapters)
        if (const std::int16_t g = help_lookup(c.chapter, 0); g > 0) general.insert(g);
    EXPECT_EQ(general, (std::set<std::int16_t>{help_lookup(1, 0)}));
    EXPECT_GT(help_lookup(1, 0), 0);
    for (const Chapter& c : kChapters) {
        for (std::int16_t p = c.chapter == 1 ? 0 : 1; p <= c.paragraphs; ++p) {
            SCOPED_TRACE(testing::Message() << c.screen << ", paragraph " << p);
            const std::int16_t screen = help_lookup(c.chapter, p);
            ASSERT_GT(screen, 0);
            if (p > 0) {
                EXPECT_EQ(general.count(screen), 0u) << "falls back to the general screen";
            }
            ASSERT_EQ(help_read_screen(screen), 1);
            const HelpState& s = *help_state();
            EXPECT_GT(std::string(s.title).size(), 0u);
            EXPECT_GT(std::string(s.text).size(), 0u);
            // Nothing cut by the limit of 4096: the reader stops only within
            // one line of it.
            EXPECT_LT(std::string(s.text).size(), 4096u - kHelpLineSize);
            // The window is as wide as the widest line it shows: the title
            // and the prompt line are cut to that width.
            std::size_t widest = 0;
            for (const std::string& line : kit::break_lines(s.text))
                widest = std::max(widest, line.size());
            EXPECT_GE(widest, std::string(s.title).size()) << "the title is cut: " << s.title;
            EXPECT_GE(widest, std::string("Press Escape").size()) << "the prompt is cut";
        }
    }
    // No screen beyond the program's fields.
    for (const Chapter& c : kChapters)
        EXPECT_EQ(help_lookup(c.chapter, static_cast<std::int16_t>(c.paragraphs + 1)),
                  help_lookup(c.chapter, 0));
    EXPECT_EQ(help_lookup(0, 1), -1);
    EXPECT_EQ(help_lookup(6, 0), -1);
    help_reset();
    std::fclose(f);
}

} // namespace
