// Termination signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE) and crashes. A
// run may hold termination signals while the user's file is not whole: a
// signal that comes then is noted and acted on when the hold ends. Knows
// no screen: what hands the terminal back is a hook.
#pragma once

namespace core {

// Outside a hold a termination signal runs the cleanup hook, then the
// restore hook, and ends the process by the signal; one that the process
// was started with ignored stays ignored. Crash signals run the
// restore hook and end the process. Writes past the file size limit fail
// with EFBIG instead of ending the process. Installing twice does nothing.
void install_signal_handlers();

// Holds nest; the outermost release acts on a signal that came meanwhile.
void hold_signals();
void release_signals();
bool signals_held();

// Called from the handler before the terminal is restored: must be
// async-signal-safe (unlink, write). nullptr for nothing.
void set_signal_cleanup(void (*cleanup)());

// Hands the terminal back from a signal handler or a sanitizer's report;
// leave_screen false keeps the program's screen (a report is on it).
// Async-signal-safe. Set by whoever takes over the terminal.
void set_signal_restore(void (*restore)(bool leave_screen));

// Blocks the termination signals in the calling thread, so that worker
// threads leave them to the thread that holds and acts on them.
void block_termination_signals();

} // namespace core
