// The shell's shared declarations: the help file that start-up opens, the
// main menu with its confirmation, and the way out of every run.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/path.h"

extern char HelpPath[kPathSize]; // "quillok.hlp" in the program's directory
extern std::FILE* HelpFile;      // open from start-up to shutdown

// "Are you sure?": 1 for Yes, 0 for No, Esc or a click outside.
int confirm();

// The main menu bar, the program's one command loop; returns 0 once the
// user has left it and confirmed.
int main_menu();

// The one shutdown, of a normal end (code 0) and of a fatal error (the
// shutdown hook of fatal_error): shows the code's message, if it has one,
// in the error pop-up when the display is open, hands the display back,
// closes HelpFile and writes the farewell line.
void shut_down(std::int16_t code);

// For tests: HelpPath empty and HelpFile none (closed when open).
void shell_reset();
