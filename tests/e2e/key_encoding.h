// The keys a test can press and the mouse events it can report, encoded as
// xterm sends them. Test-only; it writes to no process itself.
#pragma once

#include <string>

struct VTerm;

namespace e2e {

// Keep the order of the table in key_encoding.cpp.
enum class Key {
    Enter,
    Esc, // the next key waits until the program has taken it alone (PtyTerm::key)
    Tab,
    BackTab, // Shift-Tab
    Backspace,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    CtrlLeft,
    CtrlRight,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
};

// The mouse reporting modes a program can set: presses and releases only,
// and those with motion while a button is down.
inline constexpr int kMouseClickMode = 1;
inline constexpr int kMouseDragMode = 2;

// Puts what xterm sends for k into the terminal's output, in the cursor-key
// mode the program set there (ESC [ A or ESC O A): libvterm's keyboard
// encodes as xterm does.
void encode_key(VTerm* vt, Key k);

// xterm's SGR report of a mouse event at a 0-based cell: code is the button
// (0 left, 1 middle, 2 right), plus 32 for a motion.
std::string mouse_report(int code, int row, int col, bool release);

} // namespace e2e
