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
static_assert(std::atomic<void (*)()>::is_always_lock_free);
static_assert(std::atomic<void (*)(bool)>::is_always_lock_free);

volatile sig_atomic_t hold_depth = 0;
volatile sig_atomic_t held_signal = 0; // the first signal that came during a hold
volatile sig_atomic_t dying = 0;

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
    }
    die_by_default(sig);
    _exit(128 + sig); // only if the signal did not end the process
}

void on_termination(int sig) {
    if (hold_depth > 0) {
        if (held_signal == 0) held_signal = sig;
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
    if (hold_depth == 0 && held_signal != 0) end_by(held_signal);
}

bool signals_held() {
    return hold_depth > 0;
}

void set_signal_cleanup(void (*cleanup)()) {
    cleanup_hook.store(cleanup);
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

} // namespace core
