// The terminal backend's signal side: resizes, stops and continuations
// while the terminal is taken, and handing the terminal back from a signal
// handler with bytes prepared beforehand. Used by the terminal backend only;
// no curses here, and nothing that a signal handler may not do.
#pragma once

#include <cstddef>

namespace kit::terminal_signals {

// Before curses takes the terminal on tty_fd: notes the terminal's modes to
// hand back, makes the pipe by which a handler wakes a waiting read, and
// catches SIGWINCH, SIGCONT and SIGTSTP (the last unless it is ignored), so
// that ncurses leaves these signals to us.
void catch_signals(int tty_fd);
// The handlers as before catch_signals, the pipe closed, no terminal.
void uncatch_signals();
// Between catch_signals and uncatch_signals.
bool caught();

// The bytes that hand the terminal back: reset (mouse reporting off,
// attributes normal, cursor shown) and leave (off the program's screen).
// They are written as they stand, also from a handler, where tputs cannot
// run: terminfo's padding ("$<2>", "$<5*/>") is left out of what is added.
// A piece that does not fit is left out whole rather than cut; nullptr adds
// nothing.
void clear_hand_back();
void add_reset(const char* bytes);
void add_leave(const char* bytes);

// A terminfo string without its padding, into out (size bytes, always
// terminated); the length written. Padding is "$<", digits with at most
// one '.', then '*' or '/' in any order, and ">"; anything else that
// begins "$<" is kept as it stands.
std::size_t without_padding(const char* in, char* out, std::size_t size);

// The terminal is in the program's modes: a stop or a fatal signal hands it
// back from now on. activate also forgets what the handlers noted before;
// resume, after a stop, keeps it.
void activate();
void resume();
// The normal way back: the reset bytes and the terminal's modes as they
// were before the program. The program's screen is left by curses.
void hand_back();

// All n bytes to the terminal, as the handlers write them.
void write_tty(const char* bytes, std::size_t n) noexcept;

// The read end of the wake-up pipe, to poll; -1 when there is none.
int wake_fd();

// What the handlers noted since the last call; the pipe is drained.
struct Noted {
    bool resized = false;   // SIGWINCH or SIGCONT came: the size may differ
    bool continued = false; // the process went on after a stop by SIGTSTP
};
Noted take_noted();

} // namespace kit::terminal_signals
