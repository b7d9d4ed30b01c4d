// Opening and closing the display on a backend; a signal that comes while
// the display changes hands is held until it has.
#include "kit/display.h"

#include "core/signals.h"
#include "kit/backend.h"
#include "kit/screen.h"

namespace kit {

namespace {

bool display_is_open = false;

} // namespace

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

void poll_input() {
    if (Backend* b = backend()) b->poll_input();
}

} // namespace kit
