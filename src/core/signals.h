// Termination signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE) and crashes. A
// run may hold termination signals while the user's file is not whole: a
// signal that comes then is noted and acted on when the hold ends. Knows
// no screen: what hands the terminal back is a hook.
#pragma once

#include <signal.h>

#include <atomic>

namespace core {

// Outside a hold a termination signal runs the cleanup hook, then the
// restore hook, and ends the process by the signal; one that the process
// was started with ignored stays ignored. Crash signals run the
// restore hook and end the process. Writes past the file size limit fail
// with EFBIG instead of ending the process. Installing twice does nothing.
void install_signal_handlers();

// Holds nest; the outermost release acts on a signal that came meanwhile.
// A hold is the calling thread's own: it keeps a signal from ending the
// process while this thread is inside it (threads that block termination
// signals never take one, and their holds change nothing).
void hold_signals();
void release_signals();
bool signals_held();

// Called from the handler before the terminal is restored: must be
// async-signal-safe (unlink, write). nullptr for nothing.
void set_signal_cleanup(void (*cleanup)());

// Called when a termination signal ends the process, after the cleanup
// and restore hooks (the terminal is handed back), with the signal: what a
// run leaves on standard error about its end. Async-signal-safe; it may end
// the process itself (_exit) with a status of its own, or return, and the
// process ends by the signal. Not called on a crash. nullptr for nothing.
void set_termination_record(void (*record)(int sig));

// Hands the terminal back from a signal handler or a sanitizer's report;
// leave_screen false keeps the program's screen (a report is on it).
// Async-signal-safe. Set by whoever takes over the terminal.
void set_signal_restore(void (*restore)(bool leave_screen));

// A run of many files on threads of its own cannot end at once on a
// termination signal: files in their copy back must be finished first.
// From defer_termination on, a termination signal outside a hold (or at
// the end of one) runs the cleanup hook at once, sets *stop (a lock-free
// flag that the run's workers read), is noted and returns; the run winds
// down, and end_deferred_termination then ends the process by the noted
// signal as outside a hold (the cleanup hook again, the restore hook), or
// returns when none came. Calls do not nest; stop must outlive the
// deferral.
void defer_termination(std::atomic<bool>* stop);
void end_deferred_termination();
// The signal noted since defer_termination, or 0.
int deferred_signal();

// Blocks the termination signals in the calling thread, so that worker
// threads leave them to the thread that holds and acts on them.
void block_termination_signals();

// The termination signals blocked in the calling thread for the object's
// lifetime, and the thread's own mask back after it: a thread made
// meanwhile starts with them blocked, so that it cannot take one even
// before its first instruction, and one that came meanwhile waits for the
// calling thread.
class TerminationSignalsBlocked {
  public:
    TerminationSignalsBlocked();
    ~TerminationSignalsBlocked();
    TerminationSignalsBlocked(const TerminationSignalsBlocked&) = delete;
    TerminationSignalsBlocked& operator=(const TerminationSignalsBlocked&) = delete;

  private:
    sigset_t old_;
};

} // namespace core
