// The shell's shared declarations: the direction of the next file
// operation, the fatal-error routine, the confirmation dialog, and the
// paths built at start-up.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Path buffers hold the host's longest path; a longer one is an error, never cut.
inline constexpr std::size_t kPathSize = PATH_MAX;

// 1 = encrypt, 0 = decrypt; set by the main menu before each process_file.
extern std::int16_t Direction;

extern char ConfigPath[kPathSize]; // "quillok.cfg" in the program's directory
extern char HelpPath[kPathSize];   // "quillok.hlp" in the program's directory
extern std::FILE* HelpFile;        // open from start-up to shutdown

// Shows the numbered message (codes 1, 3-8), shuts down and exits with the
// code. Never returns.
[[noreturn]] void fatal_error(std::int16_t code);

// "Are you sure?": 1 for Yes, 0 for No, Esc or a click outside.
int confirm();

// The main menu bar, the program's one command loop; returns 0 once the
// user has left it and confirmed.
int main_menu();

// The message of a fatal error code, or nullptr for a code outside the table.
const char* fatal_message(std::int16_t code);
// Called by fatal_error before anything else: what an operation in
// progress must undo (a partial temporary file); nullptr for nothing.
void set_fatal_cleanup(void (*cleanup)());
// A line for standard error after the farewell line of a fatal error (the
// place where a result survives); nullptr for none.
void set_fatal_note(const char* line);
