#include "kit/display.h"

#include <atomic>
#include <csignal>
#include <unistd.h>

#include "kit/backend.h"
#include "kit/screen.h"
#include "kit/terminal_backend.h"

namespace kit {

namespace {

bool display_is_open = false;

TerminalBackend& terminal() {
    static TerminalBackend t;
    return t;
}

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<void (*)()> cleanup_hook{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free);

volatile sig_atomic_t hold_depth = 0;
volatile sig_atomic_t held_signal = 0; // the first signal that came during a hold
volatile sig_atomic_t dying = 0;

bool handlers_installed = false;
// What was there before: a sanitizer's handlers report the crash after ours.
struct sigaction old_crash_actions[sizeof kCrashSignals / sizeof kCrashSignals[0]];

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
        TerminalBackend::restore_after_signal();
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
    TerminalBackend::restore_after_signal();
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
    TerminalBackend::restore_after_signal(false);
}

} // namespace

// Present in builds with AddressSanitizer or UndefinedBehaviorSanitizer only.
extern "C" [[gnu::weak]] void __sanitizer_set_death_callback(void (*callback)());

// Hooks that the sanitizers call when they have found an error (unused in
// other builds): AddressSanitizer before its report, which then lands on the
// ordinary screen in readable lines; UndefinedBehaviorSanitizer after it.
extern "C" void __asan_on_error() {
    TerminalBackend::restore_after_signal(true);
}
extern "C" void __ubsan_on_report() {
    TerminalBackend::restore_after_signal(false);
}

void open_display() {
    if (display_is_open) return;
    // Before the terminal is taken, so that no signal finds it half set up
    // without a handler to hand it back.
    install_signal_handlers();
    // A signal while the terminal is half taken is acted on once the
    // terminal can be handed back whole.
    hold_signals();
    terminal().open();
    set_backend(&terminal());
    display_is_open = true;
    release_signals();
}

void open_display(Backend* b) {
    if (display_is_open) close_display();
    set_backend(b);
    display_is_open = true;
}

void close_display() {
    if (!display_is_open) return;
    hold_signals();
    if (Backend* b = backend()) b->close();
    set_backend(nullptr);
    display_is_open = false;
    release_signals();
}

bool display_open() {
    return display_is_open;
}

void refresh() {
    if (Backend* b = backend()) b->present(vscreen());
}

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
    for (int s : kTerminationSignals)
        sigaction(s, &term, nullptr);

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

} // namespace kit
