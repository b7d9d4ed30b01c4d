// The help hook and help_show: nothing while no help is loaded; once it
// is, a chapter and paragraph reach the display with the screen in memory.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "help/help_file.h"
#include "help/help_request.h"

namespace {

struct Shown {
    std::int16_t screen;
    std::string title, text;
    const HelpPlacement* placement;
};
std::vector<Shown> shown;

int record_display(HelpState& s) {
    shown.push_back({s.current_screen, s.title, s.text, s.placement});
    return 0;
}

class HelpRequest : public ::testing::Test {
  protected:
    void SetUp() override {
        help_reset();
        shown.clear();
    }
    void TearDown() override {
        help_reset();
        if (file_ != nullptr) std::fclose(file_);
    }
    std::FILE* file_ = nullptr;
};

TEST_F(HelpRequest, EmptyHookShowsNothing) {
    EXPECT_EQ(HelpHook, nullptr);
    EXPECT_EQ(help_request(1, 0), 0);
    EXPECT_EQ(help_show(1, 0), 0);

    // A failed load leaves the hook empty.
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    std::fputs("%%\n1,0:1\n", file_);
    ASSERT_EQ(help_load(file_, record_display, 4096, &kHelpPlacement), HELP_BAD_FILE);
    EXPECT_EQ(help_request(1, 0), 0);
    EXPECT_TRUE(shown.empty());
}

TEST_F(HelpRequest, RequestsReachTheDisplayThroughTheHook) {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    std::fputs("%%\n1,0:1\n1,3:2\n2,0:9\n%%\n.1\nMenu\r\nmenu text\r\n.2\nSetup\r\nsetup text\r\n",
               file_);
    ASSERT_EQ(help_load(file_, record_display, 4096, &kHelpPlacement), HELP_OK);

    struct Case {
        std::int16_t chapter, paragraph, result, screen;
        const char* title;
    };
    const Case cases[] = {
        {1, 3, 1, 2, "Setup"}, // the field's own screen
        {1, 1, 1, 1, "Menu"},  // no screen for the field: the chapter's general one
        {1, 2, 1, 1, "Menu"},  // the same screen again, from memory
        {0, 1, 0, 0, ""},      // windows without a chapter
        {3, 0, 0, 0, ""},      // chapter beyond the index
        {2, 0, 0, 0, ""},      // a screen the file does not hold
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chapter " << c.chapter << " paragraph " << c.paragraph);
        shown.clear();
        EXPECT_EQ(help_request(c.chapter, c.paragraph), c.result);
        if (c.result == 0) {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].screen, c.screen);
        EXPECT_EQ(shown[0].title, c.title);
        EXPECT_EQ(shown[0].placement, &kHelpPlacement);
    }
    EXPECT_EQ(help_state()->current_screen, 1);
    EXPECT_EQ(help_state()->text, std::string("menu text\n"));
}

} // namespace
