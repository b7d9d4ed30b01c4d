// Reading the pass phrase. The terminal's echo is off only while a line is
// read, and a termination signal that comes meanwhile turns it back on
// before the process ends (the restore hook of the signal handlers). A
// shell that takes the terminal back from a stopped job (Ctrl-Z) turns the
// echo on again; the echo goes off once more when the job continues.
#include "cli/pass_phrase.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "cli/std_streams.h"
#include "core/secrets.h"
#include "core/signals.h"
#include "engine/secret_job.h"

namespace cli {

namespace {

constexpr char kTerminal[] = "/dev/tty";

// The bytes of a line that are read at most: a pass phrase, a carriage
// return and one byte more, which tells that the line is too long.
constexpr std::size_t kLineLimit = kMaxPhrase + 2;

// The typed or read pass phrase, and the second typing; static, on locked
// pages of their own, cleared as soon as the key is made or the two are
// compared.
alignas(core::kSecretAlign) char Phrase[kLineLimit + 1];
alignas(core::kSecretAlign) char Again[kLineLimit + 1];

// The one job of a run, on locked pages of its own: its key is made in it
// where it stands and cleared there, so that no copy of the key stays on
// a stack.
transform::SecretJob& secret_job() {
    static transform::SecretJob job;
    return job;
}

// Locks the phrase buffers once, saying once when the system refuses them
// or the job's pages.
void keep_phrases() {
    static bool done = false;
    if (done) return;
    done = true;
    const bool phrase = core::keep_secret(Phrase, sizeof Phrase);
    const bool job = secret_job().locked();
    if (!core::keep_secret(Again, sizeof Again) || !phrase || !job) warn_unlocked();
}

// The terminal's settings before the echo went off, those with it off,
// and the descriptor on which they are; -1 while the echo is on.
struct termios Saved;
struct termios Quiet;
volatile std::sig_atomic_t EchoOffFd = -1;

void restore_echo(bool) {
    const int fd = EchoOffFd;
    if (fd >= 0) tcsetattr(fd, TCSANOW, &Saved);
}

void echo_off_again(int) {
    const int saved_errno = errno;
    const int fd = EchoOffFd;
    if (fd >= 0) tcsetattr(fd, TCSANOW, &Quiet);
    errno = saved_errno;
}

enum class Line { Read, Nothing, TooLong, Nul, Error };

// One line, without its line end ("\n" or "\r\n"), byte by byte so that
// nothing after it is consumed (the descriptor may carry the data next).
// Nothing: the end came before any byte, so there is no line at all. The
// reading stops at the limit, and at a NUL byte, which a C string of the
// key would silently end at.
Line read_line(int fd, char* buf, int& error) {
    std::size_t n = 0;
    bool any = false;
    Line l = Line::Read;
    for (;;) {
        char c;
        const ssize_t r = ::read(fd, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            error = errno;
            l = Line::Error;
            break;
        }
        if (r == 0) break;
        any = true;
        if (c == '\n') break;
        if (c == '\0') {
            l = Line::Nul;
            break;
        }
        buf[n++] = c;
        // A phrase of the longest length may still be followed by "\r\n".
        if (n == kLineLimit || (n == kMaxPhrase + 1 && c != '\r')) {
            l = Line::TooLong;
            break;
        }
    }
    if (l == Line::Read && n > 0 && buf[n - 1] == '\r') --n;
    buf[n] = '\0';
    if (l == Line::Read && n > kMaxPhrase) l = Line::TooLong;
    if (l != Line::Read) {
        transform::cleanse(buf, kLineLimit + 1);
        return l;
    }
    return any ? Line::Read : Line::Nothing;
}

Failure line_failure(Line l, const char* source, int error) {
    switch (l) {
    case Line::Read:
        return {};
    case Line::Nothing:
        return {.status = kExitInput, .path = source, .reason = "no pass phrase came"};
    case Line::TooLong:
        return {.status = kExitUsage,
                .path = source,
                .reason = "the pass phrase is longer than 1024 characters"};
    case Line::Nul:
        return {.status = kExitUsage,
                .path = source,
                .reason = "the pass phrase holds a NUL byte, which a pass phrase cannot hold"};
    case Line::Error:
        break;
    }
    return {.status = kExitInput, .path = source, .error = error};
}

// One prompt and one line with the echo off. The prompt comes once the
// echo is off, so what is typed after it shows never.
Failure ask(int tty, const char* prompt, char* buf) {
    const bool terminal = tcgetattr(tty, &Saved) == 0;
    if (terminal) {
        Quiet = Saved;
        Quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        Quiet.c_lflag |= ECHONL | ICANON;
        EchoOffFd = tty;
        tcsetattr(tty, TCSAFLUSH, &Quiet);
    }
    (void)!::write(tty, prompt, std::strlen(prompt));
    int error = 0;
    const Line l = read_line(tty, buf, error);
    if (terminal) {
        tcsetattr(tty, TCSANOW, &Saved);
        EchoOffFd = -1;
    }
    if (l != Line::Read) (void)!::write(tty, "\n", 1); // no Enter echoed the line end
    return line_failure(l, kTerminal, error);
}

Failure from_terminal(bool twice) {
    const int tty = ::open(kTerminal, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return {.status = kExitInput,
                .path = kTerminal,
                .error = errno,
                .more = "quillok: no terminal to ask for the pass phrase: give it with "
                        "--pass-file, --pass-fd or -k"};
    core::set_signal_restore(restore_echo);
    struct sigaction cont {
    }, old_cont{};
    cont.sa_handler = echo_off_again;
    cont.sa_flags = SA_RESTART;
    sigemptyset(&cont.sa_mask);
    sigaction(SIGCONT, &cont, &old_cont);
    Failure f = ask(tty, "Pass phrase: ", Phrase);
    if (f.ok() && twice) {
        f = ask(tty, "Pass phrase again: ", Again);
        if (f.ok() && std::strcmp(Phrase, Again) != 0)
            f = {.status = kExitUsage, .reason = "the two pass phrases differ; nothing was done"};
    }
    transform::cleanse(Again, sizeof Again);
    sigaction(SIGCONT, &old_cont, nullptr);
    core::set_signal_restore(nullptr);
    close(tty);
    return f;
}

Failure from_fd(int fd, const char* name) {
    int error = 0;
    const Line l = read_line(fd, Phrase, error);
    return line_failure(l, name, error);
}

Failure from_file(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {.status = kExitInput, .path = path, .error = errno};
    const Failure f = from_fd(fd, path);
    close(fd);
    return f;
}

// The option's parser has taken it out of argv and checked its length.
Failure from_argument(const char* phrase) {
    std::memcpy(Phrase, phrase, std::strlen(phrase) + 1);
    wipe_secret_options();
    return {};
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10; // checked by the option's parser
}

} // namespace

Failure check_pass_fd(const Options& o, bool output_is_stdout) {
    if (o.source != PhraseSource::Fd) return {};
    static char name[40];
    std::snprintf(name, sizeof name, "file descriptor %d", o.pass_fd);
    const int flags = fcntl(o.pass_fd, F_GETFL);
    if (flags < 0 || std_stream_was_closed(o.pass_fd))
        return {.status = kExitInput, .path = name, .error = EBADF};
    if ((flags & O_ACCMODE) == O_WRONLY)
        return {.status = kExitInput, .path = name, .reason = "is not open for reading"};
    if (o.pass_fd == STDOUT_FILENO && output_is_stdout)
        return {
            .status = kExitUsage, .path = name, .reason = "is standard output, which is OUTPUT"};
    return {};
}

transform::Job& run_job() {
    keep_phrases();
    return secret_job().job();
}

void clear_run_job() {
    secret_job().clear();
}

void warn_unlocked() {
    static bool said = false;
    if (said) return;
    said = true;
    say("warning: memory cannot be locked (see ulimit -l): the pass phrase and the key "
        "may reach the swap");
}

Failure make_key(Options& o, transform::Key& key) {
    keep_phrases();
    if (o.source == PhraseSource::Hex) {
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<unsigned char>(hex_digit(o.hex[2 * i]) << 4 |
                                                hex_digit(o.hex[2 * i + 1]));
        wipe_secret_options();
        return {};
    }
    static char fd_name[40];
    Failure f;
    switch (o.source) {
    case PhraseSource::Terminal:
        f = from_terminal(o.operation == transform::Operation::Encrypt);
        break;
    case PhraseSource::Argument:
        f = from_argument(o.phrase);
        break;
    case PhraseSource::Fd:
        std::snprintf(fd_name, sizeof fd_name, "file descriptor %d", o.pass_fd);
        f = from_fd(o.pass_fd, fd_name);
        break;
    case PhraseSource::File:
        f = from_file(o.pass_file);
        break;
    case PhraseSource::Hex:
        break;
    }
    if (f.ok()) {
        if (o.kind == KeyKind::Short && std::strlen(Phrase) > transform::kBlockSize)
            say("warning: with -e and -d only the first 8 bytes of the pass phrase count "
                "(-E and -D use all of it)");
        if (o.kind == KeyKind::Short)
            transform::short_key(Phrase, key);
        else
            transform::extended_key(Phrase, key);
    }
    transform::cleanse(Phrase, sizeof Phrase);
    return f;
}

} // namespace cli
