// F1 to the help window: which screen a chapter and paragraph open (or that
// nothing opens), the window's exact cells, a long screen at full height
// that scrolls, and the screen beneath going on unchanged afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "help/help_file.h"
#include "help/help_request.h"
#include "kit/fields.h"
#include "kit/keys.h"
#include "kit/popup.h"
#include "kit/sed.h"
#include "kit/text_window.h"
#include "support/screen_test.h"

namespace {

using qtest::cells_are;

const std::string kShippedHelp =
    (std::filesystem::path(__FILE__).parent_path() / "../../data/quillok.hlp").string();

std::string pad(const std::string& s, std::size_t width) {
    return s + std::string(width - s.size(), ' ');
}

// A help file with a general and a field screen for chapter 1, a chapter
// whose one entry names a screen the file lacks, an entry of screen 0, and
// a screen of 40 lines.
const char kTestFile[] = "Test help\n"
                         "%%\n"
                         "1,0:1\n"
                         "1,2:2\n"
                         "1,3:0\n"
                         "2,0:9\n"
                         "3,1:3\n"
                         "4,0:4\n"
                         "%%\n"
                         ".1\n"
                         "Main menu\r\n"
                         "Pick a command with the arrow keys\r\n"
                         "and press Enter.\r\n"
                         ".2\n"
                         "Decrypt\r\n"
                         "Turns a file back.\r\n"
                         ".4\n"
                         "Long screen\r\n";

std::string long_text() {
    std::string text;
    for (int i = 1; i <= 40; ++i) {
        char line[48];
        std::snprintf(line, sizeof line, "Line %02d of the long screen", i);
        text += std::string(line) + "\r\n";
    }
    return text;
}

class HelpDisplayTest : public qtest::HeadlessScreen {
  protected:
    void SetUp() override {
        qtest::HeadlessScreen::SetUp();
        help_reset();
        kit::set_popup_shadow(-1);
        kit::set_help_request(help_request);
        script.record_frames = true;
    }
    void TearDown() override {
        kit::set_help_request(nullptr);
        help_reset();
        if (file_ != nullptr) std::fclose(file_);
        qtest::HeadlessScreen::TearDown();
    }
    void load_test_file() {
        file_ = std::tmpfile();
        ASSERT_NE(file_, nullptr);
        std::fputs(kTestFile, file_);
        std::fputs(long_text().c_str(), file_);
        ASSERT_EQ(help_load(file_, help_display, 4096, &kHelpPlacement), HELP_OK);
    }
    void load_shipped_file() {
        file_ = std::fopen(kShippedHelp.c_str(), "rb");
        ASSERT_NE(file_, nullptr) << kShippedHelp;
        ASSERT_EQ(help_load(file_, help_display, 4096, &kHelpPlacement), HELP_OK);
    }
    // Asks for help with only Esc to press; returns the last frame that
    // showed the help window, or nullptr when nothing was drawn.
    const kit::VScreen* ask(std::int16_t chapter, std::int16_t paragraph,
                            std::initializer_list<int> keys = {}) {
        script.frames.clear();
        script.keys(keys).key(kit::kKeyEsc);
        result_ = help_request(chapter, paragraph);
        if (script.frames.size() < 2) return nullptr;
        return &script.frames[script.frames.size() - 2];
    }
    // Drops the keys that no window read.
    void drain() {
        while (script.pending() > 0)
            script.read_event();
    }
    // The title in the top edge of a window in the frame, or "".
    static std::string title_in(const kit::VScreen& s) {
        for (int r = 0; r < kit::kRows; ++r) {
            std::string row;
            for (int c = 0; c < kit::kCols; ++c)
                row += static_cast<char>(s.at(r, c).ch);
            const std::size_t left = row.find('\332');
            if (left == std::string::npos) continue;
            const std::size_t start = row.find_first_not_of('\304', left + 1);
            const std::size_t end = row.find_first_of("\304\277", start);
            return row.substr(start, end - start);
        }
        return "";
    }

    std::FILE* file_ = nullptr;
    int result_ = -1;
};

TEST_F(HelpDisplayTest, WindowCells) {
    load_test_file();
    const kit::VScreen* frame = ask(1, 1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(result_, 1);
    qtest::use_frame(frame);
    // 2 lines of 34 columns: outer 4 x 36, centred at row 10, column 22.
    const std::string edge(34, '\304');
    EXPECT_TRUE(cells_are(
        10, 22, "\332" + edge.substr(0, 12) + "Main menu" + edge.substr(0, 13) + "\277", 0x1B));
    EXPECT_TRUE(cells_are(11, 22, "\263Pick a command with the arrow keys\036", 0x1B));
    EXPECT_TRUE(cells_are(12, 22, "\263" + pad("and press Enter.", 34) + "\037", 0x1B));
    EXPECT_TRUE(cells_are(13, 22, "\300Press Escape" + edge.substr(0, 22) + "\331", 0x1B));
    EXPECT_TRUE(cells_are(11, 21, " ", 0x07));
    EXPECT_TRUE(cells_are(11, 58, " ", 0x07));
    EXPECT_FALSE(frame->cursor_visible());
    qtest::use_frame(nullptr);
    // Closed: the screen beneath (here, nothing) is back.
    EXPECT_TRUE(cells_are(11, 22, std::string(36, ' '), 0x07));
}

TEST_F(HelpDisplayTest, ChapterAndParagraphToScreen) {
    load_test_file();
    struct Case {
        std::int16_t chapter, paragraph;
        const char* title; // nullptr: nothing opens
    };
    const Case cases[] = {
        {1, 0, "Main menu"},  {1, 2, "Decrypt"},
        {1, 1, "Main menu"}, // no screen for the field: the chapter's general one
        {1, 3, "Main menu"}, // an entry of screen 0 is none
        {1, 9, "Main menu"}, // beyond the paragraphs of the index
        {1, -1, "Main menu"}, {4, 1, "Long screen"},
        {0, 1, nullptr}, // windows without a chapter
        {0, 0, nullptr},      {-1, 1, nullptr},
        {5, 0, nullptr}, // beyond the chapters of the index
        {2, 0, nullptr}, // a screen the file does not hold
        {3, 0, nullptr}, // no general screen and none for the paragraph
        {3, 1, nullptr}, // screen 3 missing from the file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "chapter " << c.chapter << ", paragraph " << c.paragraph);
        const kit::VScreen* frame = ask(c.chapter, c.paragraph);
        if (c.title == nullptr) {
            EXPECT_EQ(result_, 0);
            EXPECT_EQ(frame, nullptr);
            EXPECT_EQ(script.pending(), 1u); // its Esc was never read
            drain();
            continue;
        }
        EXPECT_EQ(result_, 1);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(title_in(*frame), c.title);
        EXPECT_EQ(script.pending(), 0u);
    }
}

TEST_F(HelpDisplayTest, LongScreenOpensAtFullHeightAndScrolls) {
    load_test_file();
    struct Case {
        std::vector<int> keys;
        int first_line; // the line shown in the top text row
    };
    // 40 lines in 23 rows: the view goes from line 1 to line 18.
    const Case cases[] = {
        {{}, 1},
        {{kit::kKeyDown}, 2},
        {{kit::kKeyPgDn}, 18},
        {{kit::kKeyEnd}, 18},
        {{kit::kKeyEnd, kit::kKeyUp}, 17},
        {{kit::kKeyDown, kit::kKeyDown, kit::kKeyHome}, 1},
        {{kit::kKeyPgDn, kit::kKeyPgUp}, 1},
        {{kit::kKeyDown, kit::kKeyBackspace, kit::kKeyF1, kit::key_from_char('q')}, 2},
    };
    for (const Case& c : cases) {
        script.frames.clear();
        for (int k : c.keys)
            script.key(k);
        script.key(kit::kKeyEsc);
        EXPECT_EQ(help_request(4, 0), 1);
        EXPECT_EQ(script.pending(), 0u);
        ASSERT_GE(script.frames.size(), 2u);
        const kit::VScreen& frame = script.frames[script.frames.size() - 2];
        qtest::use_frame(&frame);
        // 26 columns wide: outer 28 at column 26, from row 0 to row 24.
        char line[48];
        std::snprintf(line, sizeof line, "Line %02d of the long screen", c.first_line);
        EXPECT_TRUE(cells_are(0, 26, "\332", 0x1B));
        EXPECT_TRUE(cells_are(24, 26, "\300Press Escape", 0x1B));
        EXPECT_TRUE(cells_are(1, 26, std::string("\263") + line + "\036", 0x1B));
        std::snprintf(line, sizeof line, "Line %02d of the long screen", c.first_line + 22);
        EXPECT_TRUE(cells_are(23, 27, std::string(line) + "\037", 0x1B));
        qtest::use_frame(nullptr);
    }
}

// The screen beneath is compared cell by cell before and after the window.
bool restored = false;
int display_and_compare(HelpState& state) {
    const kit::VScreen before = kit::vscreen();
    help_display(state);
    const kit::VScreen& after = kit::vscreen();
    restored = before.cursor_row() == after.cursor_row() &&
               before.cursor_col() == after.cursor_col() &&
               before.cursor_visible() == after.cursor_visible();
    for (int r = 0; r < kit::kRows; ++r)
        for (int c = 0; c < kit::kCols; ++c)
            restored = restored && before.at(r, c) == after.at(r, c);
    return 0;
}

TEST_F(HelpDisplayTest, PassPhraseDialogGoesOnWithItsCharacters) {
    file_ = std::fopen(kShippedHelp.c_str(), "rb");
    ASSERT_NE(file_, nullptr);
    ASSERT_EQ(help_load(file_, display_and_compare, 4096, &kHelpPlacement), HELP_OK);
    restored = false;

    char phrase[9] = "";
    kit::Sed sed;
    sed.add("\n Key\n\n\n\n\n\n@a[0x1e]\n@a[0x00]");
    sed.add("@p[1,5]@f[[@[8,#]@]]", kit::var(phrase), kit::hidden_entry);
    sed.add("@p[3,1]@fd2h0[Keep]", kit::menu_item, nullptr, "1");
    sed.add("@p[3,10]@fd2h0[Abort]", kit::menu_item, nullptr, "0");
    sed.set_colours(0x1B, 0x1A, 0x70);
    sed.set_hot_colours(0x1E, 0x74);
    sed.set_border(kit::Border::Titled);
    sed.set_border_colour(0x1F);
    sed.set_title("Enter Password");
    sed.set_position(9, 30);
    sed.set_height(5);
    sed.set_width(16);
    sed.set_help_chapter(2);

    script.text("se")
        .key(kit::kKeyF1)
        .keys({kit::kKeyPgDn, kit::kKeyBackspace, kit::kKeyF1, kit::kKeyEsc});
    script.text("cret").key(kit::kKeyEnter).key(kit::kKeyEnter);
    EXPECT_EQ(sed.run(), 1);
    EXPECT_TRUE(restored);
    EXPECT_STREQ(phrase, "secret");
    EXPECT_EQ(script.pending(), 0u);
    EXPECT_EQ(help_state()->current_screen, help_lookup(2, 1)); // the field's own screen was read
}

TEST_F(HelpDisplayTest, ShippedFileOpensEachScreenCentredAndWhole) {
    load_shipped_file();
    struct Case {
        std::int16_t chapter, paragraph;
        const char* title; // nullptr: nothing opens
    };
    const Case cases[] = {
        {1, 0, "Quillok main menu"},
        {1, 1, "Encrypt"},
        {1, 2, "Decrypt"},
        {1, 3, "Setup"},
        {1, 4, "Help"},
        {1, 5, "Quillok main menu"},
        {2, 0, nullptr}, // every field of a dialog has a screen of its own
        {2, 1, "Pass phrase"},
        {2, 2, "Keep"},
        {2, 3, "Abort"},
        {3, 0, nullptr},
        {3, 1, "Pass phrase, again"},
        {3, 2, "Keep"},
        {3, 3, "Abort"},
        {4, 0, nullptr},
        {4, 1, "No"},
        {4, 2, "Yes"},
        {5, 0, nullptr},
        {5, 1, "Use CBC Encryption"},
        {5, 2, "Use ECB Encryption"},
        {5, 3, "Use short encryption keys"},
        {5, 4, "Use long encryption keys"},
        {5, 5, "Keep"},
        {5, 6, "Abort"},
        {5, 7, nullptr},
        {0, 1, nullptr},
        {6, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "chapter " << c.chapter << ", paragraph " << c.paragraph);
        const kit::VScreen* frame = ask(c.chapter, c.paragraph, {kit::kKeyEnd});
        if (c.title == nullptr) {
            EXPECT_EQ(frame, nullptr);
            drain();
            continue;
        }
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(title_in(*frame), c.title);
        // Sized to the text, which fits the screen's width: nothing to
        // scroll sideways, and the last line is on view at the end.
        const std::vector<std::string> lines = kit::break_lines(help_state()->text);
        std::size_t widest = 0;
        for (const auto& l : lines)
            widest = std::max(widest, l.size());
        EXPECT_LE(widest, 76u);
        // The main menu's general screen is the manual in brief, longer than
        // the screen: it opens at full height.
        if (c.chapter == 1 && c.paragraph == 0) {
            EXPECT_GT(lines.size(), 23u);
        }
        const int h = std::min(static_cast<int>(lines.size()), 23), w = static_cast<int>(widest);
        const int top = (25 - h - 2) / 2, left = (80 - w - 2) / 2;
        qtest::use_frame(frame);
        EXPECT_TRUE(cells_are(top, left, "\332", 0x1B));
        EXPECT_TRUE(cells_are(top + h + 1, left + w + 1, "\331", 0x1B));
        EXPECT_TRUE(cells_are(top + h, left + 1,
                              lines.back() + std::string(widest - lines.back().size(), ' '), 0x1B));
        qtest::use_frame(nullptr);
    }
}

} // namespace
