// The two message pop-ups: the modal one with an " Ok " button, and the one
// that does not wait (with an optional progress bar), removed by the same
// call with no text.
#pragma once

#include <cstdint>

#include "kit/window.h"

namespace kit {

// Centred and sized to the text where row, col, height or width are -1.
// Waits until the user closes it (Enter or Esc on the button, a click on it
// or outside); it can be moved by its border, and F1 shows nothing.
void message(const char* text, int row, int col, int height, int width, std::uint8_t attr,
             Border border);

// Draws the message and returns at once; nullptr or "" removes it. With bar
// set, a progress bar stands beneath the text (see message_progress).
void message_nowait(const char* text, int row, int col, int height, int width, std::uint8_t attr,
                    Border border, bool bar = false);
// Moves the bar of the waiting-free message to permille / 1000; redraws at
// most about ten times a second, and always at 1000.
void message_progress(unsigned permille);
// Gives the message with a bar a new text, in the rows and columns of the
// first (a longer line is cut, a line more dropped), and moves its bar:
// drawn as message_progress draws, so a text that changes many times a
// second is not drawn each time, and the state at 1000 always is. A
// message without a bar takes the text too (permille unused): the first
// new text is drawn at once, later ones at most about ten times a second.
void message_update(const char* text, unsigned permille);

// The shadow of message pop-ups and the text window, a setting of the
// program's: none (-1) until the program sets it.
void set_popup_shadow(int attr);
int popup_shadow();

} // namespace kit
