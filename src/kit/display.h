// Opening and closing the display. The terminal is handed back on every
// end, normal, fatal or by signal (core/signals.h, which the display sets
// up when it opens).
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

} // namespace kit
