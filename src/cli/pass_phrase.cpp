// Reading the pass phrase. The terminal's echo is off only while a line is
// read, and a termination signal that comes meanwhile turns it back on
// before the process ends (the restore hook of the signal handlers).
#include "cli/pass_phrase.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "core/signals.h"

namespace cli {

namespace {

constexpr char kTerminal[] = "/dev/tty";

// The typed or read pass phrase, and the second typing; static, cleared
// as soon as the key is made or the two are compared.
char Phrase[kMaxPhrase + 1];
char Again[kMaxPhrase + 1];

// The terminal's settings before the echo went off, and the descriptor on
// which to put them back; -1 while the echo is on.
struct termios Saved;
volatile std::sig_atomic_t EchoOffFd = -1;

void restore_echo(bool) {
    const int fd = EchoOffFd;
    if (fd >= 0) tcsetattr(fd, TCSANOW, &Saved);
}

enum class Line { Read, Nothing, TooLong, Error };

// One line, without its line end ("\n" or "\r\n"), byte by byte so that
// nothing after it is consumed (the descriptor may carry the data next).
// Nothing: the end came before any byte, so there is no line at all.
Line read_line(int fd, char* buf, int& error) {
    std::size_t n = 0;
    bool any = false, too_long = false;
    for (;;) {
        char c;
        const ssize_t r = ::read(fd, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            error = errno;
            transform::cleanse(buf, kMaxPhrase + 1);
            return Line::Error;
        }
        if (r == 0) break;
        any = true;
        if (c == '\n') break;
        if (n < kMaxPhrase)
            buf[n++] = c;
        else
            too_long = true;
    }
    if (n > 0 && buf[n - 1] == '\r') --n;
    buf[n] = '\0';
    if (too_long) {
        transform::cleanse(buf, kMaxPhrase + 1);
        return Line::TooLong;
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
        struct termios quiet = Saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL | ICANON;
        EchoOffFd = tty;
        tcsetattr(tty, TCSAFLUSH, &quiet);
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
    Failure f = ask(tty, "Pass phrase: ", Phrase);
    if (f.ok() && twice) {
        f = ask(tty, "Pass phrase again: ", Again);
        if (f.ok() && std::strcmp(Phrase, Again) != 0)
            f = {.status = kExitUsage, .reason = "the two pass phrases differ; nothing was done"};
    }
    transform::cleanse(Again, sizeof Again);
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

Failure from_argument(char* phrase) {
    const std::size_t n = std::strlen(phrase);
    Failure f;
    if (n > kMaxPhrase)
        f = {.status = kExitUsage, .reason = "the pass phrase is longer than 1024 characters"};
    else
        std::memcpy(Phrase, phrase, n + 1);
    // Shortens the time in which the process list shows it.
    transform::cleanse(phrase, n);
    return f;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10; // checked by the option's parser
}

} // namespace

Failure make_key(Options& o, transform::Key& key) {
    if (o.source == PhraseSource::Hex) {
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<unsigned char>(hex_digit(o.hex[2 * i]) << 4 |
                                                hex_digit(o.hex[2 * i + 1]));
        transform::cleanse(o.hex, 2 * key.size());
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
        key = o.kind == KeyKind::Short ? transform::short_key(Phrase)
                                       : transform::extended_key(Phrase);
    }
    transform::cleanse(Phrase, sizeof Phrase);
    return f;
}

} // namespace cli
