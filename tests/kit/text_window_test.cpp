// The pop-up text window: line breaking, placement, the frame with title,
// prompt and scroll bar, scrolling by every key and by the mouse, and the
// screen beneath continuing unchanged after the window has closed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kit/fields.h"
#include "kit/keys.h"
#include "kit/popup.h"
#include "kit/sed.h"
#include "kit/text_window.h"
#include "support/screen_test.h"

namespace {

using qtest::cells_are;
using qtest::chars_are;

// "Line 01 ..." to "Line nn ...", each padded to `width` characters.
std::string numbered(int count, int width = 20) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "Line %02d", i);
        std::string line = buf;
        for (int c = static_cast<int>(line.size()); c < width; ++c)
            line += static_cast<char>('a' + c % 26);
        text += line + "\n";
    }
    return text;
}

std::string pad(const std::string& s, std::size_t width) {
    return s + std::string(width - s.size(), ' ');
}

class TextWindowTest : public qtest::HeadlessScreen {
  protected:
    void SetUp() override {
        qtest::HeadlessScreen::SetUp();
        kit::set_popup_shadow(-1);
    }
    void TearDown() override {
        win_.reset();
        kit::set_help_request(nullptr);
        qtest::HeadlessScreen::TearDown();
    }
    // A window titled "Title" with the prompt "Press Escape"; it replaces
    // the one opened before.
    kit::TextWindow* open(const std::string& text, int row = -1, int col = -1, int h = -1,
                          int w = -1) {
        win_.reset();
        win_ = std::make_unique<kit::TextWindow>("Title", text.c_str(), row, col, h, w, 0x1B, 0,
                                                 kit::Border::Titled, true);
        win_->set_prompt("Press Escape");
        return win_.get();
    }

  private:
    std::unique_ptr<kit::TextWindow> win_;
};

TEST(BreakLines, SplitsAtLineFeedsAndBreaksWideLines) {
    struct Case {
        const char* text;
        int max;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", 10, {}},
        {"a", 10, {"a"}},
        {"a\n", 10, {"a"}},
        {"\n", 10, {""}},
        {"a\n\nb", 10, {"a", "", "b"}},
        {"a\r\nb\r\n", 10, {"a", "b"}},
        {"x\ty\n\tz", 20, {"x       y", "        z"}},
        {"aaaa bbbb cccc", 10, {"aaaa bbbb", "cccc"}},
        {"aaaaaaaaaa bb", 10, {"aaaaaaaaaa", "bb"}},      // the blank just past the edge
        {"aaaaaaaaaaaabb", 10, {"aaaaaaaaaa", "aabb"}},   // no blank: cut hard
        {" aaaaaaaaaaaa", 10, {" aaaaaaaaa", "aaa"}},     // a leading blank is no break
        {"aaaa    bbbbbbbbb", 10, {"aaaa", "bbbbbbbbb"}}, // blanks at the break go
        {"aaaa bbbb cccc dddd eeee", 10, {"aaaa bbbb", "cccc dddd", "eeee"}},
        {"aaaaaaaaaa          ", 10, {"aaaaaaaaaa"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kit::break_lines(c.text, c.max), c.lines) << '"' << c.text << '"';

    // By default to the screen less the frame.
    std::string words;
    for (int i = 0; i < 20; ++i)
        words += "word" + std::to_string(i) + " ";
    for (const std::string& l : kit::break_lines(words.c_str()))
        EXPECT_LE(l.size(), 78u) << l;
    EXPECT_EQ(kit::break_lines(std::string(100, 'x').c_str()),
              (std::vector<std::string>{std::string(78, 'x'), std::string(22, 'x')}));
}

TEST_F(TextWindowTest, FrameTitlePromptScrollBarAndText) {
    kit::TextWindow* w = open("First line\nSecond, the widest one\n\nLast");
    script.key(kit::kKeyEsc);
    EXPECT_EQ(w->run(), 0);
    // 4 rows of 22 columns: outer 6 x 24 at row 9, column 28.
    ASSERT_EQ(w->row(), 9);
    ASSERT_EQ(w->col(), 28);
    EXPECT_TRUE(cells_are(
        9, 28, "\332" + std::string(8, '\304') + "Title" + std::string(9, '\304') + "\277", 0x1B));
    EXPECT_TRUE(cells_are(10, 28, "\263" + pad("First line", 22) + "\036", 0x1B));
    EXPECT_TRUE(cells_are(11, 28, "\263Second, the widest one\333", 0x1B));
    EXPECT_TRUE(cells_are(12, 28, "\263" + pad("", 22) + "\333", 0x1B));
    EXPECT_TRUE(cells_are(13, 28, "\263" + pad("Last", 22) + "\037", 0x1B));
    EXPECT_TRUE(cells_are(14, 28, "\300Press Escape" + std::string(10, '\304') + "\331", 0x1B));
    EXPECT_TRUE(cells_are(10, 27, " ", 0x07)); // nothing around it
    EXPECT_TRUE(cells_are(15, 28, " ", 0x07));
    EXPECT_FALSE(kit::vscreen().cursor_visible());
    w->take_off();
    EXPECT_TRUE(cells_are(11, 28, std::string(24, ' '), 0x07));
}

TEST_F(TextWindowTest, PlacementFitsTheTextWithinTheScreen) {
    struct Case {
        std::string text;
        int row, col, height, width;        // given
        int out_row, out_col, out_h, out_w; // placed
    };
    const std::string wide = std::string(120, 'x') + "\n";
    const Case cases[] = {
        {numbered(3), -1, -1, -1, -1, 10, 29, 3, 20},
        {numbered(30), -1, -1, -1, -1, 0, 29, 23, 20}, // full height, at the top
        {numbered(3, 78), -1, -1, -1, -1, 10, 0, 3, 78},
        {wide + wide + wide, -1, -1, -1, -1, 8, 0, 6, 78}, // each line broken in two
        {numbered(40, 78), -1, -1, -1, -1, 0, 0, 23, 78},
        {"", -1, -1, -1, -1, 11, 38, 1, 1}, // at least one row and column
        {numbered(3), 2, 5, 4, 10, 2, 5, 4, 10},
        {numbered(3), -1, -1, 50, 200, 0, 0, 23, 78},
        {numbered(3), 30, 75, -1, -1, 20, 58, 3, 20}, // kept on the screen
        {numbered(3), 0, 0, 0, 0, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        kit::TextWindow* w = open(c.text, c.row, c.col, c.height, c.width);
        EXPECT_EQ(w->row(), c.out_row) << c.text;
        EXPECT_EQ(w->col(), c.out_col) << c.text;
        EXPECT_EQ(w->height(), c.out_h) << c.text;
        EXPECT_EQ(w->width(), c.out_w) << c.text;
    }
}

// On a terminal of 24 rows the window and its shadow stay within them: a
// window that fits keeps its place, a taller one moves up and is shorter.
TEST_F(TextWindowTest, OnTwentyFourRowsTheWindowAndItsShadowFit) {
    struct Case {
        int lines, shadow;          // the text's lines; the shadow, -1 for none
        int out_row, out_h, lowest; // placed, and the lowest row covered
    };
    const Case cases[] = {
        {3, -1, 10, 3, 14},  {3, 0x08, 10, 3, 15},  // as on 25 rows
        {21, -1, 1, 21, 23}, {21, 0x08, 0, 21, 23}, // moved up one row
        {30, -1, 0, 22, 23}, {30, 0x08, 0, 21, 23}, // at full height
    };
    kit::vscreen().set_rows(24);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lines << " lines, shadow " << c.shadow);
        kit::set_popup_shadow(c.shadow);
        kit::TextWindow* w = open(numbered(c.lines));
        EXPECT_EQ(w->row(), c.out_row);
        EXPECT_EQ(w->height(), c.out_h);
        w->show();
        EXPECT_EQ(kit::lowest_covered_row(), c.lowest);
        w->take_off();
    }
    kit::set_popup_shadow(-1);
}

// Opened on 25 rows, then the terminal drops to 24: the window is laid out
// as one opened there, its bottom edge with the prompt in sight; back on 25
// rows it is as it was opened.
TEST_F(TextWindowTest, OpenOnTwentyFiveRowsItIsRefittedToTwentyFour) {
    struct Case {
        int lines, shadow;          // the text's lines; the shadow, -1 for none
        int row25, h25;             // as opened on 25 rows
        int out_row, out_h, lowest; // on 24 rows, and the lowest row covered
    };
    const Case cases[] = {
        {3, 0x08, 10, 3, 10, 3, 15}, {21, -1, 1, 21, 1, 21, 23},   {21, 0x08, 1, 21, 0, 21, 23},
        {30, -1, 0, 23, 0, 22, 23},  {30, 0x08, 0, 23, 0, 21, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lines << " lines, shadow " << c.shadow);
        kit::vscreen().set_rows(kit::kRows);
        kit::set_popup_shadow(c.shadow);
        kit::TextWindow* w = open(numbered(c.lines));
        w->show();
        ASSERT_EQ(w->row(), c.row25);
        ASSERT_EQ(w->height(), c.h25);
        kit::vscreen().set_rows(24);
        kit::redraw();
        EXPECT_EQ(w->row(), c.out_row);
        EXPECT_EQ(w->height(), c.out_h);
        EXPECT_EQ(kit::lowest_covered_row(), c.lowest);
        EXPECT_TRUE(cells_are(c.out_row + c.out_h + 1, w->col(), "\300Press Escape", 0x1B));
        kit::vscreen().set_rows(kit::kRows);
        kit::redraw();
        EXPECT_EQ(w->row(), c.out_row) << "it stays where it was moved to";
        EXPECT_EQ(w->height(), c.h25);
        w->take_off();
    }
    kit::set_popup_shadow(-1);
}

TEST_F(TextWindowTest, KeysScrollTheText) {
    struct Case {
        std::vector<int> keys;
        int top, left;
    };
    using namespace kit;
    const int a = key_from_char('a');
    // 60 lines of 50 columns in 23 rows of 20 columns: tops 0..37, lefts 0..30.
    const Case cases[] = {
        {{}, 0, 0},
        {{kKeyDown}, 1, 0},
        {{kKeyDown, kKeyDown, kKeyUp}, 1, 0},
        {{kKeyUp}, 0, 0},
        {{kKeyPgDn}, 23, 0},
        {{kKeyPgDn, kKeyPgDn}, 37, 0},
        {{kKeyPgDn, kKeyDown, kKeyPgUp}, 1, 0},
        {{kKeyPgUp}, 0, 0},
        {{kKeyEnd}, 37, 0},
        {{kKeyEnd, kKeyDown}, 37, 0},
        {{kKeyEnd, kKeyHome}, 0, 0},
        {{kKeyRight}, 0, 5},
        {{kKeyRight, kKeyRight, kKeyLeft}, 0, 5},
        {{kKeyLeft}, 0, 0},
        {{kKeyRight, kKeyRight, kKeyRight, kKeyRight, kKeyRight, kKeyRight, kKeyRight}, 0, 30},
        {{kKeyCtrlRight}, 0, 30},
        {{kKeyCtrlRight, kKeyCtrlLeft}, 0, 0},
        {{kKeyEnd, kKeyCtrlRight, kKeyHome}, 0, 30},
        {{kKeyDown, kKeyBackspace, a, kKeyTab, kKeyEnter, kKeyDelete, kKeyInsert, kKeyCtrlHome},
         1,
         0},
    };
    const std::string text = numbered(60, 50);
    const std::vector<std::string> lines = kit::break_lines(text.c_str());
    for (const Case& c : cases) {
        kit::TextWindow* w = open(text, -1, -1, -1, 20);
        for (int k : c.keys)
            script.key(k);
        script.key(kKeyEsc);
        EXPECT_EQ(w->run(), 0);
        EXPECT_EQ(script.pending(), 0u); // Esc, and only Esc, closed it
        EXPECT_EQ(w->top_line(), c.top);
        EXPECT_EQ(w->left_column(), c.left);
        // The first and the last shown row hold the lines and columns scrolled to.
        const int col = w->col() + 1;
        EXPECT_TRUE(cells_are(
            1, col,
            lines[static_cast<std::size_t>(c.top)].substr(static_cast<std::size_t>(c.left), 20),
            0x1B));
        EXPECT_TRUE(cells_are(23, col,
                              lines[static_cast<std::size_t>(c.top + 22)].substr(
                                  static_cast<std::size_t>(c.left), 20),
                              0x1B));
    }
}

// Enter is one more key the window ignores, unless it is made to close it.
TEST_F(TextWindowTest, EnterClosesOnlyAWindowMadeSo) {
    kit::TextWindow* w = open(numbered(60, 50), -1, -1, -1, 20);
    script.key(kit::kKeyDown);
    script.key(kit::kKeyEnter);
    script.key(kit::kKeyEsc);
    EXPECT_EQ(w->run(), 0);
    EXPECT_EQ(script.pending(), 0u);
    EXPECT_EQ(w->top_line(), 1);

    w = open(numbered(60, 50), -1, -1, -1, 20);
    w->set_enter_closes(true);
    script.key(kit::kKeyPgDn);
    script.key(kit::kKeyEnter); // without it, the script would run out
    EXPECT_EQ(w->run(), 0);
    EXPECT_EQ(script.pending(), 0u);
    EXPECT_EQ(w->top_line(), 23);
}

TEST_F(TextWindowTest, ScrollBarThumbFollowsTheView) {
    struct Case {
        std::vector<int> keys;
        int first; // thumb rows within the track of 21
    };
    // 60 lines in 23 rows: a thumb of 21 * 23 / 60 = 8 rows, 13 rows of room.
    const Case cases[] = {
        {{}, 0},
        {{kit::kKeyDown}, 1},              // off the top as soon as the view is
        {{kit::kKeyPgDn}, 8},              // 23 of 37: 8.08
        {{kit::kKeyEnd, kit::kKeyUp}, 12}, // off the bottom as soon as the view is
        {{kit::kKeyEnd}, 13},
    };
    for (const Case& c : cases) {
        kit::TextWindow* w = open(numbered(60));
        for (int k : c.keys)
            script.key(k);
        script.key(kit::kKeyEsc);
        w->run();
        const int bar = w->col() + w->width() + 1;
        std::string column;
        for (int r = 0; r < 25; ++r)
            column += static_cast<char>(kit::vscreen().at(r, bar).ch);
        const std::string expected =
            "\277\036" + std::string(static_cast<std::size_t>(c.first), '\260') +
            std::string(8, '\333') + std::string(static_cast<std::size_t>(13 - c.first), '\260') +
            "\037\331";
        EXPECT_EQ(column, expected) << "first " << c.first;
        for (int r = 0; r < 25; ++r)
            EXPECT_EQ(kit::vscreen().at(r, bar).attr, 0x1B) << r;
    }
}

TEST_F(TextWindowTest, OneRowWindowHasAOneCellBar) {
    kit::TextWindow* w = open("Only line");
    script.key(kit::kKeyDown).key(kit::kKeyEsc);
    w->run();
    EXPECT_TRUE(cells_are(12, 34, "\263Only line\022", 0x1B));
    EXPECT_EQ(w->top_line(), 0);
}

TEST_F(TextWindowTest, MouseScrollsByTheBarMovesByTheFrameClosesOutside) {
    kit::TextWindow* w = open(numbered(60));
    const int bar = w->col() + w->width() + 1; // rows 1 (up arrow) to 23 (down arrow)
    script.click(23, bar);
    script.click(23, bar);
    script.click(1, bar);
    script.click(20, bar); // the track below the thumb: a page down
    script.key(kit::kKeyEsc);
    w->run();
    EXPECT_EQ(w->top_line(), 24);
    script.click(2, bar);                         // above the thumb: a page up
    script.click(10, w->col() + 5);               // on the text: nothing
    script.press(23, bar, 2).release(23, bar, 2); // not the left button: nothing
    script.key(kit::kKeyEsc);
    w->run();
    EXPECT_EQ(w->top_line(), 1);

    script.click(10, bar); // on the thumb: nothing
    script.click(0, 0);    // outside: closes
    EXPECT_EQ(w->run(), 0);
    EXPECT_EQ(w->top_line(), 1);
    EXPECT_EQ(script.pending(), 1u); // the release of the closing click

    // A smaller window is dragged by its top edge (the pending release is ignored).
    kit::TextWindow* small = open(numbered(3));
    ASSERT_EQ(small->row(), 10);
    ASSERT_EQ(small->col(), 29);
    script.press(10, 35).drag(12, 40).drag(13, 41).release(13, 41);
    script.key(kit::kKeyEsc);
    small->run();
    EXPECT_EQ(small->row(), 13);
    EXPECT_EQ(small->col(), 35);
    EXPECT_TRUE(cells_are(14, 36, "Line 01", 0x1B));
    EXPECT_TRUE(cells_are(14, 56, "\036", 0x1B));
}

// The hook a help request reaches while a screen runs: a text window over it.
struct HelpSeen {
    std::int16_t chapter = -1, paragraph = -1;
    bool screen_restored = false;
} help_seen;

std::int16_t show_text_window(std::int16_t chapter, std::int16_t paragraph) {
    help_seen.chapter = chapter;
    help_seen.paragraph = paragraph;
    const kit::VScreen before = kit::vscreen();
    {
        kit::TextWindow w("Help", numbered(40).c_str(), -1, -1, -1, -1, 0x1B, 0,
                          kit::Border::Titled, true);
        w.set_prompt("Press Escape");
        w.run();
    }
    bool same = before.cursor_row() == kit::vscreen().cursor_row() &&
                before.cursor_col() == kit::vscreen().cursor_col() &&
                before.cursor_visible() == kit::vscreen().cursor_visible();
    for (int r = 0; r < kit::kRows; ++r)
        for (int c = 0; c < kit::kCols; ++c)
            same = same && before.at(r, c) == kit::vscreen().at(r, c);
    help_seen.screen_restored = same;
    return 1;
}

TEST_F(TextWindowTest, ScreenBeneathContinuesInTheSameFieldWithItsText) {
    char phrase[9] = "";
    kit::Sed sed;
    sed.add("\n Key");
    sed.add("@p[1,5]@f[[@[8,#]@]]", kit::var(phrase), kit::hidden_entry);
    sed.add("@p[3,1]@fd2h0[Keep]", kit::menu_item, nullptr, "1");
    sed.add("@p[3,10]@fd2h0[Abort]", kit::menu_item, nullptr, "0");
    sed.set_colours(0x1B, 0x1A, 0x70);
    sed.set_border(kit::Border::Titled);
    sed.set_title("Enter Password");
    sed.set_position(9, 30);
    sed.set_height(5);
    sed.set_width(16);
    sed.set_help_chapter(2);
    kit::set_help_request(show_text_window);
    help_seen = {};

    script.text("abc").key(kit::kKeyF1).keys({kit::kKeyDown, kit::kKeyBackspace, kit::kKeyEsc});
    script.text("d").key(kit::kKeyEnter);
    EXPECT_THROW(sed.run(), kit::ScriptExhausted);
    EXPECT_EQ(help_seen.chapter, 2);
    EXPECT_EQ(help_seen.paragraph, 1);
    EXPECT_TRUE(help_seen.screen_restored);
    EXPECT_TRUE(cells_are(11, 37, "****", 0x1B));
    EXPECT_EQ(sed.current(), 1); // Enter went on to Keep
    script.key(kit::kKeyEnter);
    EXPECT_EQ(sed.run(), 1);
    EXPECT_STREQ(phrase, "abcd");
}

TEST_F(TextWindowTest, F1AsksForTheWindowsOwnChapter) {
    static std::int16_t asked[2];
    asked[0] = asked[1] = -1;
    kit::set_help_request([](std::int16_t chapter, std::int16_t paragraph) -> std::int16_t {
        asked[0] = chapter;
        asked[1] = paragraph;
        return 0;
    });
    kit::TextWindow* w = open(numbered(3));
    script.key(kit::kKeyF1).key(kit::kKeyEsc);
    EXPECT_EQ(w->run(), 0);
    EXPECT_EQ(asked[0], 0);
    EXPECT_EQ(asked[1], 1);
    EXPECT_TRUE(cells_are(11, 30, "Line 01", 0x1B));
}

} // namespace
