// The backend on a real terminal through ncursesw: shows the 80x25 virtual
// screen centred in the terminal (on a terminal of 24 rows, its first 24
// rows) and reads keys and the mouse as raw bytes.
// Its files (terminal_*.cpp) are the only ones of the program that talk to
// curses; this header does not include it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "kit/backend.h"
#include "kit/screen.h"
#include "kit/terminal/input_parser.h"

struct screen; // ncurses' SCREEN

namespace kit {

class TerminalBackend final : public Backend {
  public:
    TerminalBackend() = default;
    TerminalBackend(const TerminalBackend&) = delete;
    TerminalBackend& operator=(const TerminalBackend&) = delete;
    ~TerminalBackend() override { close(); }

    // Takes over the terminal: alternate screen, no echo, mouse reporting.
    // On a terminal that cannot show full-screen text (TERM unset, dumb,
    // unknown, or without cursor addressing) or with no terminal at all it
    // writes one line on stderr and exits with status 2. One backend can be
    // open at a time.
    void open();
    bool is_open() const { return screen_ != nullptr; }
    // The wait after an ESC for the rest of a sequence, in milliseconds, as
    // open took it from ESCDELAY.
    int escape_delay() const { return escape_delay_; }

    void present(const VScreen& screen) override;
    Event read_event() override;
    void pause_ms(int ms) override;
    void poll_input() override;
    void beep() override;
    void close() override;

    // Hands the terminal back with async-signal-safe means only (precomputed
    // bytes and the saved terminal modes); for the signal handlers. Does
    // nothing when no terminal is open or it was handed back already.
    // Without leave_screen the program's screen stays, with what was written
    // on it last (a sanitizer's report).
    static void restore_after_signal(bool leave_screen = true) noexcept;

  private:
    enum class ColourMode { Sixteen, Eight, Mono };

    // The steps of open, in order (terminal_backend.cpp).
    void open_tty();                     // in_ and out_; exits when there is no terminal
    void start_curses(const char* term); // exits when curses cannot drive it
    void start_input();                  // the parser with the terminal's key sequences
    void take_screen();                  // signals hand it back from now; drawn whole

    void handle_signals(); // resizes and continuations noted by the handlers
    bool to_screen(MouseEvent& m) const;
    bool notice_key(const Event& e); // a key on the notice; true when it asks to quit
    void set_interrupt_key(bool on); // Ctrl-C as SIGINT (on) or as a key

    // Drawing (terminal_draw.cpp).
    void setup_colours();
    void redraw(); // everything, as after a resize
    void draw_cell(int row, int col, const Cell& cell);
    void draw_notice();
    void place_cursor();
    void update();
    short pair_for(int fg, int bg);

    ::screen* screen_ = nullptr;
    std::FILE* out_ = nullptr;
    std::FILE* in_ = nullptr;
    bool own_files_ = false; // out_ and in_ are the opened /dev/tty
    int in_fd_ = -1;
    InputParser parser_;
    int escape_delay_ = kDefaultEscapeDelayMs;
    bool utf8_ = true;
    ColourMode colour_mode_ = ColourMode::Mono;
    short pairs_[16 * 8] = {}; // colour pair of each foreground and background, 0 for none yet
    int next_pair_ = 1;

    VScreen wanted_;           // the last screen presented
    VScreen shown_;            // what the terminal shows of it
    bool shown_valid_ = false; // shown_ is up to date; else everything is drawn
    bool too_small_ = false;   // the notice is shown instead of the screen
    bool interrupt_on_ = true; // Ctrl-C raises SIGINT (not while the notice is shown)
    bool relayout_ = false;    // the rows shown changed: the windows are laid out again
    int rows_ = kRows;         // rows of the virtual screen that the terminal shows
    int top_ = 0;              // where the virtual screen starts on the terminal
    int left_ = 0;
    int cursor_shown_ = -1;   // the terminal cursor's visibility as last set
    const char* notice_ = ""; // shown while the terminal is too small
    std::string acsc_;        // the terminal's line characters (terminfo acsc)
};

} // namespace kit
