// Opening and closing the display on a backend, and drawing the virtual
// screen through it. The terminal as the display is opened by the kit's
// terminal library (kit/terminal/terminal_display.h).
#pragma once

namespace kit {

// Shows the screens on b (the terminal, or a HeadlessBackend in tests); an
// open display is closed first.
void open_display(class Backend* b);
// Hands the terminal back; does nothing when the display is not open.
void close_display();
bool display_open();

// Draws the virtual screen through the backend now.
void refresh();

// For a run that reads no key for long: Backend::poll_input of the backend
// in use, a few times a second.
void poll_input();

} // namespace kit
