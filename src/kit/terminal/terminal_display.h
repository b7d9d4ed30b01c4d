// The terminal as the display: ncurses takes it, and it is handed back on
// every end, normal, fatal or by signal (core/signals.h, which is set up
// here when the display opens). The only way into the kit's terminal side.
#pragma once

#include "kit/display.h"

namespace kit {

// What the display says where the terminal cannot show the screen: the
// program names itself in them, the kit names no program. The strings are
// the caller's and must stay valid while a display may be opened.
struct DisplayTexts {
    // Shown centred while the terminal is smaller than 80 x 24: lines apart
    // by '\n', each word-wrapped to the terminal's width.
    const char* too_small;
    // One line each on stderr, before the exit with status 2: for a terminal
    // that cannot show full-screen text, with its first "%s" standing for
    // TERM as it may be shown ("TERM=dumb", "TERM is not set"); and for no
    // terminal at all. No newline at the end.
    const char* cannot_show;
    const char* no_terminal;
};
// Until set, or for a text given as nullptr: the same texts in the kit's
// words, naming no program.
void set_display_texts(const DisplayTexts& texts);

// Q or Ctrl-C on the notice of a terminal too small: the user asks to end
// the run. The hook ends it as the program's normal end does; if it
// returns, the screen that waits for a key is given Esc instead. With no
// hook, the run ends by SIGINT, as an interrupt from the terminal would.
// While the program is busy and no screen waits for a key (kit::poll_input
// during a long run), the notice's Q and Ctrl-C are that SIGINT, hook or
// none.
void set_quit_request(void (*hook)());

// Opens the terminal backend (ncurses) and turns on mouse reporting. On a
// terminal it cannot drive (TERM unset, dumb or unknown) it writes one line
// on stderr and exits with status 2.
void open_display();

} // namespace kit
