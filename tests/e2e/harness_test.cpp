// The pty harness itself, against small shell scripts: colours back to PC
// attributes, characters back to code page 437, terminal modes, keys and
// mouse bytes, exit statuses, stderr, environment and resizing.
#include "e2e/harness.h"
#include "support/scratch_dir.h"

#include <gtest/gtest-spi.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using e2e::Key;
using e2e::PtyOptions;
using e2e::PtyTerm;

// A shell running `script`; its arguments are $1, $2...
std::vector<std::string> sh(const std::string& script, std::vector<std::string> args = {}) {
    // After -c and the script the shell takes one argument as $0, so "sh" fills that slot and args
    // start at $1.
    std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// PC colours keep blue in bit 0 and red in bit 2, ANSI colours the other way round. The table
// swaps those bits: PC 1 (blue) becomes 4, PC 3 (cyan) becomes 6, and 0, 2, 5 and 7 stay.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The program's two ways of writing PC colour c: 256-colour terminals get
// the index (bright ones 8-15), 8-colour terminals the base colour with bold.
std::string pc_colour_256(int fg, int bg) {
    // Foreground 9 gives 4 + 8 = 12. The background indexes the table unmasked, so it must be 0-7.
    return "\x1b[0;38;5;" + std::to_string(kPcToAnsi[fg & 7] + (fg & 8)) + ";48;5;" +
           std::to_string(kPcToAnsi[bg]) + "m";
}

std::string pc_colour_8(int fg, int bg) {
    // Foreground 9 on background 1 gives ESC [0;1;34;44m. Without the leading 0, bold from a
    // bright cell would carry over into the next dark one.
    return std::string("\x1b[0") + (fg & 8 ? ";1" : "") + ";3" + std::to_string(kPcToAnsi[fg & 7]) +
           ";4" + std::to_string(kPcToAnsi[bg]) + "m";
}

TEST(PtyHarness, EveryPcAttributeRoundTripsThroughBothColourSchemes) {
    for (auto scheme : {pc_colour_256, pc_colour_8}) {
        // One cell per attribute 0x00-0x7F: rows of 64 cells.
        std::string out;
        for (int a = 0; a < 128; ++a) {
            // The low four bits are the foreground and the next three the background: 0x1E is 14
            // on 1.
            out += scheme(a & 15, a >> 4) + "x";
            // The break after 64 cells puts attribute a at row a / 64, column a % 64, where the
            // check below looks: 100 is at row 1, column 36.
            if (a % 64 == 63) out += "\x1b[0m\r\n";
        }
        PtyTerm t(sh("printf '%s' \"$1\"", {out}));
        ASSERT_EQ(t.wait_exit(), 0) << t.dump();
        for (int a = 0; a < 128; ++a)
            ASSERT_EQ(t.cell_attr(a / 64, a % 64), a) << "attribute " << a << "\n"
                                                      << t.dump_region(0, 0, 1, 63);
    }
}

TEST(PtyHarness, OtherColourSequencesReadAsTheAttributeShown) {
    struct Case {
        const char* seq;
        std::uint8_t attr;
    } const cases[] = {
        {"", 0x07},                            // default colours
        {"\x1b[38;5;12m\x1b[48;5;4m", 0x19},   // light blue on blue
        {"\x1b[31;42m", 0x24},                 // red on green
        {"\x1b[1;33;44m", 0x1E},               // bold brown = yellow, on blue
        {"\x1b[97;46m", 0x3F},                 // aixterm bright white on cyan
        {"\x1b[1;38;5;14m\x1b[48;5;6m", 0x3B}, // bold leaves a bright index as it is
        {"\x1b[7m", 0x70},                     // reverse video of the defaults
        {"\x1b[7;34;47m", 0x17},               // reverse: grey text on blue
        {"\x1b[1;39m", 0x0F},                  // bold default foreground
        {"\x1b[38;2;255;255;85m", 0x0E},       // RGB: the nearest of the sixteen
    };
    for (const auto& c : cases) {
        // The sequence arrives with real ESC bytes through %s, while the closing reset is an
        // escape that printf decodes in its format.
        PtyTerm t(sh("printf '%sX\\033[0m' \"$1\"", {c.seq}));
        ASSERT_EQ(t.wait_exit(), 0);
        // A raw ESC in a failure message would recolour the terminal it is printed on, so each is
        // spelled \e.
        std::string shown = c.seq;
        for (auto at = shown.find('\x1b'); at != std::string::npos; at = shown.find('\x1b'))
            shown.replace(at, 1, "\\e");
        EXPECT_TRUE(e2e::cells_are(t, 0, 0, "X", c.attr)) << "after \"" << shown << "\"";
        // The cell after the X must still have the default colours.
        EXPECT_TRUE(e2e::attrs_are(t, 0, 1, 1, 0x07));
    }
}

TEST(PtyHarness, CodePage437TableIsOneToOne) {
    // Byte 0 is left out because 0 is also the answer for a character outside the code page, as
    // for U+4E00 below. If every other byte comes back as itself, no two of them share a
    // character.
    for (int b = 1; b < 256; ++b)
        EXPECT_EQ(e2e::unicode_to_cp437(e2e::cp437_to_unicode(static_cast<unsigned char>(b))), b)
            << "byte " << b;
    EXPECT_EQ(e2e::cp437_to_unicode(0xFB), U'\u221A');
    EXPECT_EQ(e2e::cp437_to_unicode(0xB1), U'\u2592');
    EXPECT_EQ(e2e::cp437_to_unicode('A'), U'A');
    EXPECT_EQ(e2e::unicode_to_cp437(U'\u4E00'), 0);
}

TEST(PtyHarness, LineCharactersReadBackAsCodePage437) {
    // The first six bytes are in the order of the DEC letters lqkxmj, so the second row can be
    // compared with substr(0, 6).
    const std::string boxes = "\xDA\xC4\xBF\xB3\xC0\xD9\xC9\xCD\xBB\xBA\xC8\xBC"
                              "\xB0\xB1\xB2\xDB\xFB\xFE\xFA";
    // The same corners once more through the DEC line-drawing set.
    PtyTerm t(sh("printf '%s\\r\\n\\033(0lqkxmj\\033(B ok' \"$1\"", {e2e::utf8_from_cp437(boxes)}));
    ASSERT_EQ(t.wait_exit(), 0);
    EXPECT_EQ(t.cp437_at(0, 0, static_cast<int>(boxes.size())), boxes) << t.dump();
    EXPECT_EQ(t.cp437_at(1, 0, 9), boxes.substr(0, 6) + " ok");
    EXPECT_EQ(t.text_at(1, 0, 9), "\u250C\u2500\u2510\u2502\u2514\u2518 ok");
    EXPECT_EQ(t.cell_char(0, 16), U'\u221A');
    // Columns count characters, not UTF-8 bytes: 0xBB is the ninth byte of boxes, so column 8.
    EXPECT_EQ(t.find_text("\u2557"), (std::pair<int, int>{0, 8}));
    EXPECT_EQ(t.find_text("ok"), (std::pair<int, int>{1, 7}));
    EXPECT_TRUE(e2e::cells_are(t, 1, 7, "ok", 0x07));
}

TEST(PtyHarness, RepeatedCharacterStopsAsOnXterm) {
    // ncurses repeats a character with CSI n b on xterm. A repeat that ends
    // before the last column leaves the next character in that column, with
    // autowrap on or off; one that fills the row wraps what follows. The
    // second run splits the sequence between two writes.
    PtyTerm t(sh("printf '\\033[1;75Habc\\033[2bZ\\033[2;75Habc\\033[2b\\033[?7lZ\\033[?7h'; "
                 "printf '\\033[3;75Habc\\033['; sleep 0.1; printf '3bZ'"));
    ASSERT_EQ(t.wait_exit(), 0) << t.dump();
    // "abc" starts at column 75 counted from 1 and two repeats reach column 79, which leaves
    // column 80 for the Z.
    EXPECT_EQ(t.text_at(0, 74, 6), "abcccZ") << t.dump();
    EXPECT_EQ(t.text_at(1, 74, 6), "abcccZ") << t.dump();
    // Three repeats reach column 80, so the Z goes to the start of the next row.
    EXPECT_EQ(t.text_at(2, 74, 6), "abcccc") << t.dump();
    EXPECT_EQ(t.text_at(3, 0, 2), "Z ") << t.dump();
}

TEST(PtyHarness, ModesSetOnTheAlternateScreenAreSeenAndUndone) {
    PtyTerm t(sh("printf 'before\\r\\n\\033[?1049h\\033[?1000h\\033[?1002h\\033[?1006h"
                 "\\033[?25l\\033[5;3HALT'; read x;"
                 "printf '\\033[?1006l\\033[?1002l\\033[?1000l\\033[?25h\\033[?1049l';"
                 "echo farewell"));
    // The program's ESC [5;3H counts from 1, the harness from 0, hence row 4, column 2. The three
    // letters then leave the cursor at column 5.
    ASSERT_TRUE(e2e::shows_at(t, 4, 2, "ALT"));
    EXPECT_TRUE(t.alt_screen());
    EXPECT_FALSE(t.cursor_visible());
    // Mode 1002 was set after 1000 and replaces it: motion is reported while a button is down.
    EXPECT_EQ(t.mouse_mode(), 2);
    EXPECT_FALSE(t.has_text("before"));
    EXPECT_EQ(t.cursor_row(), 4);
    EXPECT_EQ(t.cursor_col(), 5);

    t.key(Key::Enter);
    ASSERT_TRUE(e2e::exits_with(t, 0));
    EXPECT_TRUE(e2e::terminal_restored(t));
    EXPECT_EQ(t.row_text(0).substr(0, 6), "before");
    // Leaving the alternate screen brings back the cursor saved on entry, below "before", so the
    // echo lands on row 1.
    EXPECT_EQ(t.row_text(1).substr(0, 8), "farewell") << t.dump();
    EXPECT_FALSE(t.has_text("ALT"));
}

TEST(PtyHarness, KeysAndMouseSendXtermBytes) {
    struct Case {
        const char* setup; // modes the program sets first
        std::function<void(PtyTerm&)> input;
        const char* bytes; // what the program reads, in hex
    } const cases[] = {
        {"",
         [](PtyTerm& t) {
             t.key(Key::Up);
             t.key(Key::Home);
             t.key(Key::End);
         },
         "1b5b411b5b481b5b46"},
        {"\\033[?1h",
         [](PtyTerm& t) {
             t.key(Key::Up);
             t.key(Key::Left);
             t.key(Key::Home);
         },
         "1b4f411b4f441b4f48"},
        {"",
         [](PtyTerm& t) {
             t.key(Key::Enter);
             t.key(Key::Tab);
             t.key(Key::BackTab);
             t.key(Key::Backspace);
             t.key(Key::Delete);
             t.key(Key::PageUp);
             t.key(Key::PageDown);
             t.key(Key::F1);
             t.key(Key::CtrlLeft);
             t.key(Key::CtrlRight);
             t.key(Key::Esc);
             t.send_alt('x');
             t.send("a");
         },
         "0d091b5b5a7f1b5b337e1b5b357e1b5b367e1b4f501b5b313b35441b5b313b35431b1b7861"},
        {"\\033[?1002h\\033[?1006h",
         [](PtyTerm& t) {
             EXPECT_TRUE(t.click(2, 3));
             EXPECT_TRUE(t.drag(0, 9, 0, 10, 2));
         },
         // ESC [ < 0 ; 4 ; 3 M, then m; button 2 at (0, 9), drag 34 to (0, 10), release.
         "1b5b3c303b343b334d1b5b3c303b343b336d"
         "1b5b3c323b31303b314d1b5b3c33343b31313b314d1b5b3c323b31313b316d"},
    };
    for (const auto& c : cases) {
        qtest::ScratchDir dir{"quillok-pty"};
        // Two hex digits stand for one byte, so head reads exactly half as many bytes as there are
        // digits, 9 in the first case, and then the script ends by itself.
        std::string want = c.bytes;
        // Raw mode hands over each byte at once and leaves Enter as 0d instead of 0a. READY is
        // printed after stty and the setup, so no key is sent before the modes are in force.
        std::string script = std::string("stty raw -echo; printf '") + c.setup +
                             "READY'; head -c " + std::to_string(want.size() / 2) +
                             " | od -An -v -tx1 | tr -d ' \\n' > \"$1\"";
        PtyTerm t(sh(script, {dir.path("in")}));
        ASSERT_TRUE(e2e::shows(t, "READY"));
        c.input(t);
        // The shell waits for its pipeline, so once it has exited the file is complete.
        ASSERT_TRUE(e2e::exits_with(t, 0));
        EXPECT_EQ(read_file(dir.path("in")), want) << "after \"" << c.setup << "\"";
    }
}

TEST(PtyHarness, MouseIsNotSentWhileReportingIsOff) {
    PtyTerm t(sh("printf READY; read x"));
    ASSERT_TRUE(e2e::shows(t, "READY"));
    EXPECT_EQ(t.mouse_mode(), 0);
    bool sent = true;
    // A refused click records a test failure, which the macro catches and requires. As sent starts
    // out true, only the click can have made it false.
    EXPECT_NONFATAL_FAILURE(sent = t.click(0, 0), "mouse reporting");
    EXPECT_FALSE(sent);
}

TEST(PtyHarness, ExitStatusesAndSignalDeaths) {
    {
        PtyTerm t(sh("echo bye; exit 3"));
        EXPECT_EQ(t.wait_exit(), 3);
        // Output written just before the exit must still reach the screen.
        EXPECT_TRUE(t.has_text("bye"));
        EXPECT_FALSE(t.running());
    }
    {
        PtyTerm t(sh("kill -USR1 $$"));
        // A death by signal reads as 128 plus the signal number, the shell's own convention.
        EXPECT_EQ(t.wait_exit(), 128 + SIGUSR1);
    }
    {
        // With exec, sleep takes over the shell's process, so the signal hits the program itself
        // and leaves no child behind.
        PtyTerm t(sh("echo up; exec sleep 60"));
        ASSERT_TRUE(e2e::shows(t, "up"));
        EXPECT_TRUE(t.running());
        t.kill(SIGTERM);
        EXPECT_EQ(t.wait_exit(), 128 + SIGTERM);
    }
    {
        PtyTerm t(sh("exec sleep 60"));
        pid_t pid = t.pid();
        EXPECT_EQ(t.wait_exit(100), -1);
        // Signal 0 only asks whether the pid exists. An unreaped zombie still counts as existing,
        // so a failure here shows that it was reaped too.
        EXPECT_NE(::kill(pid, 0), 0) << "killed and reaped on timeout";
    }
    // A program or directory that cannot be used makes the constructor throw, instead of showing
    // up as an exit status.
    EXPECT_THROW(PtyTerm({"/nonexistent/quillok"}), std::runtime_error);
    PtyOptions bad_dir;
    bad_dir.cwd = "/nonexistent";
    EXPECT_THROW(PtyTerm(sh("true"), bad_dir), std::runtime_error);
}

TEST(PtyHarness, DestructorEndsARunningProgram) {
    pid_t pid;
    {
        PtyTerm t(sh("echo up; exec sleep 60"));
        ASSERT_TRUE(e2e::shows(t, "up"));
        pid = t.pid();
    }
    // The block's end ran the destructor while sleep had most of its minute left.
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(PtyHarness, StderrEnvironmentAndWorkingDirectory) {
    qtest::ScratchDir dir{"quillok-pty"};
    // Set in the test's own environment, so that there is something for unset_env to keep from the
    // program.
    setenv("QUILLOK_E2E_DROP", "1", 1);
    PtyOptions o;
    o.cwd = dir.dir();
    o.stderr_path = dir.path("err");
    o.set_env("QUILLOK_E2E_SET", "yes").unset_env("QUILLOK_E2E_DROP");
    // ${NAME-word} gives the word only when the variable is unset, so "gone" means absent, not
    // just empty.
    PtyTerm t(sh("echo \"out $TERM $LC_ALL $ESCDELAY ${QUILLOK_E2E_SET-no} "
                 "${QUILLOK_E2E_DROP-gone}\";"
                 "pwd; echo oops >&2"),
              o);
    ASSERT_TRUE(e2e::exits_with(t, 0));
    unsetenv("QUILLOK_E2E_DROP");
    EXPECT_TRUE(t.has_text("out xterm-256color C.UTF-8 25 yes gone")) << t.dump();
    EXPECT_TRUE(t.has_text(dir.dir())) << t.dump();
    EXPECT_FALSE(t.has_text("oops"));
    EXPECT_EQ(t.stderr_text(), "oops\n");
}

// Settled is the screen asked for with the program asleep: a program that
// still runs with that screen is not settled, however long it is given.
TEST(PtyHarness, SettledIsTheScreenWithTheProgramAsleep) {
    {
        PtyTerm t(sh("echo ready; read x; echo after"));
        ASSERT_TRUE(e2e::settles_on(t, "ready"));
        EXPECT_EQ(t.state(), 'S');
        t.send("\r");
        ASSERT_TRUE(e2e::exits_with(t, 0));
        EXPECT_TRUE(t.has_text("after"));
        EXPECT_EQ(t.state(), 0) << "gone once reaped";
        // The condition holds at once, so only the program's end can make this false.
        EXPECT_FALSE(t.wait_settled([] { return true; }, 100)) << "no settling once it ended";
    }
    {
        PtyTerm t(sh("echo busy; while :; do :; done"));
        ASSERT_TRUE(e2e::shows(t, "busy"));
        // The text is already there, so what fails is the sleep: the empty loop never blocks.
        EXPECT_FALSE(t.wait_settled([&] { return t.has_text("busy"); }, 300));
        EXPECT_EQ(t.state(), 'R');
    }
}

TEST(PtyHarness, ResizeReachesTheProgramAndTheScreen) {
    // A shell runs a trap only after its foreground command returns, so the short sleeps let the
    // size be reported soon after the resize. The trap is set before "ready" is printed, so the
    // resize cannot come too early.
    PtyTerm t(sh("trap 'echo \"size $(stty size)\"' WINCH; stty size; echo ready;"
                 "while :; do sleep 0.05; done"));
    ASSERT_TRUE(e2e::shows(t, "ready"));
    EXPECT_TRUE(t.has_text("25 80"));
    t.resize(30, 100);
    EXPECT_EQ(t.rows(), 30);
    EXPECT_EQ(t.cols(), 100);
    ASSERT_TRUE(e2e::shows(t, "size 30 100"));
    // The last new row exists and is as wide as the new screen.
    EXPECT_EQ(t.row_text(29).size(), 100u);
}

TEST(PtyHarness, DumpShowsTextAndAttributeGrids) {
    PtyTerm t(sh("printf '\\033[38;5;12m\\033[48;5;4mAB\\033[0mc'"));
    ASSERT_EQ(t.wait_exit(), 0);
    std::string d = t.dump_region(0, 0, 0, 3);
    EXPECT_NE(d.find("  0 |ABc |"), std::string::npos) << d;
    // Each cell takes two hex digits: A and B are light blue on blue, 19, while c and the
    // unwritten fourth cell are 07.
    EXPECT_NE(d.find("  0 |19190707|"), std::string::npos) << d;
    EXPECT_NE(d.find("exited with status 0"), std::string::npos) << d;
}

} // namespace
