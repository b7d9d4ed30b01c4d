// Opening and closing the display; the signal handlers of the bottom
// library hand the terminal back through restore_terminal.
#include "kit/display.h"

#include "core/signals.h"
#include "kit/backend.h"
#include "kit/screen.h"
#include "kit/terminal_backend.h"

namespace kit {

namespace {

bool display_is_open = false;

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
    if (display_is_open) return;
    // Before the terminal is taken, so that no signal finds it half set up
    // without a handler to hand it back.
    core::set_signal_restore(restore_terminal);
    core::install_signal_handlers();
    // A signal while the terminal is half taken is acted on once the
    // terminal can be handed back whole.
    core::hold_signals();
    terminal().open();
    set_backend(&terminal());
    display_is_open = true;
    core::release_signals();
}

void open_display(Backend* b) {
    if (display_is_open) close_display();
    set_backend(b);
    display_is_open = true;
}

void close_display() {
    if (!display_is_open) return;
    core::hold_signals();
    if (Backend* b = backend()) b->close();
    set_backend(nullptr);
    display_is_open = false;
    core::release_signals();
}

bool display_open() {
    return display_is_open;
}

void refresh() {
    if (Backend* b = backend()) b->present(vscreen());
}

} // namespace kit
