// Runs a real executable in a pseudo-terminal and reads its screen through
// libvterm: characters (as Unicode and as code page 437 bytes), PC text
// attributes rebuilt from the terminal colours, and the terminal's modes;
// the one header the end-to-end tests include. The process, the terminal
// and the keys are parts of their own (pty_process.h, emulator.h,
// key_encoding.h). Test-only; it knows no screen of the program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/cp437.h"
#include "e2e/emulator.h"
#include "e2e/key_encoding.h"
#include "e2e/pty_process.h"

namespace e2e {

// Every wait takes a timeout; this is the one used when a test gives none.
inline constexpr int kDefaultTimeoutMs = 5000;

// One program in one pseudo-terminal. Rows and columns are 0-based cells.
//
//   e2e::PtyTerm t({exe}, e2e::PtyOptions{}.set_env("TMP", dir));
//   ASSERT_TRUE(e2e::shows(t, "Some label"));
//   t.key(e2e::Key::Right);
//   ASSERT_TRUE(e2e::settles_at(t, 0, 2, "Some label")); // drawn, waiting for a key
//   EXPECT_TRUE(e2e::cells_are(t, 0, 2, "Some label", 0x70));
//   t.send_esc();
//   ...
//   ASSERT_TRUE(e2e::exits_with(t, 0));
//   EXPECT_TRUE(e2e::terminal_restored(t));
//
// Nothing blocks without a timeout: the waits read the program's output
// while they wait and give up at their deadline, or early once the program
// has exited and all its output is read. Each waits for a state that only
// the end of the awaited step leaves (a screen, the program asleep, its
// end), never for a quiet moment: on a loaded machine a program may be
// quiet for long in the middle of a step. Not copyable or movable (libvterm
// holds a pointer to its terminal); hold it in a std::optional or unique_ptr
// if needed.
class PtyTerm {
  public:
    // Starts argv (argv[0] looked up in PATH) in a new session whose
    // controlling terminal is the pty. Throws std::runtime_error when the
    // program cannot be started.
    // Destroyed, it kills (SIGKILL, whole process group) and reaps a program
    // still running.
    explicit PtyTerm(std::vector<std::string> argv, PtyOptions options = {});
    PtyTerm(const PtyTerm&) = delete;
    PtyTerm& operator=(const PtyTerm&) = delete;

    // --- the process
    pid_t pid() const { return process_.pid(); }
    bool running() { return !process_.try_reap(); } // false once exited (and reaped)
    void kill(int sig) { process_.signal(sig); }
    // Reads output until end of file and the program has exited; returns its
    // exit status, 128 + signal number for a death by signal, or -1 when the
    // timeout passes first (the program is killed then).
    int wait_exit(int timeout_ms = kDefaultTimeoutMs);
    // What the program wrote to stderr_path (empty without one).
    std::string stderr_text() const { return process_.stderr_text(); }
    // Every byte the program wrote to the terminal, in order.
    const std::string& output() const { return output_; }

    // --- reading output
    // Feeds what arrives within timeout_ms (0: only what is there already)
    // to the terminal; true when anything came.
    bool pump(int timeout_ms = 0);
    bool wait_for(const std::function<bool()>& pred, int timeout_ms = kDefaultTimeoutMs);
    bool wait_text(const std::string& text, int timeout_ms = kDefaultTimeoutMs); // anywhere
    bool wait_text_at(int row, int col, const std::string& text,
                      int timeout_ms = kDefaultTimeoutMs);
    bool wait_no_text(const std::string& text, int timeout_ms = kDefaultTimeoutMs);

    // --- the program's state, from /proc/PID/stat (readable even where
    // the program is non-dumpable).
    // Its scheduling state: 'R' running, 'S' asleep (in its key read, a
    // timer, a lock), 'D' in the disk, 't' or 'T' stopped, 'Z' ended; 0 once
    // it is gone.
    char state() const;
    // The process whose state counts: the program by default; name another
    // when the program runs below it (as strace's child).
    void watch(pid_t pid) { watched_ = pid; }
    // Until the screen shows the state that only the end of a step draws
    // (pred) and the program sleeps with all its output read, so that the
    // next key reaches the program in its key read: pred is tested again
    // once the program is seen asleep and nothing more has come. False at
    // the deadline, or once the program has exited.
    bool wait_settled(const std::function<bool()>& pred, int timeout_ms = kDefaultTimeoutMs);
    // For keys that change nothing on the screen: sends Ctrl-L, which the
    // program answers on every screen by clearing and drawing it whole,
    // and waits for that drawing with the program asleep after it. Keys
    // are taken in order, so every key sent before has been handled then,
    // and the screen is as they left it.
    bool sync(int timeout_ms = kDefaultTimeoutMs);

    // --- input (all sends are written whole; false once the program is gone)
    bool send(std::string_view bytes);
    // Key::Esc returns once the program has taken the ESC as a lone Esc
    // (its escape delay over, see wait_escape_taken), so that the next key
    // is not read as Alt with it; what the Esc does is waited for as any
    // other key's.
    void key(Key k, int times = 1);
    void send_esc() { key(Key::Esc); }
    void send_alt(char c); // ESC and the character in one write
    // Mouse in the SGR encoding, as xterm reports it: only while the program
    // has mouse reporting on (drags only in button-motion mode or above);
    // otherwise nothing is sent, the test fails and false is returned.
    // button: 0 left, 1 middle, 2 right.
    bool mouse_press(int row, int col, int button = 0);
    bool mouse_drag(int row, int col, int button = 0);
    bool mouse_release(int row, int col, int button = 0);
    bool click(int row, int col, int button = 0);
    // Press at `from`, one motion report per cell along the way, release at `to`.
    bool drag(int row0, int col0, int row1, int col1, int button = 0);

    // --- the screen (the one in use: normal or alternate); see Emulator
    int rows() const { return term_.rows(); }
    int cols() const { return term_.cols(); }
    char32_t cell_char(int row, int col) const { return term_.cell_char(row, col); }
    unsigned char cell_cp437(int row, int col) const { return term_.cell_cp437(row, col); }
    std::uint8_t cell_attr(int row, int col) const { return term_.cell_attr(row, col); }
    std::string row_text(int row) const { return term_.row_text(row); }
    std::string text_at(int row, int col, int len) const { return term_.text_at(row, col, len); }
    std::string cp437_at(int row, int col, int len) const { return term_.cp437_at(row, col, len); }
    std::string screen_text() const { return term_.screen_text(); }
    bool has_text(const std::string& text) const { return find_text(text).has_value(); }
    std::optional<std::pair<int, int>> find_text(const std::string& text) const {
        return term_.find_text(text);
    }
    bool attrs_are(int row, int col, int len, std::uint8_t attr) const {
        return term_.attrs_are(row, col, len, attr);
    }

    // --- terminal state, as the program's escape sequences left it
    bool alt_screen() const { return term_.alt_screen(); }
    bool cursor_visible() const { return term_.cursor_visible(); }
    int mouse_mode() const { return term_.mouse_mode(); } // 0 none, 1 click, 2 drag, 3 move
    int cursor_row() const { return term_.cursor_row(); }
    int cursor_col() const { return term_.cursor_col(); }
    int bells() const { return term_.bells(); }

    // Resizes the pty (the kernel sends SIGWINCH) and the terminal.
    void resize(int rows, int cols);

    // For failure messages: a header with the terminal state, the text grid
    // and the attribute grid (two hex digits per cell), rows and columns
    // numbered. The region is inclusive and clipped to the screen.
    std::string dump() const;
    std::string dump_region(int row0, int col0, int row1, int col1) const;

  private:
    bool take_output(); // one read of output into the terminal; false when none came
    void flush_replies();
    bool finished(); // exited and all output read: nothing can change any more
    bool send_mouse(int code, int row, int col, bool release, int min_mode, const char* what);

    pid_t watched_pid() const { return watched_ > 0 ? watched_ : process_.pid(); }
    pid_t key_reader() const;
    void wait_escape_taken(pid_t pid, long sleeps_before);

    pid_t watched_ = -1;
    Emulator term_; // before the process: the process is ended first
    PtyProcess process_;
    std::string output_;
};

// Assertion helpers: on failure they print the screen (dump()).
//   EXPECT_TRUE(e2e::shows(t, "Some label"));
::testing::AssertionResult shows(PtyTerm& t, const std::string& text,
                                 int timeout_ms = kDefaultTimeoutMs);
::testing::AssertionResult shows_at(PtyTerm& t, int row, int col, const std::string& text,
                                    int timeout_ms = kDefaultTimeoutMs);
::testing::AssertionResult gone(PtyTerm& t, const std::string& text,
                                int timeout_ms = kDefaultTimeoutMs);
::testing::AssertionResult becomes(PtyTerm& t, const std::function<bool()>& pred,
                                   const std::string& what, int timeout_ms = kDefaultTimeoutMs);
// wait_settled: pred holds and the program waits for a key.
::testing::AssertionResult settles(PtyTerm& t, const std::function<bool()>& pred,
                                   const std::string& what, int timeout_ms = kDefaultTimeoutMs);
// The text is on the screen and the program waits for a key.
::testing::AssertionResult settles_on(PtyTerm& t, const std::string& text,
                                      int timeout_ms = kDefaultTimeoutMs);
::testing::AssertionResult settles_at(PtyTerm& t, int row, int col, const std::string& text,
                                      int timeout_ms = kDefaultTimeoutMs);
// The text is gone and the program waits for a key.
::testing::AssertionResult settles_without(PtyTerm& t, const std::string& text,
                                           int timeout_ms = kDefaultTimeoutMs);
// PtyTerm::sync: every key sent so far has been handled.
::testing::AssertionResult synced(PtyTerm& t, int timeout_ms = kDefaultTimeoutMs);
// Characters and attributes of a span of one row, with the row's region
// dumped on a difference; text is UTF-8, one code point per cell.
::testing::AssertionResult cells_are(const PtyTerm& t, int row, int col, const std::string& text,
                                     std::uint8_t attr);
::testing::AssertionResult attrs_are(const PtyTerm& t, int row, int col, int len,
                                     std::uint8_t attr);
::testing::AssertionResult exits_with(PtyTerm& t, int status, int timeout_ms = kDefaultTimeoutMs);
// After the program has ended: normal screen, cursor shown, no mouse reporting.
::testing::AssertionResult terminal_restored(const PtyTerm& t);

} // namespace e2e
