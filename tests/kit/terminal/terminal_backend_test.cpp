// The terminal backend on a pseudo-terminal: a child process opens the
// display on the pty's slave side and reports what it reads on a pipe; the
// test reads the raw output on the master side and checks the terminal's
// modes after the child has ended, normally or by a signal.
#include "core/signals.h"
#include "kit/terminal/terminal_backend.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "kit/backend.h"
#include "kit/keys.h"
#include "kit/screen.h"
#include "kit/terminal/terminal_display.h"

namespace kit {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1002l\x1b[?1000l";
constexpr char kLeaveAltScreen[] = "\x1b[?1049l";

// What a program gives the display to say in its own name.
constexpr DisplayTexts kTexts = {
    .too_small = "Demo needs a terminal of at least 80 columns and 25 rows.\n"
                 "Resize this window, or press Q to quit.",
    .cannot_show = "demo: this terminal (%s) cannot show full-screen text",
    .no_terminal = "demo: no terminal to show full-screen text on",
};

// Raw bytes made readable: ESC as \e, other control bytes as \xNN.
std::string visible(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == 0x1B)
            out += "\\e";
        else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

// Lines that the child writes on the report pipe.
void report(int fd, const char* fmt, int a = 0, int b = 0, int c = 0, int d = 0) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, fmt, a, b, c, d);
    [[maybe_unused]] ssize_t w = write(fd, line, static_cast<std::size_t>(n));
}

void report_event(int fd, const Event& e) {
    if (e.type == Event::Type::Key)
        report(fd, "K%04X\n", e.key);
    else
        report(fd, "M%d %d %d %d\n", static_cast<int>(e.mouse.action), e.mouse.button, e.mouse.row,
               e.mouse.col);
}

class PtyChild {
  public:
    // Runs body in a child whose controlling terminal is a new pty of the
    // given size; body gets the report pipe and must not return.
    PtyChild(int rows, int cols, const char* term, const char* locale,
             const std::function<void(int)>& body) {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(cols);
        int slave = -1;
        if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return;
        }
        tcgetattr(slave, &before_);
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(master_);
            close(pipe_fds[0]);
            login_tty(slave);
            rlimit no_core{}; // for the children that end by SIGQUIT or SIGABRT
            setrlimit(RLIMIT_CORE, &no_core);
            if (term != nullptr) setenv("TERM", term, 1);
            setenv("LC_ALL", locale, 1);
            unsetenv("ESCDELAY");
            unsetenv("LINES");
            unsetenv("COLUMNS");
            body(pipe_fds[1]);
            _exit(99);
        }
        close(slave);
        close(pipe_fds[1]);
        reports_fd_ = pipe_fds[0];
        fcntl(master_, F_SETFL, O_NONBLOCK);
        fcntl(reports_fd_, F_SETFL, O_NONBLOCK);
    }

    ~PtyChild() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        if (reports_fd_ >= 0) close(reports_fd_);
    }

    void send(const std::string& bytes) {
        [[maybe_unused]] ssize_t n = write(master_, bytes.data(), bytes.size());
    }

    // Reads the terminal output and the reports until the output holds
    // `text` after position `from` (or the reports hold `line`).
    bool wait_output(const std::string& text, std::size_t from = 0) {
        return wait_for([&] { return output_.find(text, from) != std::string::npos; });
    }
    bool wait_report(const std::string& line) {
        return wait_for([&] { return reports_.find(line) != std::string::npos; });
    }

    // Waits for the child to end; its wait status.
    int wait_end() {
        int status = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            pump(20);
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                pump(0);
                return status;
            }
        }
        ADD_FAILURE() << "the child did not end";
        return -1;
    }

    bool resize(int rows, int cols) {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(cols);
        return ioctl(master_, TIOCSWINSZ, &ws) == 0;
    }

    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }
    const std::string& reports() const { return reports_; }
    termios modes_now() const {
        termios t{};
        tcgetattr(master_, &t);
        return t;
    }
    const termios& modes_before() const { return before_; }

  private:
    bool wait_for(const std::function<bool()>& done) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (Clock::now() > deadline) return false;
            pump(20);
        }
        return true;
    }

    void pump(int timeout_ms) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {reports_fd_, POLLIN, 0}};
        if (poll(fds, 2, timeout_ms) <= 0) return;
        char buf[4096];
        ssize_t n;
        while ((n = read(master_, buf, sizeof buf)) > 0)
            output_.append(buf, n);
        while ((n = read(reports_fd_, buf, sizeof buf)) > 0)
            reports_.append(buf, n);
    }

    int master_ = -1;
    int reports_fd_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    termios before_{};
    std::string output_;
    std::string reports_;
};

void expect_modes_restored(const PtyChild& child) {
    const termios now = child.modes_now();
    const termios& before = child.modes_before();
    EXPECT_EQ(now.c_iflag, before.c_iflag);
    EXPECT_EQ(now.c_oflag, before.c_oflag);
    EXPECT_EQ(now.c_lflag, before.c_lflag);
    EXPECT_EQ(now.c_cflag, before.c_cflag);
    EXPECT_EQ(std::memcmp(now.c_cc, before.c_cc, sizeof now.c_cc), 0);
}

// The screen of the tests: a box corner, a word, the cursor at row 3 col 4.
void draw_test_screen() {
    VScreen& s = vscreen();
    s.clear(0x07);
    s.put(0, 0, 0xC9, 0x1E);
    s.text(1, 0, "HELLO", 0x4F);
    s.put(2, 0, 0xFB, 0x70);
    s.set_cursor(3, 4, true);
}

// The child of most tests: shows the screen, says "ready", then reports
// every event until 'x' (ends normally) or 'c' (crashes).
void show_and_report(int out) {
    set_display_texts(kTexts);
    open_display();
    draw_test_screen();
    refresh();
    report(out, "ready\n");
    for (;;) {
        const Event e = backend()->read_event();
        report_event(out, e);
        if (e.type == Event::Type::Key && key_char(e.key) == 'c') std::abort();
        if (e.type == Event::Type::Key && key_char(e.key) == 'x') break;
    }
    close_display();
    _exit(0);
}

TEST(TerminalBackend, ShowsScreenReadsInputAndHandsTerminalBack) {
    PtyChild child(30, 100, "xterm-256color", "C.UTF-8", show_and_report);
    ASSERT_TRUE(child.wait_report("ready\n")) << visible(child.output());
    ASSERT_TRUE(child.wait_output("HELLO")) << visible(child.output());
    const std::string& out = child.output();
    EXPECT_NE(out.find(kMouseOn), std::string::npos) << visible(out);
    EXPECT_NE(out.find("\u2554"), std::string::npos) << "box corner: " << visible(out);
    EXPECT_NE(out.find("\u221A"), std::string::npos) << "check mark: " << visible(out);
    // 0x1E: yellow (index 3 + 8) on blue (4); 0x4F: white (7 + 8) on red (1).
    for (const char* sgr : {"\x1b[93m", "\x1b[44m", "\x1b[97m", "\x1b[41m", "\x1b[30m", "\x1b[47m"})
        EXPECT_NE(out.find(sgr), std::string::npos) << visible(sgr) << " in " << visible(out);
    // Centred: the screen starts at row 3, column 11 of the terminal (1-based).
    EXPECT_NE(out.find("\x1b[3;11H"), std::string::npos) << visible(out);
    // The cursor is left at screen row 3, column 4 and shown.
    EXPECT_NE(out.rfind("\x1b[6;15H"), std::string::npos) << visible(out);

    child.send("\x1b[A");
    ASSERT_TRUE(child.wait_report("K4800\n")) << child.reports();
    child.send("\x1b");
    ASSERT_TRUE(child.wait_report("K011B\n")) << child.reports(); // lone Esc after the delay
    // A press in the margin keeps its place beyond the screen's edge (where
    // no window is); one on its top left corner (terminal row 3, column 11)
    // is at 0,0; a release far outside is moved to the nearest cell.
    child.send("\x1b[<0;5;5M\x1b[<0;11;3M\x1b[<0;300;200m");
    ASSERT_TRUE(child.wait_report("M0 0 2 -6\nM0 0 0 0\nM2 0 24 79\n")) << child.reports();
    child.send("\x1b[1;5D\r");
    ASSERT_TRUE(child.wait_report("K7300\nK1C0D\n")) << child.reports();

    const std::size_t before_end = child.output().size();
    child.send("x");
    const int status = child.wait_end();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string tail = child.output().substr(before_end);
    EXPECT_NE(tail.find(kMouseOff), std::string::npos) << visible(tail);
    EXPECT_NE(tail.find(kLeaveAltScreen), std::string::npos) << visible(tail);
    EXPECT_NE(tail.find("\x1b[?25h"), std::string::npos) << "cursor shown: " << visible(tail);
    expect_modes_restored(child);
}

// The backend takes its escape delay from ESCDELAY as it opens: 100 ms
// where that is unset or no number.
TEST(TerminalBackend, EscapeDelayIsTheEnvironmentsOrAHundredMs) {
    struct Case {
        const char* escdelay; // nullptr: unset
        const char* report;
    };
    for (const Case& c : {Case{nullptr, "delay 100\n"}, Case{"300", "delay 300\n"},
                          Case{"0", "delay 0\n"}, Case{"soon", "delay 100\n"}}) {
        SCOPED_TRACE(c.escdelay != nullptr ? c.escdelay : "unset");
        PtyChild child(25, 80, "xterm-256color", "C.UTF-8", [&](int out) {
            if (c.escdelay != nullptr) setenv("ESCDELAY", c.escdelay, 1);
            set_display_texts(kTexts);
            open_display();
            const auto* terminal = dynamic_cast<TerminalBackend*>(backend());
            report(out, "delay %d\n", terminal != nullptr ? terminal->escape_delay() : -1);
            close_display();
            _exit(0);
        });
        ASSERT_TRUE(child.wait_report(c.report)) << child.reports();
        const int status = child.wait_end();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

TEST(TerminalBackend, SignalsHandTheTerminalBack) {
    struct {
        const char* name;
        int sig;
        const char* send; // bytes that make the child raise it; none: kill()
    } const cases[] = {
        {"SIGTERM", SIGTERM, nullptr}, {"SIGHUP", SIGHUP, nullptr}, {"Ctrl-C", SIGINT, "\x03"},
        {"Ctrl-\\", SIGQUIT, "\x1c"},  {"crash", SIGABRT, "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyChild child(25, 80, "xterm-256color", "C.UTF-8", [](int out) {
            static int report_fd = out;
            core::set_signal_cleanup([] { report(report_fd, "cleanup\n"); });
            show_and_report(out);
        });
        ASSERT_TRUE(child.wait_report("ready\n")) << visible(child.output());
        ASSERT_TRUE(child.wait_output("HELLO"));
        const std::size_t before_end = child.output().size();
        if (c.send != nullptr)
            child.send(c.send);
        else
            kill(child.pid(), c.sig);
        const int status = child.wait_end();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.sig);
        const std::string tail = child.output().substr(before_end);
        EXPECT_NE(tail.find(kMouseOff), std::string::npos) << visible(tail);
        EXPECT_NE(tail.find(kLeaveAltScreen), std::string::npos) << visible(tail);
        EXPECT_NE(tail.find("\x1b[?25h"), std::string::npos) << visible(tail);
        EXPECT_NE(tail.find("\x1b[m"), std::string::npos) << "attributes: " << visible(tail);
        // The cleanup is for termination signals, not for crashes.
        EXPECT_EQ(child.reports().find("cleanup") != std::string::npos, c.sig != SIGABRT)
            << child.reports();
        expect_modes_restored(child);
    }
}

TEST(TerminalBackend, SmallTerminalShowsNoticeUntilResized) {
    PtyChild child(20, 60, "xterm-256color", "C.UTF-8", show_and_report);
    ASSERT_TRUE(child.wait_report("ready\n"));
    ASSERT_TRUE(child.wait_output("Demo needs a terminal of at least 80 columns and 25 rows."))
        << visible(child.output());
    ASSERT_TRUE(child.wait_output("Resize this window, or press Q to quit."));
    EXPECT_EQ(child.output().find("HELLO"), std::string::npos);

    // Growing the terminal shows the screen (the kernel sends SIGWINCH).
    const std::size_t mark = child.output().size();
    ASSERT_TRUE(child.resize(25, 80));
    ASSERT_TRUE(child.wait_output("HELLO", mark)) << visible(child.output().substr(mark));
    child.send("b");
    ASSERT_TRUE(child.wait_report("K3062\n")) << child.reports();

    // Shrinking again brings the notice back. Keys and clicks other than Q
    // do nothing there, and Q ends the run by SIGINT.
    const std::size_t mark2 = child.output().size();
    ASSERT_TRUE(child.resize(25, 79));
    ASSERT_TRUE(child.wait_output("Resize this window", mark2));
    child.send("a\x1b[<0;1;1M\x1b[<0;1;1mQ");
    const int status = child.wait_end();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(child.reports(), "ready\nK3062\n");
    expect_modes_restored(child);
}

TEST(TerminalBackend, ColourModesAndCharacterSets) {
    // The cells of draw_test_screen as each kind of terminal gets them.
    struct {
        const char* term;
        const char* locale;
        std::vector<std::string> expected;
    } const cases[] = {
        // Eight colours: bright foregrounds in bold with the base colour.
        {"screen", "C.UTF-8", {"\x1b[0;1m", "\x1b[33m", "\x1b[44m", "\u2554"}},
        // No colours: mode 7 rendering; not UTF-8: the line-drawing set.
        {"vt100", "C", {"\x1b[0;7m", "\x0el", "HELLO"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        PtyChild child(25, 80, c.term, c.locale, show_and_report);
        ASSERT_TRUE(child.wait_report("ready\n"));
        ASSERT_TRUE(child.wait_output("HELLO"));
        for (const auto& e : c.expected)
            EXPECT_NE(child.output().find(e), std::string::npos)
                << visible(e) << " in " << visible(child.output());
        if (std::string(c.locale) == "C") {
            EXPECT_EQ(child.output().find("\xe2"), std::string::npos) << "no UTF-8 in C locale";
        }
        child.send("x");
        const int status = child.wait_end();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        expect_modes_restored(child);
    }
}

TEST(TerminalBackend, DumbTerminalGetsOneLineAndNothingElse) {
    PtyChild child(25, 80, "dumb", "C.UTF-8", [](int) {
        set_display_texts(kTexts);
        open_display();
        _exit(0);
    });
    const int status = child.wait_end();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(child.output(), "demo: this terminal (TERM=dumb) cannot show full-screen text\r\n");
    expect_modes_restored(child);
}

// Input and output redirected and no controlling terminal to fall back on:
// the program's line, status 2.
TEST(TerminalBackendDeathTest, NoTerminalAtAllGetsOneLine) {
    EXPECT_EXIT(
        {
            if (setsid() < 0) _exit(3); // no controlling terminal from here on
            const int null = ::open("/dev/null", O_RDWR);
            if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(4);
            setenv("TERM", "xterm", 1);
            set_display_texts(kTexts);
            open_display();
            _exit(0);
        },
        testing::ExitedWithCode(2), "^demo: no terminal to show full-screen text on\n$");
}

} // namespace
} // namespace kit
