// The real program and the conventions of terminals: it works on 80x24,
// Alt with a key does nothing while Esc and a key typed apart are two
// keys, vt100's padding never shows, Q and Ctrl-C
// on the notice of a small terminal end the run as a normal end does,
// clicks in the margin count as outside the window, the wheel scrolls the
// help window, and Ctrl-L draws the screen again.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/program.h"

namespace {

namespace fs = std::filesystem;
using e2e::Key;
using e2e::PtyTerm;
using qtest::read_file;
using qtest::write_file;

constexpr char kFarewell[] = "Thank you for using Quillok!";

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

// Help, Get help: the main menu's general help, longer than the screen.
void open_general_help(PtyTerm& t) {
    t.send("h");
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::shows(t, "About this program"));
    t.key(Key::Down);
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::shows(t, "Press Escape"));
}

TEST(EverydayTerminal, EightyByTwentyFourEncryptsAndSetsUp) {
    qtest::ProgramDir d;
    write_file(d.path("data.txt"), "nine byte");
    e2e::PtyOptions o = qtest::in_dir(d);
    o.rows = 24;
    PtyTerm t({d.exe}, o);
    // The bar, its window one row shorter: the bottom edge and the prompt
    // line on row 23.
    ASSERT_TRUE(e2e::settles_at(t, 2, 3, "Encrypt"));
    ASSERT_TRUE(e2e::settles_at(t, 23, 1, "Encrypt file"));
    EXPECT_TRUE(e2e::cells_are(t, 23, 0, "└Encrypt file─", 0x1F));
    EXPECT_TRUE(e2e::cells_are(t, 23, 79, "┘", 0x1F));
    EXPECT_TRUE(e2e::cells_are(t, 0, 36, "Quillok", 0x1F));

    // A whole encryption: the selector, both dialogs and the question stand
    // where they stand on 25 rows.
    t.send("e");
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::shows_at(t, 4, 33, " Select file "));
    EXPECT_TRUE(e2e::shows_at(t, 20, 17, "└"));
    t.send("data.txt");
    t.key(Key::Enter);
    for (const char* title : {"Enter Password", "Verify Password"}) {
        ASSERT_TRUE(e2e::shows(t, title));
        EXPECT_TRUE(e2e::shows_at(t, 9, 30, "┌"));
        t.send("pw");
        t.key(Key::Enter);
        t.key(Key::Enter);
        ASSERT_TRUE(e2e::gone(t, title));
    }
    ASSERT_TRUE(e2e::shows_at(t, 11, 33, "Are you sure?"));
    const qtest::FileStamp before = qtest::stamp(d.path("data.txt"));
    t.send("y");
    t.key(Key::Enter);
    ASSERT_TRUE(qtest::run_over(t, d.path("data.txt"), before, d.dir));
    ASSERT_EQ(read_file(d.path("data.txt")).size(), 16u);

    // Setup: ECB kept.
    t.send("s");
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::shows_at(t, 6, 31, "Configure Program"));
    t.key(Key::Down);
    t.send(" ");
    t.send("k");
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::gone(t, "Configure Program"));
    EXPECT_EQ(read_file(d.path("quillok.cfg")), std::string("\1\0\0\0\0\0\0\0\0\0", 10));
    ASSERT_TRUE(e2e::shows_at(t, 23, 1, "Configure program"));

    // The general help, longer than the screen: it and its shadow fit the
    // 24 rows, its bottom edge on row 22.
    open_general_help(t);
    const auto bottom = t.find_text("└Press Escape");
    ASSERT_TRUE(bottom.has_value()) << t.dump();
    EXPECT_EQ(bottom->first, 22) << t.dump();
    t.send_esc();
    ASSERT_TRUE(e2e::gone(t, "Press Escape"));
    t.send_esc();
    ASSERT_TRUE(e2e::gone(t, "About this program"));

    // Grown to 25 rows the window has its full height again; shrunk back,
    // it is one row shorter again.
    t.resize(25, 80);
    ASSERT_TRUE(e2e::settles_at(t, 24, 0, "└Get help and information"));
    EXPECT_TRUE(e2e::cells_are(t, 23, 0, "│", 0x1F));
    t.resize(24, 80);
    ASSERT_TRUE(e2e::shows_at(t, 23, 0, "└Get help and information"));
    qtest::leave(t);
}

// Alt with a key arrives as Esc and the key at once: it is one key, of no
// use here, and leaves nothing.
TEST(EverydayTerminal, AltWithAKeyDoesNothing) {
    qtest::ProgramDir d;
    PtyTerm t({d.exe}, qtest::in_dir(d));
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    // Alt-D on the bar: no question, the highlight stays.
    t.send_alt('d');
    ASSERT_TRUE(e2e::synced(t));
    EXPECT_FALSE(t.has_text("Are you sure?")) << t.dump();
    EXPECT_TRUE(e2e::shows_at(t, 24, 1, "Encrypt file"));
    // Alt-K in Setup: the dialog stays, and the choice made in it too.
    t.send("s");
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::shows(t, "Configure Program"));
    t.key(Key::Down);
    t.send(" ");
    ASSERT_TRUE(e2e::shows_at(t, 9, 24, "[√]"));
    t.send_alt('k');
    t.send_alt('a');
    ASSERT_TRUE(e2e::synced(t));
    EXPECT_TRUE(t.has_text("Configure Program")) << t.dump();
    EXPECT_TRUE(e2e::shows_at(t, 9, 24, "[√]"));
    t.send("k");
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::gone(t, "Configure Program"));
    EXPECT_EQ(read_file(d.path("quillok.cfg")).substr(0, 2), std::string("\1\0", 2));
    qtest::leave(t);
}

// An Esc and the key right after it are two keys whatever the escape delay
// of the program: the harness sends the key once the program has taken
// the Esc alone. Esc, Y and Enter in a row leave the program; were Esc and
// Y one Alt-Y, Enter would open the bar's first menu instead.
TEST(EverydayTerminal, AnEscAndTheKeyAfterItAreTwoKeysWhateverTheDelay) {
    for (const char* delay : {"25", "1000"}) {
        SCOPED_TRACE(std::string("ESCDELAY=") + delay);
        qtest::ProgramDir d;
        e2e::PtyOptions o = qtest::in_dir(d);
        o.escdelay = delay;
        PtyTerm t({d.exe}, o);
        ASSERT_TRUE(e2e::settles_at(t, 2, 3, "Encrypt"));
        t.send_esc();
        t.send("y");
        t.key(Key::Enter);
        EXPECT_TRUE(e2e::exits_with(t, 0));
        EXPECT_TRUE(e2e::terminal_restored(t));
    }
}

// vt100's terminfo strings carry padding ("$<2>"): it is a delay, never
// text, on every way out.
TEST(EverydayTerminal, Vt100ShowsNoPaddingOnAnyExit) {
    for (const char* how : {"normal end", "SIGTERM", "SIGHUP"}) {
        SCOPED_TRACE(how);
        qtest::ProgramDir d;
        e2e::PtyOptions o = qtest::in_dir(d);
        o.term = "vt100";
        PtyTerm t({d.exe}, o);
        ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
        if (std::string(how) == "normal end") {
            qtest::leave(t);
            EXPECT_TRUE(t.has_text(kFarewell)) << t.dump();
        } else {
            t.kill(std::string(how) == "SIGTERM" ? SIGTERM : SIGHUP);
            t.wait_exit();
            EXPECT_TRUE(e2e::terminal_restored(t));
        }
        EXPECT_EQ(t.output().find("$<"), std::string::npos) << t.output();
    }
}

// The notice of a terminal too small: Q, q and Ctrl-C end the run as a
// normal end does, with the farewell line and status 0; where an error is
// pending, with its status.
TEST(EverydayTerminal, QuitFromTheNoticeEndsAsANormalEnd) {
    struct Case {
        const char* what;
        const char* keys;
        bool help_missing;
        int status;
    };
    const Case cases[] = {
        {"Q", "Q", false, 0},
        {"q", "q", false, 0},
        {"Ctrl-C", "\x03", false, 0},
        {"Q with the help file missing", "Q", true, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qtest::ProgramDir d;
        if (c.help_missing) fs::remove(d.path("quillok.hlp"));
        e2e::PtyOptions o = qtest::in_dir(d);
        o.rows = 23;
        o.stderr_path = d.path("stderr.txt");
        PtyTerm t({d.exe}, o);
        ASSERT_TRUE(
            e2e::settles_on(t, "Quillok needs a terminal of at least 80 columns and 24 rows."));
        t.send("x"); // other keys do nothing there
        t.send(c.keys);
        EXPECT_TRUE(e2e::exits_with(t, c.status));
        EXPECT_TRUE(e2e::terminal_restored(t));
        EXPECT_EQ(count(t.output(), kFarewell), 1u) << t.output();
        const std::string err = t.stderr_text();
        EXPECT_EQ(err.find("quillok.hlp") != std::string::npos, c.help_missing) << err;
    }
}

// On a terminal larger than the screen, a click in the margin around it is
// a click outside the window on top.
TEST(EverydayTerminal, AClickInTheMarginIsOutsideTheWindow) {
    qtest::ProgramDir d;
    e2e::PtyOptions o = qtest::in_dir(d);
    o.rows = 30;
    o.cols = 100; // the screen at rows 2 to 26, columns 10 to 89
    PtyTerm t({d.exe}, o);
    ASSERT_TRUE(e2e::shows_at(t, 4, 13, "Encrypt"));
    struct Case {
        const char* open; // keys that open the window
        const char* shows;
        int row, col; // the click
    };
    const Case cases[] = {
        {"s\r", "Configure Program", 29, 99},
        {"h\r", "About this program", 0, 0},
        {"\x1bOP", "Press Escape", 15, 95}, // F1: help on the bar's item
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        t.send(c.open);
        ASSERT_TRUE(e2e::settles_on(t, c.shows));
        EXPECT_TRUE(t.click(c.row, c.col));
        EXPECT_TRUE(e2e::gone(t, c.shows));
    }
    // On the bar, a click in the margin asks whether to leave.
    EXPECT_TRUE(t.click(1, 5));
    ASSERT_TRUE(e2e::shows(t, "Are you sure?"));
    t.send("y");
    t.key(Key::Enter);
    EXPECT_TRUE(e2e::exits_with(t, 0));
}

// The wheel scrolls the help window three lines a notch; Ctrl-L draws the
// whole screen again, as after another program wrote over it.
TEST(EverydayTerminal, WheelScrollsTheHelpAndCtrlLDrawsAgain) {
    qtest::ProgramDir d;
    PtyTerm t({d.exe}, qtest::in_dir(d));
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    open_general_help(t);
    ASSERT_TRUE(e2e::settles_on(t, "Press Escape"));
    const auto top = t.find_text("┌");
    ASSERT_TRUE(top.has_value());
    const int first = top->first + 1, col = top->second + 1;
    const std::string line0 = t.text_at(first, col, 40);
    const std::string line3 = t.text_at(first + 3, col, 40);
    t.send("\x1b[<65;40;12M");
    ASSERT_TRUE(e2e::shows_at(t, first, col, line3));
    t.send("\x1b[<64;40;12M");
    ASSERT_TRUE(e2e::shows_at(t, first, col, line0));

    const std::size_t mark = t.output().size();
    t.send("\x0c");
    ASSERT_TRUE(e2e::becomes(
        t, [&] { return t.output().find("Quillok", mark) != std::string::npos; },
        "the whole screen sent again"));
    t.send_esc();
    ASSERT_TRUE(e2e::gone(t, "Press Escape"));
    t.send_esc();
    qtest::leave(t);
}

} // namespace
