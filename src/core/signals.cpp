// The signal handlers and their holds. Everything a handler touches is a
// lock-free atomic or a volatile sig_atomic_t.
#include "core/signals.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iterator>

namespace core {

namespace {

// SIGPIPE among them: output to a closed pipe ends the run as Ctrl-C does,
// after the cleanup, instead of leaving a partial temporary file.
constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<void (*)()> cleanup_hook{nullptr};
std::atomic<void (*)(bool)> restore_hook{nullptr};
std::atomic<void (*)(int)> record_hook{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free);
static_assert(std::atomic<void (*)(bool)>::is_always_lock_free);
static_assert(std::atomic<void (*)(int)>::is_always_lock_free);

// A hold is the thread's own: the handler runs on the thread that the
// signal interrupts and reads that thread's depth. Static thread-local
// storage, which a handler may touch.
thread_local volatile sig_atomic_t hold_depth = 0;
thread_local volatile sig_atomic_t held_signal = 0; // the first signal that came during a hold
volatile sig_atomic_t dying = 0;

// The deferral of a run of many files: its stop flag, and the signal noted.
std::atomic<std::atomic<bool>*> deferred_stop{nullptr};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
volatile sig_atomic_t deferring = 0;
volatile sig_atomic_t deferred = 0;

bool handlers_installed = false;
// What was there before: a sanitizer's handlers report the crash after ours.
struct sigaction old_crash_actions[std::size(kCrashSignals)];

void restore(bool leave_screen) {
    if (auto* r = restore_hook.load()) r(leave_screen);
}

void die_by_default(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

[[noreturn]] void end_by(int sig) {
    if (!dying) {
        dying = 1;
        if (auto* cleanup = cleanup_hook.load()) cleanup();
        restore(true);
        if (auto* record = record_hook.load()) record(sig);
    }
    die_by_default(sig);
    _exit(128 + sig); // only if the signal did not end the process
}

// A signal during a deferral: the partial files go at once, the run is
// told to stop, and the process ends when it has.
void defer(int sig) {
    if (deferred == 0) deferred = sig;
    if (auto* stop = deferred_stop.load()) stop->store(true);
    if (auto* cleanup = cleanup_hook.load()) cleanup();
}

void on_termination(int sig) {
    if (hold_depth > 0) {
        if (held_signal == 0) held_signal = sig;
        return;
    }
    if (deferring != 0) {
        defer(sig);
        return;
    }
    end_by(sig);
}

void on_crash(int sig, siginfo_t* info, void* context) {
    restore(true);
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        if (kCrashSignals[i] != sig) continue;
        const struct sigaction& old = old_crash_actions[i];
        if ((old.sa_flags & SA_SIGINFO) != 0) {
            if (old.sa_sigaction != nullptr) old.sa_sigaction(sig, info, context);
        } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
            old.sa_handler(sig);
        }
        break;
    }
    die_by_default(sig);
}

// A sanitizer's error ends the process without a signal; it calls this
// first. Its report is on the program's screen, so that screen stays.
void on_sanitizer_death() {
    restore(false);
}

} // namespace

} // namespace core

// Present in builds with AddressSanitizer or UndefinedBehaviorSanitizer only.
extern "C" [[gnu::weak]] void __sanitizer_set_death_callback(void (*callback)());

// Hooks that the sanitizers call when they have found an error (unused in
// other builds): AddressSanitizer before its report, which then lands on the
// ordinary screen in readable lines; UndefinedBehaviorSanitizer after it.
extern "C" void __asan_on_error() {
    core::restore(true);
}
extern "C" void __ubsan_on_report() {
    core::restore(false);
}

namespace core {

void install_signal_handlers() {
    if (handlers_installed) return;
    handlers_installed = true;

    struct sigaction term {};
    term.sa_handler = on_termination;
    sigemptyset(&term.sa_mask);
    for (int s : kTerminationSignals)
        sigaddset(&term.sa_mask, s);
    // Restarted calls: a signal held during a file write must not fail it.
    term.sa_flags = SA_RESTART;
    for (int s : kTerminationSignals) {
        // A signal ignored from the start stays ignored: a job started in
        // the background by a shell script, or under nohup, is not meant to
        // end by Ctrl-C or a hang-up.
        struct sigaction inherited {};
        if (sigaction(s, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        sigaction(s, &term, nullptr);
    }

    struct sigaction crash {};
    crash.sa_sigaction = on_crash;
    sigemptyset(&crash.sa_mask);
    crash.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i)
        sigaction(kCrashSignals[i], &crash, &old_crash_actions[i]);

    // A write beyond the file size limit fails with EFBIG, to be reported
    // like any failed write, instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);

    if (__sanitizer_set_death_callback != nullptr)
        __sanitizer_set_death_callback(on_sanitizer_death);
}

void hold_signals() {
    hold_depth = hold_depth + 1;
}

void release_signals() {
    if (hold_depth > 0) hold_depth = hold_depth - 1;
    if (hold_depth != 0 || held_signal == 0) return;
    if (deferring != 0) {
        // Handled as the handler would have, with the signals masked so
        // that it does not come a second time between.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        const int sig = held_signal;
        held_signal = 0;
        defer(sig);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return;
    }
    end_by(held_signal);
}

bool signals_held() {
    return hold_depth > 0;
}

void defer_termination(std::atomic<bool>* stop) {
    deferred_stop.store(stop);
    deferred = 0;
    deferring = 1;
}

void end_deferred_termination() {
    deferring = 0;
    deferred_stop.store(nullptr);
    const int sig = deferred;
    deferred = 0;
    if (sig != 0) end_by(sig);
}

int deferred_signal() {
    return deferred;
}

void set_signal_cleanup(void (*cleanup)()) {
    cleanup_hook.store(cleanup);
}

void set_termination_record(void (*record)(int sig)) {
    record_hook.store(record);
}

void set_signal_restore(void (*r)(bool leave_screen)) {
    restore_hook.store(r);
}

void block_termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kTerminationSignals)
        sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignalsBlocked::TerminationSignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, nullptr, &old_);
    block_termination_signals();
}

TerminationSignalsBlocked::~TerminationSignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

} // namespace core
