// The terminal as the display; the signal handlers of the bottom library
// hand the terminal back through restore_terminal.
#include "kit/terminal/terminal_display.h"

#include "core/signals.h"
#include "kit/terminal/terminal_backend.h"

namespace kit {

namespace {

TerminalBackend& terminal() {
    static TerminalBackend t;
    return t;
}

// Hands the terminal back from a signal handler: async-signal-safe.
void restore_terminal(bool leave_screen) {
    TerminalBackend::restore_after_signal(leave_screen);
}

} // namespace

void open_display() {
    if (display_open()) return;
    // Before the terminal is taken, so that no signal finds it half set up
    // without a handler to hand it back.
    core::set_signal_restore(restore_terminal);
    core::install_signal_handlers();
    // A signal while the terminal is half taken is acted on once the
    // terminal can be handed back whole.
    core::hold_signals();
    terminal().open();
    open_display(&terminal());
    core::release_signals();
}

} // namespace kit
