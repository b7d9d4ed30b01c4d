/*
 * Turns key presses and mouse events into xterm's bytes by two routes. Keys go through libvterm,
 * whose state picks the form and whose output receives the bytes. Mouse reports are only returned
 * as a string, without a look at the reporting mode, so checking it and sending them is up to the
 * caller.
 */
#include "e2e/key_encoding.h"

#include <vterm.h>

#include <cstdio>
#include <iterator>

namespace e2e {

static_assert(kMouseClickMode == VTERM_PROP_MOUSE_CLICK);
static_assert(kMouseDragMode == VTERM_PROP_MOUSE_DRAG);

void encode_key(VTerm* vt, Key k) {
    struct Press {
        VTermKey key;
        VTermModifier mod;
    };
    // In the order of Key, up to the function keys.
    static constexpr Press kPresses[] = {
        {VTERM_KEY_ENTER, VTERM_MOD_NONE},     {VTERM_KEY_ESCAPE, VTERM_MOD_NONE},
        {VTERM_KEY_TAB, VTERM_MOD_NONE},       {VTERM_KEY_TAB, VTERM_MOD_SHIFT},
        {VTERM_KEY_BACKSPACE, VTERM_MOD_NONE}, {VTERM_KEY_UP, VTERM_MOD_NONE},
        {VTERM_KEY_DOWN, VTERM_MOD_NONE},      {VTERM_KEY_LEFT, VTERM_MOD_NONE},
        {VTERM_KEY_RIGHT, VTERM_MOD_NONE},     {VTERM_KEY_HOME, VTERM_MOD_NONE},
        {VTERM_KEY_END, VTERM_MOD_NONE},       {VTERM_KEY_PAGEUP, VTERM_MOD_NONE},
        {VTERM_KEY_PAGEDOWN, VTERM_MOD_NONE},  {VTERM_KEY_INS, VTERM_MOD_NONE},
        {VTERM_KEY_DEL, VTERM_MOD_NONE},       {VTERM_KEY_LEFT, VTERM_MOD_CTRL},
        {VTERM_KEY_RIGHT, VTERM_MOD_CTRL},
    };
    // A key added before F1 without a table row stops the build; two rows in the wrong order do
    // not.
    static_assert(std::size(kPresses) == static_cast<std::size_t>(Key::F1));
    Press press{VTERM_KEY_NONE, VTERM_MOD_NONE};
    if (k < Key::F1)
        press = kPresses[static_cast<int>(k)];
    else
        press.key = static_cast<VTermKey>(
            VTERM_KEY_FUNCTION(1 + static_cast<int>(k) - static_cast<int>(Key::F1)));
    vterm_keyboard_key(vt, press.key, press.mod);
}

std::string mouse_report(int code, int row, int col, bool release) {
    char seq[48];
    // SGR puts the column first and counts from 1: row 2, column 3 becomes 4;3.
    std::snprintf(seq, sizeof seq, "\x1b[<%d;%d;%d%c", code, col + 1, row + 1, release ? 'm' : 'M');
    return seq;
}

} // namespace e2e
