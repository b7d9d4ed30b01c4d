// The numbered fatal errors: their codes and messages, and fatal_error, the
// one way out for a condition the program cannot recover from. Knows no
// screen: the shutdown hook that the program registers does the showing.
#pragma once

#include <cstdint>

// The codes are the exit statuses of the run; 0, 2 and 9 are outside the
// table and end the run with no message.
enum FatalCode : std::int16_t {
    kFatalConfig = 1, // the settings file can be neither opened nor created
    kFatalInput = 3,  // the selected file (or the temporary one for the copy back) cannot be opened
    kFatalOutput = 4, // no temporary file, or the selected file cannot be written back
    kFatalRead = 5,   // a read of the input or of the temporary file failed
    kFatalWrite = 6,  // a write failed or moved nothing, or a flush failed
    kFatalDecrypt = 7, // the input is not a des(1) stream under this key and mode
    kFatalHelp = 8,    // the help file cannot be opened or its index read
};

// The message of a code, beginning with a blank that is shown; nullptr for
// a code outside the table.
const char* fatal_message(std::int16_t code);

// Ends the run: the cleanup hook (what an operation in progress must
// undo), then the shutdown hook, then the note on standard error, and exit
// with the code. Never returns; a shutdown hook may throw instead (fuzz
// targets do).
[[noreturn]] void fatal_error(std::int16_t code);

// Hands the display back and says goodbye, first showing the code's
// message (fatal_message) when it has one. Registered by the program at
// start-up; its normal end calls the same function with 0.
using ShutdownHook = void (*)(std::int16_t code);
void set_shutdown_hook(ShutdownHook hook);

// Called by fatal_error before the shutdown: what an operation in progress
// must undo (a partial temporary file); nullptr for nothing.
void set_fatal_cleanup(void (*cleanup)());

// Lines for standard error after the shutdown of a fatal error (where a
// result survives, which file failed and why); nullptr or "" for none. The
// text is written as it stands, with a line end added.
void set_fatal_note(const char* text);

// Sets the note to one line, "quillok: <path>: <why>", where why is the
// system's reason for `error` when it is nonzero, else `reason`, and the
// path is shown as core::quoted shows it; `more`, when not nullptr, is a
// second line as it stands (its maker quotes what it holds).
void set_fatal_reason(const char* path, int error, const char* reason, const char* more = nullptr);

// For tests: no hooks and no note, as at the start of a run.
void fatal_reset();
