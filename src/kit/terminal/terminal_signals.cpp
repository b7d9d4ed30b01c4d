// The terminal backend's handlers for SIGWINCH, SIGCONT and SIGTSTP, and
// the terminal handed back from a signal with precomputed bytes.
#include "kit/terminal/terminal_signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "kit/terminal/terminal_backend.h"

namespace kit {

namespace {

// What the signal handlers need, set up while the terminal is open. Only
// plain data, so that a handler can use it.
struct SignalState {
    volatile sig_atomic_t active = 0;    // the terminal is in the program's modes
    volatile sig_atomic_t resized = 0;   // SIGWINCH came
    volatile sig_atomic_t continued = 0; // the process went on after a stop
    int tty_fd = -1;
    int wake_read = -1; // self-pipe: a handler wakes a waiting read_event
    int wake_write = -1;
    termios shell_modes{}; // the terminal's modes before the program
    // Mouse reporting off, attributes normal, cursor shown.
    char reset[160] = {};
    std::size_t reset_len = 0;
    // Leaving the program's screen: the alternate screen, or the last line.
    char leave[96] = {};
    std::size_t leave_len = 0;
};

SignalState sig_state;

struct sigaction old_winch, old_tstp, old_cont;

void write_all(int fd, const char* s, std::size_t n) noexcept {
    while (n > 0) {
        const ssize_t w = ::write(fd, s, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}

void wake() noexcept {
    const int saved = errno;
    if (sig_state.wake_write >= 0) {
        const char c = 'w';
        [[maybe_unused]] ssize_t w = ::write(sig_state.wake_write, &c, 1);
    }
    errno = saved;
}

void on_winch(int) {
    sig_state.resized = 1;
    wake();
}

// Continued after any stop: the shell may have drawn over the screen, and
// the size may have changed meanwhile.
void on_cont(int) {
    sig_state.resized = 1;
    wake();
}

// Ctrl-Z: hand the terminal back, stop, and take it again when continued.
void on_tstp(int) {
    const int saved = errno;
    if (sig_state.active) {
        write_all(sig_state.tty_fd, sig_state.reset, sig_state.reset_len);
        write_all(sig_state.tty_fd, sig_state.leave, sig_state.leave_len);
        tcsetattr(sig_state.tty_fd, TCSADRAIN, &sig_state.shell_modes);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    struct sigaction ours {};
    sigaction(SIGTSTP, &dfl, &ours);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    // Here again after SIGCONT.
    sigaction(SIGTSTP, &ours, nullptr);
    if (sig_state.active) sig_state.continued = 1;
    wake();
    errno = saved;
}

void catch_signal(int sig, void (*handler)(int), struct sigaction* old) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // Restarted calls: a resize during a file write must not fail the write.
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, old);
}

// The length of the padding at s ("$<...>"), or 0 when none starts there.
std::size_t padding_at(const char* s) {
    if (s[0] != '$' || s[1] != '<') return 0;
    std::size_t i = 2;
    bool digits = false, dot = false;
    for (; (s[i] >= '0' && s[i] <= '9') || (s[i] == '.' && !dot); ++i) {
        if (s[i] == '.')
            dot = true;
        else
            digits = true;
    }
    while (s[i] == '*' || s[i] == '/')
        ++i;
    return digits && s[i] == '>' ? i + 1 : 0;
}

void append(char* buf, std::size_t size, std::size_t& len, const char* s) {
    if (s == nullptr) return;
    char bare[160];
    const std::size_t n = terminal_signals::without_padding(s, bare, sizeof bare);
    // An odd terminfo entry: better nothing than a cut sequence.
    if (n + 1 >= sizeof bare || len + n > size) return;
    std::memcpy(buf + len, bare, n);
    len += n;
}

} // namespace

void TerminalBackend::restore_after_signal(bool leave_screen) noexcept {
    if (!sig_state.active) return;
    sig_state.active = 0;
    write_all(sig_state.tty_fd, sig_state.reset, sig_state.reset_len);
    if (leave_screen) write_all(sig_state.tty_fd, sig_state.leave, sig_state.leave_len);
    tcsetattr(sig_state.tty_fd, TCSADRAIN, &sig_state.shell_modes);
}

namespace terminal_signals {

void catch_signals(int tty_fd) {
    sig_state.tty_fd = tty_fd;
    tcgetattr(tty_fd, &sig_state.shell_modes);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        sig_state.wake_read = pipe_fds[0];
        sig_state.wake_write = pipe_fds[1];
    }
    catch_signal(SIGWINCH, on_winch, &old_winch);
    catch_signal(SIGCONT, on_cont, &old_cont);
    sigaction(SIGTSTP, nullptr, &old_tstp);
    if (old_tstp.sa_handler != SIG_IGN) catch_signal(SIGTSTP, on_tstp, nullptr);
}

void uncatch_signals() {
    sigaction(SIGWINCH, &old_winch, nullptr);
    sigaction(SIGCONT, &old_cont, nullptr);
    sigaction(SIGTSTP, &old_tstp, nullptr);
    if (sig_state.wake_read >= 0) ::close(sig_state.wake_read);
    if (sig_state.wake_write >= 0) ::close(sig_state.wake_write);
    sig_state.wake_read = sig_state.wake_write = -1;
    sig_state.tty_fd = -1;
}

bool caught() {
    return sig_state.tty_fd >= 0;
}

std::size_t without_padding(const char* in, char* out, std::size_t size) {
    if (size == 0) return 0;
    std::size_t n = 0;
    for (const char* p = in; *p != '\0' && n + 1 < size;) {
        if (const std::size_t pad = padding_at(p); pad > 0) {
            p += pad;
            continue;
        }
        out[n++] = *p++;
    }
    out[n] = '\0';
    return n;
}

void clear_hand_back() {
    sig_state.reset_len = 0;
    sig_state.leave_len = 0;
}

void add_reset(const char* bytes) {
    append(sig_state.reset, sizeof sig_state.reset, sig_state.reset_len, bytes);
}

void add_leave(const char* bytes) {
    append(sig_state.leave, sizeof sig_state.leave, sig_state.leave_len, bytes);
}

void activate() {
    sig_state.resized = 0;
    sig_state.continued = 0;
    sig_state.active = 1;
}

void resume() {
    sig_state.active = 1;
}

void hand_back() {
    write_all(sig_state.tty_fd, sig_state.reset, sig_state.reset_len);
    tcsetattr(sig_state.tty_fd, TCSADRAIN, &sig_state.shell_modes);
    sig_state.active = 0;
}

void write_tty(const char* bytes, std::size_t n) noexcept {
    write_all(sig_state.tty_fd, bytes, n);
}

int wake_fd() {
    return sig_state.wake_read;
}

Noted take_noted() {
    if (sig_state.wake_read >= 0) {
        char buf[64];
        while (::read(sig_state.wake_read, buf, sizeof buf) > 0) {
        }
    }
    Noted n;
    n.continued = sig_state.continued != 0;
    sig_state.continued = 0;
    n.resized = sig_state.resized != 0;
    sig_state.resized = 0;
    return n;
}

} // namespace terminal_signals

} // namespace kit
