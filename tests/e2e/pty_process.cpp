/*
 * Runs one program on a pseudo-terminal and keeps hold of its master side and its process id. The
 * constructor prepares everything, forks, and then waits on a pipe until the exec has succeeded or
 * failed, so an object exists only for a program that really started. From then on the master is
 * non-blocking: callers poll for readiness, then read or write what fits. The exit status is
 * collected once, and reaped_ records that, since the process id may be reused afterwards. The
 * destructor kills and collects a program that is still uncollected.
 */
#include "e2e/pty_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace e2e {

namespace {

// Reads errno when called, which is why the forkpty and child failures below put their saved
// number back first.
std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The environment of the program: ours with the options applied.
std::vector<std::string> child_environment(const PtyOptions& o) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    auto apply = [&env](const std::string& name, const std::optional<std::string>& value) {
        // The "=" keeps TERM from matching TERMINFO. Every entry of the name goes, duplicates
        // included, and no value means removal only.
        std::string prefix = name + "=";
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
        if (value) env.push_back(prefix + *value);
    };
    apply("TERM", o.term);
    apply("LINES", std::nullopt);
    apply("COLUMNS", std::nullopt);
    if (!o.locale.empty()) apply("LC_ALL", o.locale);
    if (!o.escdelay.empty()) apply("ESCDELAY", o.escdelay);
    // Applied last, so these win over the settings above, and the last of two entries for one name
    // counts.
    for (const auto& [name, value] : o.env)
        apply(name, value);
    return env;
}

// The pointers lead into v's own strings, so v must outlive them unchanged. The closing null is
// what exec needs to find the end.
std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// An exit with 3 gives 3; death by SIGKILL (9) gives 137.
int decode_status(int st) {
    return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
}

} // namespace

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const PtyOptions& options)
    : stderr_path_(options.stderr_path) {
    if (argv.empty()) throw std::runtime_error("PtyTerm: empty argv");

    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> env = child_environment(options);
    std::vector<char*> envp = c_strings(env);
    std::vector<std::string> argv_copy = argv;
    std::vector<char*> args = c_strings(argv_copy);
    int err_fd = -1;
    if (!stderr_path_.empty()) {
        // Opened before the child's chdir, so a relative path counts from the test's directory.
        // The descriptor closes on exec, but the copy that dup2 makes does not.
        err_fd = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err_fd < 0) throw std::runtime_error(errno_text("PtyTerm: open " + stderr_path_));
    }
    // The child reports a failed chdir or exec through this pipe; a
    // successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        if (err_fd >= 0) close(err_fd);
        throw std::runtime_error(errno_text("PtyTerm: pipe"));
    }

    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(options.rows);
    ws.ws_col = static_cast<unsigned short>(options.cols);
    // The size is set before the program starts, so its first query already sees it.
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
        close(report[0]);
        // Blocked and ignored signals survive an exec; without this reset the program would
        // inherit the test runner's.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig)
            ::signal(sig, SIG_DFL);
        // The first failing step sets the stage and skips the rest, so errno still belongs to it
        // when it is sent.
        int stage = 0;
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) stage = 1;
        if (stage == 0 && err_fd >= 0 && dup2(err_fd, STDERR_FILENO) < 0) stage = 2;
        if (stage == 0) {
            execvpe(args[0], args.data(), envp.data());
            stage = 3;
        }
        int msg[2] = {stage, errno};
        ssize_t ignored = ::write(report[1], msg, sizeof msg);
        (void)ignored;
        // Unlike exit, this neither flushes the stdio buffers copied from the parent nor runs its
        // exit handlers.
        _exit(127);
    }
    int fork_errno = errno;
    // While the parent held this end open, the read below would never see the pipe close after a
    // good exec.
    close(report[1]);
    if (err_fd >= 0) close(err_fd);
    if (pid_ < 0) {
        close(report[0]);
        errno = fork_errno;
        throw std::runtime_error(errno_text("PtyTerm: forkpty"));
    }
    // Programs started later must not inherit the master, or closing it here would not hang up the
    // terminal.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    int msg[2] = {0, 0};
    ssize_t n;
    do {
        n = ::read(report[0], msg, sizeof msg);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    // A full message means failure; a closed pipe reads as 0 bytes. The destructor does not run
    // when a constructor throws, so the child and the master are released here.
    if (n == static_cast<ssize_t>(sizeof msg)) {
        waitpid(pid_, nullptr, 0);
        close(master_);
        static const char* const kStage[] = {"", "chdir ", "redirect stderr of ", "exec "};
        std::string what =
            std::string("PtyTerm: ") + kStage[msg[0]] + (msg[0] == 1 ? options.cwd : argv[0]);
        errno = msg[1];
        throw std::runtime_error(errno_text(what));
    }
}

PtyProcess::~PtyProcess() {
    // The kill comes first, as the wait would otherwise last as long as the program runs.
    if (!reaped_) {
        kill_group();
        int st = 0;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
    if (master_ >= 0) close(master_);
}

void PtyProcess::kill_group() {
    // The program leads its own session; its group holds what it started.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

bool PtyProcess::try_reap() {
    if (reaped_) return true;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    // waitpid gives 0 while the program still runs.
    if (r != pid_) return false;
    reaped_ = true;
    status_ = decode_status(st);
    return true;
}

void PtyProcess::signal(int sig) {
    // Trying to reap first keeps the signal from a process id that is no longer the program's.
    if (!try_reap()) ::kill(pid_, sig);
}

void PtyProcess::kill_and_reap() {
    kill_group();
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    // Fixed at 137, even if the program had just ended by itself.
    status_ = 128 + SIGKILL;
}

std::string PtyProcess::stderr_text() const {
    if (stderr_path_.empty()) return {};
    std::ifstream in(stderr_path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool PtyProcess::wait_readable(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    // A hangup counts as ready too, so the caller goes on to read and finds the end.
    return poll(&p, 1, timeout_ms) > 0;
}

bool PtyProcess::wait_writable(int timeout_ms) {
    pollfd p{master_, POLLOUT, 0};
    return poll(&p, 1, timeout_ms) > 0;
}

// Since 0 means either nothing yet or the end, callers tell them apart with at_end(), which stays
// true once set.
std::size_t PtyProcess::read(char* buf, std::size_t size) {
    if (eof_) return 0;
    for (;;) {
        ssize_t n = ::read(master_, buf, size);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return 0;
        // 0, or EIO once every holder of the slave side has closed it.
        eof_ = true;
        return 0;
    }
}

// A short count is normal when the pty fills; the caller sends the remainder later.
long PtyProcess::write(const char* bytes, std::size_t len) {
    for (;;) {
        ssize_t n = ::write(master_, bytes, len);
        if (n > 0) return static_cast<long>(n);
        if (n == 0) return -1;
        if (errno == EINTR) continue;
        return errno == EAGAIN ? 0 : -1;
    }
}

bool PtyProcess::set_size(int rows, int cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    return ioctl(master_, TIOCSWINSZ, &ws) == 0;
}

} // namespace e2e
