// Windows and screens: borders, titles, prompt lines, shadows, the explode
// effect, the stack, and running screens with keys and the mouse.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit/fields.h"
#include "kit/keys.h"
#include "kit/popup.h"
#include "kit/sed.h"
#include "support/screen_test.h"

namespace {

using qtest::cells_are;
using qtest::chars_are;

// Drives windows and pop-ups with scripted keys and mouse events, then compares screen cells, the
// value of run() and the field left current. Input must be queued before run() or message() is
// called, because a script that runs dry throws ScriptExhausted. Several tests use that exception
// on purpose, to look at a window that is still waiting. The help hook and the pop-up shadow
// belong to no window, so tests that depend on them set them first and put them back where they
// changed them.
class ScreenTest : public qtest::HeadlessScreen {};

// The main-menu-like bar used by several tests.
void build_bar(kit::Sed& sed) {
    // Positions are row and column inside the border, so [1,2] lands on screen row 2, column 3.
    // The digit after h is the index of the hot letter in the text. The last two arguments are the
    // prompt-line text and the value run() returns when the item is chosen.
    sed.add("@p[1,2]@fd2h0[Encrypt]", kit::menu_item, "Encrypt file", "1");
    sed.add("@p[1,13]@fd2h0[Decrypt]", kit::menu_item, "Decrypt file", "2");
    sed.add("@p[1,24]@fd2h0[Setup]", kit::menu_item, "Configure program", "3");
    // The @ before the inner bracket makes it part of the text; without it the field would end
    // after "F1".
    sed.add("@p[1,67]@fd2h0[Help [F1@]]", kit::menu_item, "Get help and information", "4");
    sed.set_colours(0x1B, 0x1A, 0x70);
    sed.set_hot_colours(0x1E, 0x74);
    sed.set_border(kit::Border::Titled);
    sed.set_border_colour(0x1F);
    sed.set_title("Quillok");
    sed.set_position(0, 0);
    // Height and width leave out the border: 23 by 78 inside fills the screen's 25 rows and 80
    // columns.
    sed.set_height(23);
    sed.set_width(78);
    sed.set_help_chapter(1);
}

TEST_F(ScreenTest, TitledBoxShowsTitleAndPromptLine) {
    kit::Sed sed;
    build_bar(sed);
    // Right moves the highlight from Encrypt to Decrypt, so Enter returns Decrypt's value, 2, and
    // not its index, 1.
    script.keys({kit::kKeyRight, kit::kKeyEnter});
    EXPECT_EQ(sed.run(), 2);
    EXPECT_TRUE(cells_are(0, 0, "\332\304", 0x1F));
    EXPECT_TRUE(cells_are(0, 36, "Quillok", 0x1F)); // (78 - 7) / 2 = 35 past the inner left edge
    EXPECT_TRUE(cells_are(0, 79, "\277", 0x1F));
    EXPECT_TRUE(cells_are(12, 0, "\263", 0x1F));
    EXPECT_TRUE(cells_are(24, 0, "\300", 0x1F));
    // The current item's prompt text overwrites the bottom border from column 1 on, and the line
    // character after it shows that the rest of the border stays.
    EXPECT_TRUE(cells_are(24, 1, "Decrypt file\304", 0x1F));
    EXPECT_TRUE(cells_are(24, 79, "\331", 0x1F));
    EXPECT_TRUE(cells_are(2, 14, "D", 0x74)); // current hot letter
    EXPECT_TRUE(cells_are(2, 15, "ecrypt", 0x70));
    EXPECT_TRUE(cells_are(2, 3, "E", 0x1E));
    // A row without fields takes the window's second colour, 0x1A, across all 78 inner columns;
    // the items have 0x1B or, when current, 0x70.
    EXPECT_TRUE(cells_are(3, 1, std::string(78, ' '), 0x1A));
}

TEST_F(ScreenTest, TitleIsCutToTheInnerWidth) {
    kit::Sed sed;
    sed.add("@f[x]", kit::button);
    sed.set_border(kit::Border::Titled);
    sed.set_colours(0x1B, 0x1A, 0x70);
    sed.set_title("A title far too long");
    sed.set_position(2, 2);
    sed.set_width(6);
    sed.set_height(1);
    sed.show();
    // Six inner columns leave room for "A titl" only, and both corners must survive the cut.
    EXPECT_TRUE(chars_are(2, 2, "\332A titl\277"));
}

TEST_F(ScreenTest, MenuKeysMoveChooseAndLeave) {
    // The value is what the item carries, counted from 1 in this bar, while the current field is
    // an index from 0. Esc gives the value 0 and leaves the highlight where it was.
    struct Case {
        std::vector<int> keys;
        int value;
        int current; // after the run
    };
    // Small d and capital S are both used to show that hot letters match in either case; x is the
    // hot letter of no item and must change nothing.
    const int d = kit::key_from_char('d'), S = kit::key_from_char('S'), x = kit::key_from_char('x');
    // A hot letter only moves the highlight, and Enter is still needed to choose. Tab, Tab,
    // Shift-Tab goes 0, 1, 2, 1 and so returns 2. End then Right wraps from the last item to the
    // first.
    const Case cases[] = {
        {{kit::kKeyEnter}, 1, 0},
        {{kit::kKeyEsc}, 0, 0},
        {{d, kit::kKeyEnter}, 2, 1},
        {{S, kit::kKeyEnter}, 3, 2},
        {{x, kit::kKeyEnter}, 1, 0},
        {{kit::kKeyLeft, kit::kKeyEnter}, 4, 3}, // wraps to the last item
        {{kit::kKeyEnd, kit::kKeyRight, kit::kKeyEnter}, 1, 0},
        {{kit::kKeyTab, kit::kKeyTab, kit::kKeyShiftTab, kit::kKeyEnter}, 2, 1},
        {{kit::kKeyEnd, kit::kKeyHome, kit::kKeyDown, kit::kKeyUp, kit::kKeyEnter}, 1, 0},
        {{kit::kKeyF1, kit::key_from_char('1'), kit::kKeyEnter}, 1, 0},
    };
    for (const Case& c : cases) {
        // A new window for each case, since a reused one would start from the highlight the case
        // before left behind.
        kit::Sed sed;
        build_bar(sed);
        for (int k : c.keys)
            script.key(k);
        EXPECT_EQ(sed.run(), c.value);
        EXPECT_EQ(sed.current(), c.current);
        // Nothing may be left over: a key that ended the run too early would leave the rest in the
        // script and upset the next case.
        EXPECT_EQ(script.pending(), 0u);
    }
}

TEST_F(ScreenTest, HighlightStaysBetweenRuns) {
    kit::Sed sed;
    build_bar(sed);
    script.keys({kit::key_from_char('s'), kit::kKeyEnter});
    EXPECT_EQ(sed.run(), 3);
    // Enter alone returns 3 again, which it can do only if the second run starts on Setup and not
    // on the first item.
    script.key(kit::kKeyEnter);
    EXPECT_EQ(sed.run(), 3);
    EXPECT_TRUE(chars_are(24, 1, "Configure program"));
}

// The hook is a plain function with no context argument, so it reports through these variables.
// The test resets the count itself before it starts.
int help_calls = 0, help_chapter = -1, help_paragraph = -1;
std::int16_t record_help(std::int16_t chapter, std::int16_t paragraph) {
    ++help_calls;
    help_chapter = chapter;
    help_paragraph = paragraph;
    return 0;
}

TEST_F(ScreenTest, F1CallsTheHelpHookWithChapterAndFieldNumber) {
    kit::Sed sed;
    build_bar(sed);
    help_calls = 0;
    // No hook: F1 does nothing, and the keys after it still count.
    kit::set_help_request(nullptr);
    script.keys({kit::kKeyF1, kit::kKeyRight, kit::kKeyRight, kit::kKeyF1, kit::kKeyEnter});
    EXPECT_EQ(sed.run(), 3);
    EXPECT_EQ(help_calls, 0);
    // With one: each F1 asks for the screen's chapter and the current field.
    kit::set_help_request(record_help);
    // The highlight is still on Setup from the run before, so the first F1 asks for field 3. Left
    // moves to Decrypt and the second F1 asks for field 2: field numbers count from 1, unlike
    // current().
    script.keys({kit::kKeyF1, kit::kKeyLeft, kit::kKeyF1, kit::kKeyEsc});
    EXPECT_EQ(sed.run(), 0);
    EXPECT_EQ(help_calls, 2);
    EXPECT_EQ(help_chapter, 1);
    EXPECT_EQ(help_paragraph, 2);
    // The hook is not tied to this window, so it must be taken out, or F1 in a later test would
    // still call record_help.
    kit::set_help_request(nullptr);
}

TEST_F(ScreenTest, MouseClicksChooseItemsAndOutsideEndsWithZero) {
    kit::Sed sed;
    sed.add("@p[3,3]@fd2h1[ No ]", kit::menu_item, nullptr, "0");
    sed.add("@p[3,8]@fd2h1[ Yes ]", kit::menu_item, nullptr, "1");
    sed.set_colours(0x4F, 0x4F, 0x70);
    sed.set_position(9, 30);
    sed.set_height(5);
    sed.set_width(17);
    script.click(13, 40); // inner (3, 9): on " Yes "
    EXPECT_EQ(sed.run(), 1);
    EXPECT_EQ(sed.current(), 1);
    // Inner column 3 is screen column 34, so column 35 falls on the N.
    script.click(13, 35); // " No "
    EXPECT_EQ(sed.run(), 0);
    // No carries the value 0, the same as leaving without a choice, so only the move of the
    // highlight from 1 to 0 proves that the click chose it.
    EXPECT_EQ(sed.current(), 0);
    // A click is a press and a release; the press outside ends the run at once, before the release
    // is read.
    script.click(0, 0).key(kit::kKeyEnter);
    EXPECT_EQ(sed.run(), 0);
    EXPECT_EQ(script.pending(), 2u); // the release and the Enter are left
}

TEST_F(ScreenTest, ShadowDarkensWhatLiesBeneath) {
    kit::Sed below;
    build_bar(below);
    below.show();
    kit::Sed sed;
    sed.add("@f[Ok]", kit::button);
    sed.set_colours(0x1B, 0x1B, 0x70);
    sed.set_position(4, 10);
    sed.set_height(2);
    sed.set_width(5);
    sed.set_shadow(true);
    sed.set_shadow_attr(0x07);
    sed.show();
    // Outer window rows 4-7, columns 10-16: shadow at column 17, rows 5-8, and row 8, columns
    // 11-17.
    for (int r = 5; r <= 8; ++r)
        EXPECT_TRUE(cells_are(r, 17, " ", 0x07)) << r;
    EXPECT_TRUE(cells_are(8, 11, "       ", 0x07));
    // The shadow is shifted one column right and one row down, so the cell below the window's left
    // edge and the one beside its top row keep the bar's colour, 0x1A.
    EXPECT_TRUE(cells_are(8, 10, " ", 0x1A));
    EXPECT_TRUE(cells_are(4, 17, " ", 0x1A));
}

TEST_F(ScreenTest, TakingAWindowOffRestoresTheScreenBeneath) {
    kit::Sed below;
    build_bar(below);
    below.show();
    // Characters and attributes are joined row by row, so a cell that comes back with the right
    // character but the wrong colour also fails.
    const std::vector<std::string> before = [] {
        std::vector<std::string> rows;
        for (int r = 0; r < kit::kRows; ++r)
            rows.push_back(qtest::row_chars(r) + qtest::attr_grid(r, 0, r, 79));
        return rows;
    }();
    {
        // A window stays on the screen after run() returns; the end of this block destroys it, and
        // that is what takes it off.
        kit::Sed over;
        over.add("\n  Are you sure?");
        over.add("@p[3,3]@fd2h1[ No ]", kit::menu_item, nullptr, "0");
        over.set_position(9, 30);
        over.set_height(5);
        over.set_width(17);
        // The shadow darkens cells outside the window's own rectangle, so these have to be
        // restored as well.
        over.set_shadow(true);
        over.set_explode(true);
        script.key(kit::kKeyEsc);
        over.run();
    }
    for (int r = 0; r < kit::kRows; ++r)
        EXPECT_EQ(qtest::row_chars(r) + qtest::attr_grid(r, 0, r, 79),
                  before[static_cast<std::size_t>(r)])
            << r;
}

TEST_F(ScreenTest, ExplodeDrawsThreeGrowingOutlines) {
    // The outlines are drawn over by the finished window, so they can be checked only in frames
    // recorded while show() runs.
    script.record_frames = true;
    kit::Sed sed;
    sed.add("@f[Ok]", kit::button);
    sed.set_colours(0x1B, 0x4F, 0x70);
    sed.set_position(0, 0);
    sed.set_height(15);
    sed.set_width(30);
    sed.set_explode(true);
    sed.show();
    // Inner (r, c) is screen (r + 1, c + 1); outlines from (H/i, W/i) to (H - H/i, W - W/i).
    ASSERT_GE(script.frames.size(), 4u);
    // Here i runs over 3, 4 and 5, with whole-number division. For a window of 15 by 30, i = 4
    // gives 15/4 = 3 and 30/4 = 7, so the outline goes from (3, 7) to (12, 23).
    const int corners[3][4] = {{5, 10, 10, 20}, {3, 7, 12, 23}, {3, 6, 12, 24}};
    for (int i = 0; i < 3; ++i) {
        // The outlines are frames 1 to 3; frame 0 is passed over, which is why at least four
        // frames are required above.
        const kit::VScreen& f = script.frames[static_cast<std::size_t>(i) + 1];
        const int t = corners[i][0] + 1, l = corners[i][1] + 1, b = corners[i][2] + 1,
                  r = corners[i][3] + 1;
        EXPECT_EQ(f.at(t, l).ch, kit::kBoxTopLeft) << i;
        EXPECT_EQ(f.at(t, l).attr, 0x4F) << i;
        EXPECT_EQ(f.at(t, r).ch, kit::kBoxTopRight) << i;
        EXPECT_EQ(f.at(b, l).ch, kit::kBoxBottomLeft) << i;
        EXPECT_EQ(f.at(b, r).ch, kit::kBoxBottomRight) << i;
        EXPECT_EQ(f.at(t, l + 1).ch, kit::kBoxHorizontal) << i;
        EXPECT_EQ(f.at(t + 1, l).ch, kit::kBoxVertical) << i;
    }
    // A second show does not explode again.
    const std::size_t n = script.frames.size();
    sed.show();
    // One more frame is the plain redraw; another explosion would add its outlines too.
    EXPECT_EQ(script.frames.size(), n + 1);
}

TEST_F(ScreenTest, DraggingTheBorderMovesAndTheCornerResizes) {
    kit::Sed sed;
    sed.add("@f[Ok]", kit::button);
    sed.set_position(5, 10);
    sed.set_height(3);
    sed.set_width(10);
    sed.set_border_features(kit::kBorderMove | kit::kBorderResize);
    // What counts is the distance from the press to the last point: from (5, 15) to (7, 20) takes
    // the window from (5, 10) to (7, 15).
    script.press(5, 15).drag(6, 18).drag(7, 20).release(7, 20); // top edge: move by (2, 5)
    // The corner is where the move has put it: row 7 + 3 + 1 = 11, column 15 + 10 + 1 = 26.
    // Dragging it by (2, 4) makes the inside 5 by 14.
    script.press(11, 26).drag(13, 30).release(13, 30);          // bottom-right corner
    script.press(0, 0).release(0, 0);                           // outside: ends
    EXPECT_EQ(sed.run(), 0);
    EXPECT_EQ(sed.row(), 7);
    EXPECT_EQ(sed.col(), 15);
    EXPECT_EQ(sed.height(), 5);
    EXPECT_EQ(sed.width(), 14);
    EXPECT_TRUE(chars_are(7, 15, "\332\304"));
    EXPECT_TRUE(chars_are(13, 30, "\331"));
}

// A corner dragged far in leaves the window as large as its fields need:
// every one stays in sight, from either corner.
TEST_F(ScreenTest, ResizingKeepsEveryFieldInSight) {
    struct Case {
        const char* what;
        int press_row, press_col, to_row, to_col;
        int row, col; // the window's corner afterwards
    };
    // Dragging the bottom right keeps the top left at (5, 10). Dragging the top left keeps the
    // bottom right at (16, 41), so a window that shrinks by 5 rows and 5 columns ends up at (10,
    // 15).
    const Case cases[] = {
        {"bottom right to the top left", 16, 41, 0, 0, 5, 10},
        {"top left to the bottom right", 5, 10, 24, 79, 10, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit::Sed sed;
        sed.add("@p[1,2]@f[Alpha]", kit::button);
        sed.add("@p[4,20]@f[Omega]", kit::button); // the fields need 5 rows, 25 columns
        sed.set_position(5, 10);
        sed.set_height(10);
        sed.set_width(30);
        sed.set_border_features(kit::kBorderResize);
        script.press(c.press_row, c.press_col).drag(c.to_row, c.to_col).release(c.to_row, c.to_col);
        script.key(kit::kKeyTab).key(kit::kKeyEnter); // Omega, the second field
        sed.run();
        EXPECT_EQ(sed.current(), 1);
        EXPECT_EQ(sed.height(), 5);
        EXPECT_EQ(sed.width(), 25);
        EXPECT_EQ(sed.row(), c.row);
        EXPECT_EQ(sed.col(), c.col);
        // One cell of border plus the field's own position, 4 and 20, gives the offsets 5 and 21.
        EXPECT_TRUE(chars_are(sed.row() + 5, sed.col() + 21, "Omega"));
        EXPECT_TRUE(chars_are(sed.row() + 6, sed.col() + 26, "\331"));
    }
}

TEST_F(ScreenTest, BorderWithoutFeaturesDoesNotMove) {
    kit::Sed sed;
    sed.add("@f[Ok]", kit::button);
    sed.set_position(5, 10);
    sed.set_border_features(kit::kBorderMove);
    sed.set_width(4);
    // Only moving is allowed, and the corner does not count as an edge to move by: the drag
    // changes neither size nor place. It does not end the run either, so Enter is still read.
    script.press(7, 15).drag(9, 20).release(9, 20); // bottom-right corner: no resizing
    script.key(kit::kKeyEnter);
    EXPECT_EQ(sed.run(), 1);
    EXPECT_EQ(sed.width(), 4);
    EXPECT_EQ(sed.row(), 5);
}

// Shares one window among the tests of masked entries: a short entry shown whole, a long one seen
// through a narrower window, and a menu item to finish on.
class HiddenEntryTest : public ScreenTest {
  protected:
    // The buffers must hold at least 9 and 1025 bytes and outlive the window's runs, since the
    // typed text is written to them when an entry is left.
    void build(kit::Sed& sed, char* buf8, char* buf1000) {
        // The brackets are part of the field here, so the text starts one column after the field,
        // at screen column 37.
        sed.add("@p[1,5]@f[[@[8,#]@]]", kit::Var{buf8, 9}, kit::hidden_entry);
        // w8 shows eight columns of a text that may reach 1000 characters; these brackets stand
        // outside the field.
        sed.add("@p[2,5][@fw8[@[1000,#]]]", kit::Var{buf1000, 1025}, kit::hidden_entry);
        sed.add("@p[3,1]@fd2h0[Keep]", kit::menu_item, nullptr, "1");
        sed.set_colours(0x1B, 0x1A, 0x70);
        sed.set_position(9, 30);
        sed.set_height(5);
        sed.set_width(16);
    }
};

TEST_F(HiddenEntryTest, TypedTextIsMaskedAndCopiedWhenLeft) {
    char a[9] = "", b[1025] = "";
    kit::Sed sed;
    build(sed, a, b);
    script.text("ab~ \x1f").key(kit::kKeyBackspace).text("c"); // 0x1F is refused
    // Running out of keys stops the run with the entry still current, so its cells, its cursor and
    // the untouched buffer can be checked in mid-edit.
    EXPECT_THROW(sed.run(), kit::ScriptExhausted);
    EXPECT_TRUE(cells_are(11, 37, "****    ", 0x70)); // "ab~c": the blank was deleted
    EXPECT_EQ(kit::vscreen().cursor_row(), 11);
    EXPECT_EQ(kit::vscreen().cursor_col(), 41);
    EXPECT_TRUE(kit::vscreen().cursor_visible());
    EXPECT_STREQ(a, ""); // not left yet
    // The window keeps the typed text through the exception. The first Enter leaves the short
    // entry and copies it, the second leaves the empty long one, and the third chooses Keep.
    script.key(kit::kKeyEnter).key(kit::kKeyEnter).key(kit::kKeyEnter);
    EXPECT_EQ(sed.run(), 1);
    EXPECT_STREQ(a, "ab~c");
    EXPECT_FALSE(kit::vscreen().cursor_visible());
}

TEST_F(HiddenEntryTest, EditingKeys) {
    struct Case {
        const char* typed;
        std::vector<int> keys;
        const char* result;
    };
    // Two Lefts in "abcd" put the cursor after b, so Backspace gives "acd". Backspace at the start
    // and Delete at the end do nothing. An X typed into a full field is refused, and does not push
    // the last character out. The entry takes the X from the low byte of the key code.
    const Case cases[] = {
        {"abcd", {kit::kKeyHome, kit::kKeyDelete}, "bcd"},
        {"abcd", {kit::kKeyLeft, kit::kKeyLeft, kit::kKeyBackspace}, "acd"},
        {"abcd", {kit::kKeyHome, kit::kKeyBackspace, kit::kKeyEnd, kit::kKeyDelete}, "abcd"},
        {"abcd", {kit::kKeyHome, kit::kKeyRight, 'X' | 0x2D00}, "aXbcd"},
        {"123456789", {}, "12345678"}, // a full field refuses more
        {"12345678", {kit::kKeyHome, 'X' | 0x2D00}, "12345678"},
        {"", {kit::kKeyBackspace, kit::kKeyDelete}, ""},
    };
    for (const Case& c : cases) {
        char a[9] = "", b[1025] = "";
        kit::Sed sed;
        build(sed, a, b);
        script.text(c.typed);
        for (int k : c.keys)
            script.key(k);
        script.key(kit::kKeyEsc);
        // Leaving by Esc returns 0 but still copies the text, so a caller cannot take an unchanged
        // buffer as the sign of a cancelled entry.
        EXPECT_EQ(sed.run(), 0);
        EXPECT_STREQ(a, c.result) << c.typed;
    }
}

TEST_F(HiddenEntryTest, LongFieldScrollsThroughItsWindow) {
    char a[9] = "", b[1025] = "";
    kit::Sed sed;
    build(sed, a, b);
    script.key(kit::kKeyTab).text("0123456789");
    EXPECT_THROW(sed.run(), kit::ScriptExhausted);
    EXPECT_TRUE(chars_are(12, 37, "******* ")); // the last 7 and the cursor's column
    // The window starts at column 37 and the cursor, after seven masked characters, takes its
    // eighth column, 44.
    EXPECT_EQ(kit::vscreen().cursor_col(), 44);
    std::string thousand(1000, 'x');
    // Ten characters are already there, so 990 of the thousand are taken and the last ten refused.
    // Shift-Tab leaves the long entry, which copies it, and Esc then ends the run from the short
    // one.
    script.text(thousand.c_str()).key(kit::kKeyShiftTab).key(kit::kKeyEsc);
    EXPECT_EQ(sed.run(), 0);
    EXPECT_EQ(std::strlen(b), 1000u);
    EXPECT_EQ(std::string(b, 10), "0123456789");
}

TEST_F(ScreenTest, MessagePopUpIsCentredWithItsButton) {
    kit::set_popup_shadow(-1);
    // F1 and x must be read without closing the message; if either did, keys would be left in the
    // script.
    script.key(kit::kKeyF1).key(kit::key_from_char('x')).key(kit::kKeyEnter);
    kit::message(" Read error!", -1, -1, -1, -1, 0x4F, kit::Border::Plain);
    EXPECT_EQ(script.pending(), 0u);
}

TEST_F(ScreenTest, MessagePopUpCells) {
    kit::set_popup_shadow(-1);
    // Seen while it waits: the script runs out inside it.
    script.record_frames = true;
    EXPECT_THROW(kit::message(" Read error!", -1, -1, -1, -1, 0x4F, kit::Border::Plain),
                 kit::ScriptExhausted);
    // The checks below read this recorded frame, the last but one, in place of the live screen; it
    // still holds the pop-up.
    qtest::use_frame(&script.frames.at(script.frames.size() - 2));
    // 12 columns and 3 rows inside: outer 14 x 5 at row 10, column 33.
    EXPECT_TRUE(cells_are(10, 33, "\332" + std::string(12, '\304') + "\277", 0x4F));
    EXPECT_TRUE(cells_are(11, 33, "\263 Read error!\263", 0x4F));
    EXPECT_TRUE(cells_are(12, 34, std::string(12, ' '), 0x4F));
    // The button is centred too: (12 - 4) / 2 = 4 columns past the inner edge at 34.
    EXPECT_TRUE(cells_are(13, 38, " Ok ", 0x74));
    EXPECT_TRUE(cells_are(14, 33, "\300", 0x4F));
    EXPECT_TRUE(cells_are(11, 47, " ", 0x07)); // no shadow by default
}

TEST_F(ScreenTest, MessagePopUpClosesByClickOutsideAndHasTheDefaultShadow) {
    kit::set_popup_shadow(0x08);
    script.click(0, 0);
    // There is no check on the result: if the click did not close the message, the empty script
    // would throw and fail the test.
    kit::message(" Write error!", -1, -1, -1, -1, 0x4F, kit::Border::Plain);
    kit::set_popup_shadow(0x08);
    script.record_frames = true;
    EXPECT_THROW(kit::message(" Write error!", -1, -1, -1, -1, 0x4F, kit::Border::Plain),
                 kit::ScriptExhausted);
    qtest::use_frame(&script.frames.at(script.frames.size() - 2));
    // This text has 13 characters, so the box covers columns 32 to 46 and column 47 is its shadow,
    // starting one row below the top at 10.
    EXPECT_TRUE(cells_are(11, 47, " ", 0x08));
    kit::set_popup_shadow(-1);
}

TEST_F(ScreenTest, MessageThatDoesNotWaitAndItsBar) {
    // The @ and the %d must come out as typed, neither read as a field mark nor as a format, since
    // a file name may hold both.
    kit::message_nowait("Encrypting /tmp/a@b%d...", -1, -1, -1, -1, 0x1B, kit::Border::Plain, true);
    // 30 columns wide (the bar's minimum), 3 rows: outer 32 x 5 at row 10, column 24.
    EXPECT_TRUE(cells_are(11, 25, "Encrypting /tmp/a@b%d...", 0x1B));
    EXPECT_TRUE(cells_are(13, 25, std::string(25, '\260') + "   0%", 0x1B));
    // Progress runs from 0 to 1000, in tenths of a percent. The bar is the width less five columns
    // for the figure: 30 - 5 = 25.
    kit::message_progress(1000);
    EXPECT_TRUE(cells_are(13, 25, std::string(25, '\333') + " 100%", 0x1B));
    // A null text takes the message off, and the cells beneath come back with their old attribute,
    // 0x07.
    kit::message_nowait(nullptr, -1, -1, -1, -1, 0x1B, kit::Border::Plain);
    EXPECT_TRUE(cells_are(11, 25, std::string(24, ' '), 0x07));
}

// A new text keeps the message's rows and columns: a longer line is cut,
// a shorter one leaves blanks, a line more is dropped; at 1000 the text
// and the bar are drawn whatever came just before.
TEST_F(ScreenTest, MessageThatDoesNotWaitTakesANewTextInItsSize) {
    kit::message_nowait("Encrypting /w/a...\n0/3 files", -1, -1, -1, 40, 0x1B, kit::Border::Plain,
                        true);
    // 40 columns, 4 rows: outer 42 x 6 at row 9, column 19.
    EXPECT_TRUE(cells_are(10, 20, "Encrypting /w/a..." + std::string(22, ' '), 0x1B));
    EXPECT_TRUE(cells_are(11, 20, "0/3 files" + std::string(31, ' '), 0x1B));
    EXPECT_TRUE(cells_are(13, 20, std::string(35, '\260') + "   0%", 0x1B));
    kit::message_update("Encrypting /w/a-name-longer-than-the-window-is-wide...\n1/3 files\nmore",
                        1000);
    // Exactly 40 characters fit, and the border character after them shows that the cut line did
    // not run over the edge.
    EXPECT_TRUE(cells_are(10, 20, "Encrypting /w/a-name-longer-than-the-win\263", 0x1B));
    EXPECT_TRUE(cells_are(11, 20, "1/3 files" + std::string(31, ' '), 0x1B));
    // This row is the blank one between text and bar; a third line would land here.
    EXPECT_TRUE(cells_are(12, 20, std::string(40, ' '), 0x1B)); // the third line dropped
    EXPECT_TRUE(cells_are(13, 20, std::string(35, '\333') + " 100%", 0x1B));
    kit::message_update("Encrypting /w/c...\n3/3 files", 1000);
    EXPECT_TRUE(cells_are(10, 20, "Encrypting /w/c..." + std::string(22, ' '), 0x1B));
    EXPECT_TRUE(cells_are(11, 20, "3/3 files", 0x1B));
    kit::message_nowait(nullptr, -1, -1, -1, -1, 0x1B, kit::Border::Plain);
}

} // namespace
