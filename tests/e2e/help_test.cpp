// F1 in the real program: the help window over the main menu bar, a long
// help screen at full height that scrolls, the "Enter Password" dialog
// keeping what was typed, and windows without help where nothing opens.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/program.h"

namespace {

using e2e::Key;
using e2e::PtyTerm;
using qtest::in_dir;
using qtest::leave;

// Where the help window stands, found from its "Press Escape".
struct Frame {
    int top = -1, left = -1, bottom = -1, right = -1;
    int height() const { return bottom - top - 1; }
    int width() const { return right - left - 1; }
};

::testing::AssertionResult help_window(PtyTerm& t, Frame& f) {
    f = Frame{};
    if (!e2e::settles_on(t, "Press Escape"))
        return ::testing::AssertionFailure() << "no help window\n" << t.dump();
    const auto at = t.find_text("\u2514Press Escape"); // its bottom left corner
    if (!at) return ::testing::AssertionFailure() << "no bottom edge\n" << t.dump();
    f.bottom = at->first;
    f.left = at->second;
    for (int r = f.bottom - 1; r >= 0 && f.top < 0; --r)
        if (t.cell_char(r, f.left) == U'\u250C') f.top = r;
    for (int c = f.left + 1; c < t.cols() && f.right < 0; ++c)
        if (t.cell_char(f.bottom, c) == U'\u2518') f.right = c;
    if (f.top < 0 || f.right < 0)
        return ::testing::AssertionFailure() << "no whole frame\n" << t.dump();
    return ::testing::AssertionSuccess();
}

// The window's text rows hold `lines` from the first, each in 0x1B and
// padded with blanks to the window's width.
::testing::AssertionResult shows_lines(const PtyTerm& t, const Frame& f,
                                       const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string row = lines[i];
        row.resize(static_cast<std::size_t>(f.width()), ' ');
        auto r = e2e::cells_are(t, f.top + 1 + static_cast<int>(i), f.left + 1, row, 0x1B);
        if (!r) return r;
    }
    return ::testing::AssertionSuccess();
}

TEST(Help, F1OnTheBarOpensTheItemsScreenAndEscReturnsToIt) {
    qtest::ProgramDir d;
    PtyTerm t({d.exe}, in_dir(d));
    ASSERT_TRUE(e2e::settles_at(t, 2, 3, "Encrypt"));
    t.key(Key::Right, 2);
    ASSERT_TRUE(e2e::settles_at(t, 24, 1, "Configure program")); // Setup current
    const std::string bar = t.screen_text();

    t.key(Key::F1);
    Frame f;
    ASSERT_TRUE(help_window(t, f));
    // Centred and sized to its text, in 0x1B, the title in the top edge.
    EXPECT_EQ(f.width(), 70);
    EXPECT_EQ(f.height(), 19);
    EXPECT_EQ(f.left, (80 - f.width() - 2) / 2);
    EXPECT_EQ(f.top, (25 - f.height() - 2) / 2);
    EXPECT_TRUE(e2e::cells_are(t, f.top, f.left, "\u250C\u2500", 0x1B));
    EXPECT_TRUE(e2e::cells_are(t, f.top, f.left + (f.width() - 5) / 2, "\u2500Setup\u2500", 0x1B));
    EXPECT_TRUE(e2e::cells_are(t, f.bottom, f.left, "\u2514Press Escape\u2500", 0x1B));
    EXPECT_TRUE(e2e::cells_are(t, f.top + 1, f.right, "\u25B2", 0x1B));
    EXPECT_TRUE(e2e::cells_are(t, f.top + 2, f.right, "\u2588", 0x1B));
    EXPECT_TRUE(e2e::cells_are(t, f.bottom - 1, f.right, "\u25BC", 0x1B));
    EXPECT_TRUE(
        shows_lines(t, f,
                    {"Setup opens the \"Configure Program\" dialog, where you choose:", "",
                     "  - the DES mode: CBC (Cipher Block Chaining) or ECB (Electronic Code"}));
    EXPECT_FALSE(t.cursor_visible());

    // The text fits: scrolling keys change nothing, and neither do F1
    // (the help window has no help of its own), Backspace or a letter.
    const std::string window = t.screen_text();
    t.key(Key::Down);
    t.key(Key::PageDown);
    t.key(Key::End);
    t.key(Key::F1);
    t.key(Key::Backspace);
    t.send("x");
    ASSERT_TRUE(e2e::synced(t));
    EXPECT_EQ(t.screen_text(), window);
    EXPECT_EQ(t.bells(), 0);

    // Esc: the bar as it was, Setup still current.
    t.send_esc();
    ASSERT_TRUE(e2e::settles_without(t, "Press Escape"));
    EXPECT_EQ(t.screen_text(), bar);
    EXPECT_TRUE(e2e::cells_are(t, 2, 26, "etup", 0x70));

    // F1 on the next item opens its own screen; a click outside closes it.
    t.key(Key::Right);
    t.key(Key::F1);
    ASSERT_TRUE(help_window(t, f));
    EXPECT_TRUE(e2e::cells_are(t, f.top, f.left + (f.width() - 4) / 2, "\u2500Help\u2500", 0x1B));
    EXPECT_TRUE(t.click(0, 0));
    ASSERT_TRUE(e2e::settles_without(t, "Press Escape"));
    EXPECT_TRUE(e2e::settles(
        t, [&] { return t.text_at(24, 1, 24) == "Get help and information"; }, "Help current"));
    EXPECT_TRUE(t.running());

    leave(t);
}

TEST(Help, LongScreenOpensAtFullHeightAndScrolls) {
    qtest::ProgramDir d;
    {
        // Setup's screen is 40 lines long.
        std::ofstream out(d.path("quillok.hlp"), std::ios::binary | std::ios::trunc);
        out << "%%\n1,0:1\n1,3:2\n%%\n.1\nBar\nThe bar.\n.2\nLong\n";
        for (int i = 1; i <= 40; ++i)
            out << "Line " << (i < 10 ? "0" : "") << i << " of forty\n";
    }
    PtyTerm t({d.exe}, in_dir(d));
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    t.key(Key::Right, 2);
    t.key(Key::F1);
    Frame f;
    ASSERT_TRUE(help_window(t, f));
    EXPECT_EQ(f.top, 0);
    EXPECT_EQ(f.bottom, 24);
    EXPECT_EQ(f.width(), 16);
    EXPECT_TRUE(e2e::cells_are(t, 0, f.left + 7, "Long", 0x1B));

    struct Step {
        Key key;
        int first; // the line in the top text row afterwards
    };
    const Step steps[] = {
        {Key::Down, 2}, {Key::PageDown, 18}, {Key::Up, 17},
        {Key::Home, 1}, {Key::End, 18},      {Key::PageUp, 1},
    };
    for (const Step& s : steps) {
        t.key(s.key);
        const std::string want =
            std::string("Line ") + (s.first < 10 ? "0" : "") + std::to_string(s.first);
        EXPECT_TRUE(e2e::shows_at(t, 1, f.left + 1, want))
            << "after key " << static_cast<int>(s.key);
    }
    // The bar's down arrow scrolls a line, its track below the thumb a page.
    EXPECT_TRUE(t.click(23, f.right));
    EXPECT_TRUE(e2e::shows_at(t, 1, f.left + 1, "Line 02"));
    EXPECT_TRUE(t.click(22, f.right));
    EXPECT_TRUE(e2e::shows_at(t, 1, f.left + 1, "Line 18"));
    EXPECT_TRUE(e2e::shows_at(t, 23, f.left + 1, "Line 40"));

    t.send_esc();
    ASSERT_TRUE(e2e::gone(t, "Press Escape"));
    t.send_esc();
    ASSERT_TRUE(e2e::shows(t, "Are you sure?"));
    t.send("y");
    t.key(Key::Enter);
    EXPECT_TRUE(e2e::exits_with(t, 0));
}

// The scroll bar's thumb and track in two different characters on every
// terminal, the C locale too, where the terminal may lack the block or the
// shades that the screen's code page has: the thumb stands at the top of
// the track, the rest of the track below it.
TEST(Help, ScrollThumbAndTrackDifferInEveryLocale) {
    struct Case {
        const char* term;
        const char* locale;
    };
    const Case cases[] = {{"xterm", "C"}, {"vt100", "C"}, {"xterm-256color", "C.UTF-8"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.term) + " " + c.locale);
        qtest::ProgramDir d;
        {
            std::ofstream out(d.path("quillok.hlp"), std::ios::binary | std::ios::trunc);
            out << "%%\n1,0:1\n1,3:2\n%%\n.1\nBar\nThe bar.\n.2\nLong\n";
            for (int i = 1; i <= 40; ++i)
                out << "Line " << (i < 10 ? "0" : "") << i << " of forty\n";
        }
        e2e::PtyOptions o = in_dir(d);
        o.term = c.term;
        o.locale = c.locale;
        PtyTerm t({d.exe}, o);
        ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
        t.key(Key::Right, 2);
        t.key(Key::F1);
        Frame f;
        ASSERT_TRUE(help_window(t, f));
        const char32_t thumb = t.cell_char(f.top + 2, f.right);
        const char32_t track = t.cell_char(f.bottom - 2, f.right);
        EXPECT_NE(thumb, track) << t.dump();
        EXPECT_NE(thumb, U' ') << t.dump();
        EXPECT_NE(track, U' ') << t.dump();
        // Scrolled to the end, the two change places.
        t.key(Key::End);
        EXPECT_TRUE(e2e::settles(
            t, [&] { return t.cell_char(f.bottom - 2, f.right) == thumb; },
            "the thumb at the end"));
        EXPECT_EQ(t.cell_char(f.top + 2, f.right), track) << t.dump();
        t.send_esc();
        ASSERT_TRUE(e2e::gone(t, "Press Escape"));
        leave(t);
    }
}

TEST(Help, EnterPasswordKeepsTheTypedCharacters) {
    qtest::ProgramDir d;
    { std::ofstream(d.path("plain.txt")) << "some text\n"; }
    PtyTerm t({d.exe}, in_dir(d));
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::shows(t, "Select file"));
    t.key(Key::End);
    t.key(Key::Backspace, 3); // the pattern "*.*" goes
    t.send("plain.txt");
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::settles_on(t, "Enter Password"));
    t.send("abc");
    ASSERT_TRUE(e2e::settles_at(t, 11, 36, "[***     ]"));
    const std::string dialog = t.screen_text();
    const int cursor_row = t.cursor_row(), cursor_col = t.cursor_col();

    t.key(Key::F1);
    Frame f;
    ASSERT_TRUE(help_window(t, f));
    EXPECT_TRUE(e2e::cells_are(t, f.top, f.left + 1 + (f.width() - 11) / 2, "Pass phrase", 0x1B));
    t.key(Key::Down);
    t.send_esc();
    ASSERT_TRUE(e2e::settles_without(t, "Press Escape"));
    EXPECT_EQ(t.screen_text(), dialog);
    EXPECT_EQ(t.cursor_row(), cursor_row);
    EXPECT_EQ(t.cursor_col(), cursor_col);
    EXPECT_TRUE(t.cursor_visible());

    // Typing goes on in the same field: "abc" and "de" make one pass
    // phrase, which the second entry must match for the confirmation.
    t.send("de");
    ASSERT_TRUE(e2e::shows_at(t, 11, 36, "[*****   ]"));
    t.key(Key::Enter);
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::shows(t, "Verify Password"));
    t.send("abcde");
    t.key(Key::Enter);
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::shows(t, "Are you sure?"));
    t.key(Key::Enter); // No: the file stays as it was
    ASSERT_TRUE(e2e::gone(t, "Are you sure?"));
    EXPECT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    std::ifstream in(d.path("plain.txt"));
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "some text");
}

// F1 where a window carries no help chapter: the screen stays as it was,
// with no message and no sound.
::testing::AssertionResult f1_does_nothing(PtyTerm& t) {
    if (auto r = e2e::synced(t); !r) return r;
    const std::string before = t.screen_text();
    const int bells = t.bells();
    t.key(Key::F1);
    if (auto r = e2e::synced(t); !r) return r;
    if (t.screen_text() != before || t.bells() != bells)
        return ::testing::AssertionFailure() << "F1 changed the screen\n" << t.dump();
    return ::testing::AssertionSuccess();
}

TEST(Help, NothingOpensInTheHelpMenuOrTheAboutScreen) {
    qtest::ProgramDir d;
    PtyTerm t({d.exe}, in_dir(d));
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    t.key(Key::Left); // from Encrypt round to Help
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::shows(t, "About this program"));
    EXPECT_TRUE(f1_does_nothing(t));
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::shows(t, "Electronic Code Book"));
    EXPECT_TRUE(f1_does_nothing(t));
    t.send_esc();
    ASSERT_TRUE(e2e::gone(t, "Electronic Code Book"));
    t.send_esc();
    ASSERT_TRUE(e2e::gone(t, "About this program"));

    t.send_esc();
    ASSERT_TRUE(e2e::shows(t, "Are you sure?"));
    t.send("y");
    t.key(Key::Enter);
    EXPECT_TRUE(e2e::exits_with(t, 0));
}

TEST(Help, NothingOpensInTheFileSelector) {
    qtest::ProgramDir d;
    PtyTerm t({d.exe}, in_dir(d));
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::shows(t, "Select file"));
    EXPECT_TRUE(f1_does_nothing(t));
    t.send_esc();
    ASSERT_TRUE(e2e::gone(t, "Select file"));

    t.send_esc();
    ASSERT_TRUE(e2e::shows(t, "Are you sure?"));
    t.send("y");
    t.key(Key::Enter);
    EXPECT_TRUE(e2e::exits_with(t, 0));
}

} // namespace
