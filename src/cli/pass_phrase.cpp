// Reading the pass phrase. The terminal's echo is off only while a line is
// read, and a termination signal that comes meanwhile turns it back on
// before the process ends (the restore hook of the signal handlers). A
// shell that takes the terminal back from a stopped job (Ctrl-Z) turns the
// echo on again; the echo goes off once more when the job continues.
#include "cli/pass_phrase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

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
// a stack. --rekey's encryption has the second, for the new key.
transform::SecretJob& secret_job() {
    static transform::SecretJob job;
    return job;
}
transform::SecretJob& new_key_secret_job() {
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
    const bool job = secret_job().locked() && new_key_secret_job().locked();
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

// Reads and drops what is left of a line refused before its end. On the
// terminal the rest would otherwise stay in its input, for the shell to
// run as a command (and keep in its history) once the program has ended.
void drop_rest_of_line(int fd) {
    for (;;) {
        char c;
        const ssize_t r = ::read(fd, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || c == '\n') break;
    }
    // The byte went through a register and the stack only; nothing to clear.
}

// One line, without its line end ("\n" or "\r\n"), byte by byte so that
// nothing after it is consumed (the descriptor may carry the data next).
// Nothing: the end came before any byte, so there is no line at all. The
// reading stops at the limit, and at a NUL byte, which a C string of the
// key would silently end at; with `whole_line` (the terminal) the rest of
// such a line is then read and dropped.
Line read_line(int fd, char* buf, int& error, bool whole_line = false) {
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
    if (whole_line && (l == Line::TooLong || l == Line::Nul)) drop_rest_of_line(fd);
    if (l == Line::Read && n > 0 && buf[n - 1] == '\r') --n;
    buf[n] = '\0';
    if (l == Line::Read && n > kMaxPhrase) l = Line::TooLong;
    if (l != Line::Read) {
        core::wipe(buf, kLineLimit + 1);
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
    const Line l = read_line(tty, buf, error, true);
    if (terminal) {
        tcsetattr(tty, TCSANOW, &Saved);
        EchoOffFd = -1;
    }
    if (l != Line::Read) (void)!::write(tty, "\n", 1); // no Enter echoed the line end
    return line_failure(l, kTerminal, error);
}

Failure from_terminal(bool twice, const char* prompt, const char* again) {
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
    Failure f = ask(tty, prompt, Phrase);
    if (f.ok() && twice) {
        f = ask(tty, again, Again);
        if (f.ok() && std::strcmp(Phrase, Again) != 0)
            f = {.status = kExitUsage, .reason = "the two pass phrases differ; nothing was done"};
    }
    core::wipe(Again, sizeof Again);
    sigaction(SIGCONT, &old_cont, nullptr);
    core::set_signal_restore(nullptr);
    close(tty);
    return f;
}

// How a pass phrase's descriptor is named in a failure.
std::string fd_text(int fd) {
    return "file descriptor " + std::to_string(fd);
}

Failure from_fd(int fd, const char* name) {
    int error = 0;
    const Line l = read_line(fd, Phrase, error);
    return line_failure(l, name, error);
}

// Whether two descriptors lead to one file or pipe: a file opened anew by
// one of its names (/dev/stdin, /proc/self/fd/0) has an offset of its own,
// but its first line is the data's first line all the same.
bool same_inode(int a, int b) {
    struct stat sa {
    }, sb{};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

Failure from_file(const char* path, int data_fd) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {.status = kExitInput, .path = path, .error = errno};
    // As --pass-fd is refused on INPUT's descriptor: the phrase would be
    // the data's first line, and the data what follows it.
    Failure f = data_fd >= 0 && same_inode(fd, data_fd)
                    ? Failure{.status = kExitUsage,
                              .path = path,
                              .reason = "is INPUT too: the pass phrase would be the first line "
                                        "of the data"}
                    : from_fd(fd, path);
    close(fd);
    return f;
}

// The option's parser has taken it out of argv (or the environment) and
// checked its length; `wipe` clears its copy.
Failure from_argument(const char* phrase, void (*wipe)()) {
    std::memcpy(Phrase, phrase, std::strlen(phrase) + 1);
    wipe();
    return {};
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10; // checked by the option's parser
}

// The full-screen program's field takes an extended phrase of up to
// kMaxTypedPhrase bytes. A file encrypted under a longer one could be
// opened by this command alone, so encryption refuses it; a decryption
// takes it (a file made so by an earlier version must stay readable) and
// says so. The short key takes 8 bytes of any phrase, which the field holds.
Failure typeable(KeyKind kind, bool encrypt, std::size_t length) {
    if (kind != KeyKind::Extended || length <= kMaxTypedPhrase) return {};
    if (encrypt)
        return {.status = kExitUsage,
                .reason = "the pass phrase is longer than 1000 bytes, which the full-screen "
                          "program cannot take: the file could not be decrypted there"};
    say("warning: the pass phrase is longer than 1000 bytes, which the full-screen program "
        "cannot take");
    return {};
}

// Where one key comes from and what it is for: the old key of a run or
// of --rekey, or --rekey's new one.
struct KeySpec {
    PhraseSource source;
    const char* phrase; // Argument, Env: the parser's copy (nullptr: Env not set)
    const char* hex;
    int fd;
    const char* file;
    const char* env;
    KeyKind kind;
    bool encrypt; // the terminal asks twice; an untypeable phrase is refused
    const char* prompt;
    const char* again;
    void (*wipe)(); // clears the parser's copies
};

Failure make_key_of(const KeySpec& k, transform::Key& key, int data_fd) {
    keep_phrases();
    if (k.source == PhraseSource::Hex) {
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<unsigned char>(hex_digit(k.hex[2 * i]) << 4 |
                                                hex_digit(k.hex[2 * i + 1]));
        k.wipe();
        return {};
    }
    Failure f;
    switch (k.source) {
    case PhraseSource::Terminal:
        f = from_terminal(k.encrypt, k.prompt, k.again);
        break;
    case PhraseSource::Argument:
        f = from_argument(k.phrase, k.wipe);
        break;
    case PhraseSource::Env:
        if (k.phrase == nullptr)
            return {.status = kExitInput,
                    .path = k.env,
                    .reason = "is not set in the environment: no pass phrase came"};
        f = from_argument(k.phrase, k.wipe);
        break;
    case PhraseSource::Fd: {
        const std::string name = fd_text(k.fd);
        f = from_fd(k.fd, name.c_str());
        if (!f.ok()) f = kept(f);
        break;
    }
    case PhraseSource::File:
        f = from_file(k.file, data_fd);
        break;
    case PhraseSource::Hex:
        break;
    }
    if (f.ok()) f = typeable(k.kind, k.encrypt, std::strlen(Phrase));
    if (f.ok()) {
        if (k.kind == KeyKind::Short && std::strlen(Phrase) > transform::kBlockSize)
            say("warning: with -e and -d only the first 8 bytes of the pass phrase count "
                "(-E and -D use all of it)");
        if (k.kind == KeyKind::Short)
            transform::short_key(Phrase, key);
        else
            transform::extended_key(Phrase, key);
    }
    core::wipe(Phrase, sizeof Phrase);
    return f;
}

Failure check_fd(int fd, bool output_is_stdout) {
    const int flags = fcntl(fd, F_GETFL);
    Failure f;
    if (flags < 0 || std_stream_was_closed(fd))
        f = {.status = kExitInput, .error = EBADF};
    else if ((flags & O_ACCMODE) == O_WRONLY)
        f = {.status = kExitInput, .reason = "is not open for reading"};
    else if (fd == STDOUT_FILENO && output_is_stdout)
        f = {.status = kExitUsage, .reason = "is standard output, which is OUTPUT"};
    if (f.ok()) return f;
    const std::string name = fd_text(fd);
    f.path = name.c_str();
    return kept(f);
}

} // namespace

Failure check_pass_fd(const Options& o, bool output_is_stdout) {
    if (o.source == PhraseSource::Fd)
        if (Failure f = check_fd(o.pass_fd, output_is_stdout); !f.ok()) return f;
    if (o.action == Action::Rekey && o.new_key.source == PhraseSource::Fd)
        return check_fd(o.new_key.pass_fd, output_is_stdout);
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

Failure make_key(Options& o, transform::Key& key, int data_fd) {
    const bool encrypt = o.operation == transform::Operation::Encrypt;
    return make_key_of({.source = o.source,
                        .phrase = o.phrase,
                        .hex = o.hex,
                        .fd = o.pass_fd,
                        .file = o.pass_file,
                        .env = o.pass_env,
                        .kind = o.kind,
                        .encrypt = encrypt,
                        .prompt = "Pass phrase: ",
                        .again = "Pass phrase again: ",
                        .wipe = wipe_secret_options},
                       key, data_fd);
}

transform::Job& new_key_job() {
    keep_phrases();
    return new_key_secret_job().job();
}

void clear_new_key_job() {
    new_key_secret_job().clear();
}

Failure make_new_key(Options& o, transform::Key& key) {
    const Options::NewKey& n = o.new_key;
    return make_key_of({.source = n.source,
                        .phrase = n.phrase,
                        .hex = n.hex,
                        .fd = n.pass_fd,
                        .file = n.pass_file,
                        .env = n.pass_env,
                        .kind = n.kind_given ? n.kind : o.kind,
                        .encrypt = true,
                        .prompt = "New pass phrase: ",
                        .again = "New pass phrase again: ",
                        .wipe = wipe_new_secret_options},
                       key, -1);
}

} // namespace cli
