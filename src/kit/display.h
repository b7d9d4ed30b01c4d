// Opening and closing the display, and the process's way out on signals:
// the terminal is handed back on every end, normal, fatal or by signal.
#pragma once

namespace kit {

// Opens the terminal backend (ncurses) and turns on mouse reporting. On a
// terminal it cannot drive (TERM unset, dumb or unknown) it writes one line
// on stderr and exits with status 2.
void open_display();
// Uses the given backend instead (tests: a HeadlessBackend).
void open_display(class Backend* b);
// Hands the terminal back; does nothing when the display is not open.
void close_display();
bool display_open();

// Draws the virtual screen through the backend now.
void refresh();

// Termination signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT). Outside a hold they
// run the cleanup hook, hand the terminal back and end the process by the
// signal. Inside a hold they are noted and acted on when the hold ends.
// Crash signals always hand the terminal back and then end the process.
void install_signal_handlers();
void hold_signals();
void release_signals(); // acts on a signal that came during the hold
bool signals_held();
// Called from the signal handler before the terminal is restored; must be
// async-signal-safe (unlink, write).
void set_signal_cleanup(void (*cleanup)());

} // namespace kit
