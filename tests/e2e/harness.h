// Runs a real executable in a pseudo-terminal and reads its screen through
// libvterm: characters (as Unicode and as code page 437 bytes), PC text
// attributes rebuilt from the terminal colours, and the terminal's modes.
// Test-only; it knows no screen of the program.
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

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace e2e {

// Every wait takes a timeout; this is the one used when a test gives none.
inline constexpr int kDefaultTimeoutMs = 5000;

// Code page 437 <-> Unicode, as the PC shows each byte (0x01-0x1F and 0x7F
// are the PC's graphic symbols). unicode_to_cp437 also accepts a few look-
// alike code points (Greek beta for sharp s, ...) and gives 0 for a
// character the code page does not have.
char32_t cp437_to_unicode(unsigned char byte);
unsigned char unicode_to_cp437(char32_t ch);
// A string of code page 437 bytes as UTF-8, to compare with row_text().
std::string utf8_from_cp437(std::string_view cp437);
std::string utf8_encode(char32_t ch);

// Keys a test can press; key() turns them into what xterm sends, honouring
// the cursor-key mode the program set (ESC [ A or ESC O A). Keep the order
// of the table in PtyTerm::key().
enum class Key {
    Enter,
    Esc, // followed by a pause, so the program sees a lone Esc
    Tab,
    BackTab, // Shift-Tab
    Backspace,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    CtrlLeft,
    CtrlRight,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
};

struct PtyOptions {
    int rows = 25;
    int cols = 80;
    std::string term = "xterm-256color"; // TERM of the program
    // LC_ALL of the program, so that the terminal (UTF-8) and the program
    // agree whatever the test runner's locale; empty leaves it inherited.
    std::string locale = "C.UTF-8";
    std::string cwd;         // working directory; empty: the test's own
    std::string stderr_path; // file (truncated) for the program's stderr; empty: the pty
    // Pause after Key::Esc: longer than the program's escape delay (25 ms
    // unless ESCDELAY says otherwise), so that it sees a lone Esc.
    int esc_pause_ms = 60;
    // Environment changes, applied in order after TERM and LC_ALL (LINES and
    // COLUMNS are always removed so the program takes the size of the pty).
    std::vector<std::pair<std::string, std::optional<std::string>>> env;

    PtyOptions& set_env(std::string name, std::string value) {
        env.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    PtyOptions& unset_env(std::string name) {
        env.emplace_back(std::move(name), std::nullopt);
        return *this;
    }
};

// One program in one pseudo-terminal. Rows and columns are 0-based cells.
//
//   e2e::PtyTerm t({exe}, e2e::PtyOptions{}.set_env("TMP", dir));
//   ASSERT_TRUE(e2e::shows(t, "Some label"));
//   t.key(e2e::Key::Right);
//   EXPECT_TRUE(e2e::cells_are(t, 0, 2, "Some label", 0x70));
//   t.send_esc();
//   ...
//   ASSERT_TRUE(e2e::exits_with(t, 0));
//   EXPECT_TRUE(e2e::terminal_restored(t));
//
// Nothing blocks without a timeout: the waits read the program's output
// while they wait and give up at their deadline, or early once the program
// has exited and all its output is read. Not copyable or movable (libvterm
// holds a pointer to it); hold it in a std::optional or unique_ptr if needed.
class PtyTerm {
  public:
    // Starts argv (argv[0] looked up in PATH) in a new session whose
    // controlling terminal is the pty. Throws std::runtime_error when the
    // program cannot be started.
    explicit PtyTerm(std::vector<std::string> argv, PtyOptions options = {});
    ~PtyTerm(); // kills (SIGKILL, whole process group) and reaps a running program
    PtyTerm(const PtyTerm&) = delete;
    PtyTerm& operator=(const PtyTerm&) = delete;

    // --- the process
    pid_t pid() const { return pid_; }
    bool running(); // false once the program has exited (it is reaped then)
    void kill(int sig);
    // Reads output until end of file and the program has exited; returns its
    // exit status, 128 + signal number for a death by signal, or -1 when the
    // timeout passes first (the program is killed then).
    int wait_exit(int timeout_ms = kDefaultTimeoutMs);
    // What the program wrote to stderr_path (empty without one).
    std::string stderr_text() const;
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
    // Until no output has come for quiet_ms (the program is waiting for
    // input); false if it still writes at the deadline.
    bool wait_idle(int quiet_ms = 100, int timeout_ms = kDefaultTimeoutMs);

    // --- input (all sends are written whole; false once the program is gone)
    bool send(std::string_view bytes);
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

    // --- the screen (the one in use: normal or alternate)
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    char32_t cell_char(int row, int col) const; // blank cells are U' '
    unsigned char cell_cp437(int row, int col) const;
    // The PC attribute: foreground in bits 0-3, background in bits 4-6, bit 7
    // for a bright background or blink. Default colours read as 7 on 0, bold
    // makes colours 0-7 bright, reverse video swaps the two.
    std::uint8_t cell_attr(int row, int col) const;
    std::string row_text(int row) const;                   // all columns, UTF-8
    std::string text_at(int row, int col, int len) const;  // len cells, UTF-8
    std::string cp437_at(int row, int col, int len) const; // len cells as CP437 bytes
    std::string screen_text() const;                       // all rows, '\n' after each
    bool has_text(const std::string& text) const;
    // First (row, col) where text starts, searching row by row.
    std::optional<std::pair<int, int>> find_text(const std::string& text) const;
    bool attrs_are(int row, int col, int len, std::uint8_t attr) const;

    // --- terminal state, as the program's escape sequences left it
    bool alt_screen() const { return alt_screen_; }
    bool cursor_visible() const { return cursor_visible_; }
    int mouse_mode() const { return mouse_mode_; } // 0 none, 1 click, 2 drag, 3 move
    int cursor_row() const;
    int cursor_col() const;
    int bells() const { return bells_; }

    // Resizes the pty (the kernel sends SIGWINCH) and the terminal.
    void resize(int rows, int cols);

    // For failure messages: a header with the terminal state, the text grid
    // and the attribute grid (two hex digits per cell), rows and columns
    // numbered. The region is inclusive and clipped to the screen.
    std::string dump() const;
    std::string dump_region(int row0, int col0, int row1, int col1) const;

    // Called by libvterm only.
    void on_prop(int prop, int value);
    void on_bell() { ++bells_; }
    void on_reply(const char* bytes, std::size_t len) { replies_.append(bytes, len); }

  private:
    bool in_range(int row, int col) const;
    void feed(const char* bytes, std::size_t len);
    void write_terminal(const char* bytes, std::size_t len);
    void flush_replies();
    bool try_reap();
    bool finished(); // exited and all output read: nothing can change any more
    void kill_group();
    bool send_mouse(int code, int row, int col, bool release, int min_mode, const char* what);
    std::string process_state() const;

    pid_t pid_ = -1;
    int master_ = -1;
    bool eof_ = false;
    bool reaped_ = false;
    int status_ = -1; // exit status once reaped
    std::string stderr_path_;
    int esc_pause_ms_ = 60;

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermState* state_ = nullptr;
    int rows_ = 0;
    int cols_ = 0;
    bool alt_screen_ = false;
    bool cursor_visible_ = true;
    int mouse_mode_ = 0;
    int bells_ = 0;
    std::string output_;
    std::string unfed_;   // the start of an escape sequence, until the rest comes
    std::string replies_; // what the terminal answers (and keys), still to write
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
