/*
 * Starts commands as child processes, feeds and drains their pipes, and checks the results against
 * files, /proc and openssl enc. A Child's constructor forks with every descriptor in place. From
 * then on until() is the one loop that moves data: it alternates pump(), one poll round over the
 * standard streams, with reap(), and send(), close_stdin() and finish() are waits built on it.
 * run() wraps a whole lifetime, and the openssl helpers go through it. The macro has to precede
 * the OpenSSL headers to silence the deprecation of DES_string_to_key.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "cli/runner.h"

#include <fcntl.h>
#include <openssl/des.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "support/unprivileged.h"

extern char** environ;

namespace clitest {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A write to a child that has gone must fail, not end the test program.
const bool kPipeIgnored = [] {
    // Done during static initialisation, so the setting holds before a test starts its first
    // child; pump() then sees a failed write as an error return.
    signal(SIGPIPE, SIG_IGN);
    return true;
}();

// For calls that report through errno: the message reads it here, so nothing that may change errno
// should come between the call and this check.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

std::vector<std::string> environment(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    for (const std::string& c : changes) {
        // The name keeps its '=', so a change to "TMP=/x" replaces "TMP=..." but leaves
        // "TMPDIR=..." alone. Of two changes to one name the later wins.
        const std::string name = c.substr(0, c.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
        env.push_back(c);
    }
    return env;
}

// The pointers lead into the strings of v, so v must outlive the result and stay unmodified; the
// closing null is what exec needs to find the end.
std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (std::string& s : v)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Loops because a write may take only part of the bytes or be interrupted by a signal. On a
// blocking descriptor it waits while the pipe is full.
void write_all(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        check(w > 0, "write");
        done += static_cast<std::size_t>(w);
    }
}

std::string hex(const unsigned char* key) {
    // Sixteen digits and a terminator; each snprintf writes two digits and a null that the next
    // one overwrites.
    char buf[17];
    for (int i = 0; i < 8; ++i)
        std::snprintf(buf + 2 * i, 3, "%02x", key[i]);
    return buf;
}

} // namespace

std::string exe() {
    return std::string(QUILLOK_BIN_DIR) + "/quillok";
}

Child::Child(const Command& c) {
    (void)kPipeIgnored;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    // Close-on-exec matters when several children live at once: a later child that inherited this
    // one's pipe ends would hold them open, and end of file would not arrive when it should.
    if (c.stdin_pipe) check(pipe2(in, O_CLOEXEC) == 0, "pipe");
    if (c.stdout_path.empty()) check(pipe2(out, O_CLOEXEC) == 0, "pipe");
    check(pipe2(err, O_CLOEXEC) == 0, "pipe");
    // Extra descriptors: the child's number and the read end for it.
    std::vector<std::pair<int, int>> extra;
    for (const auto& [number, bytes] : c.fds) {
        int p[2];
        check(pipe2(p, O_CLOEXEC) == 0, "pipe");
        write_all(p[1], bytes); // a pass phrase: well within a pipe's buffer
        // With the only write end closed before the fork, the child reads these bytes and then end
        // of file.
        close(p[1]);
        extra.emplace_back(number, p[0]);
    }
    for (int number : c.held_fds) {
        int p[2];
        check(pipe2(p, O_CLOEXEC) == 0, "pipe");
        extra.emplace_back(number, p[0]);
        // Our write end is filed under the child's number, which is how write_fd() finds it.
        held_.emplace_back(number, p[1]);
    }
    std::vector<std::string> argv = c.as_nobody ? qtest::as_nobody(c.argv) : c.argv;
    std::vector<std::string> env = environment(c.env);
    // args and envp point into argv and env, so both vectors must stay untouched until the exec.
    std::vector<char*> args = c_strings(argv), envp = c_strings(env);

    pid_ = fork();
    check(pid_ >= 0, "fork");
    if (pid_ == 0) {
        // As a shell starts a command: whatever the test runner ignores
        // (a background job ignores SIGINT and SIGQUIT), the command does not.
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM})
            signal(sig, SIG_DFL);
        // Stays -1 without a stdin pipe and is then replaced by the opened file; likewise
        // stdout_fd below.
        int stdin_fd = in[0];
        if (!c.stdin_pipe)
            stdin_fd = open(c.stdin_path.empty() ? "/dev/null" : c.stdin_path.c_str(), O_RDONLY);
        int stdout_fd = out[1];
        if (!c.stdout_path.empty())
            stdout_fd = open(c.stdout_path.c_str(),
                             O_WRONLY | O_CREAT | (c.stdout_append ? O_APPEND : O_TRUNC), 0644);
        if (stdin_fd < 0 || stdout_fd < 0) _exit(126);
        // Out of the way first, so that no dup2 lands on an end still needed.
        std::vector<std::pair<int, int>> moved;
        // F_DUPFD_CLOEXEC takes the lowest free number from the given one up. The high copies
        // vanish at exec, while the dup2 targets below do not carry close-on-exec and so reach the
        // command.
        for (std::size_t i = 0; i < extra.size(); ++i)
            moved.emplace_back(extra[i].first,
                               fcntl(extra[i].second, F_DUPFD_CLOEXEC, 200 + static_cast<int>(i)));
        const int high_in = fcntl(stdin_fd, F_DUPFD_CLOEXEC, 190);
        const int high_out = fcntl(stdout_fd, F_DUPFD_CLOEXEC, 190);
        const int high_err = fcntl(err[1], F_DUPFD_CLOEXEC, 190);
        dup2(high_in, 0);
        dup2(high_out, 1);
        dup2(high_err, 2);
        for (const auto& [number, fd] : moved)
            dup2(fd, number);
        // The chdir follows the opens, so relative stdin_path and stdout_path are resolved in the
        // test's directory, not in cwd.
        if (!c.cwd.empty() && chdir(c.cwd.c_str()) != 0) _exit(126);
        // The PATH searched is that of this process, not one set in envp. Exec returns only on
        // failure, which then shows as status 127, as in a shell.
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The child's ends must go from the parent: while it held the write end of out or err, reading
    // them would never reach end of file.
    if (in[0] >= 0) close(in[0]);
    if (out[1] >= 0) close(out[1]);
    close(err[1]);
    for (const auto& e : extra)
        close(e.second);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    // Non-blocking, so that a large input cannot stall us in a write while the child is itself
    // stalled writing output we have yet to read. The held descriptors stay blocking.
    for (int fd : {in_, out_, err_})
        if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Last, because sending pumps all three streams. The pipe stays open afterwards; finish() or
    // close_stdin() ends it.
    if (c.stdin_pipe) send(c.input);
}

Child::~Child() {
    // Once reaped, the process number may belong to another process, so it is neither killed nor
    // waited for again.
    if (!reaped_) {
        kill(pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
    }
    for (int fd : {in_, out_, err_})
        if (fd >= 0) close(fd);
    for (const auto& h : held_)
        if (h.second >= 0) close(h.second);
}

void Child::write_fd(int number, const std::string& bytes, bool close_it) {
    for (auto& [n, fd] : held_) {
        // A descriptor already closed is marked -1 and passed over, so writing to it again ends in
        // the exception below.
        if (n != number || fd < 0) continue;
        write_all(fd, bytes);
        if (close_it) {
            close(fd);
            fd = -1;
        }
        return;
    }
    throw std::runtime_error("write_fd: no such held descriptor");
}

void Child::send(const std::string& bytes) {
    pending_ += bytes;
    // Output is collected while waiting. The wait also ends when the child has closed its input,
    // or at the default timeout, with the rest still in pending_.
    until([&] { return pending_.empty() || in_ < 0; });
}

void Child::close_stdin() {
    // Only a request: pump() closes the pipe once pending_ has drained, so queued bytes still go
    // out first.
    close_in_ = true;
    until([&] { return in_ < 0; });
}

void Child::pump(int wait_ms) {
    pollfd p[3];
    int n = 0;
    if (out_ >= 0) p[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) p[n++] = {err_, POLLIN, 0};
    if (in_ >= 0 && !pending_.empty()) p[n++] = {in_, POLLOUT, 0};
    if (in_ >= 0 && pending_.empty() && close_in_) {
        close(in_);
        in_ = -1;
    }
    // With no stream to poll, sleep instead, or until() would spin while waiting for the exit.
    if (n == 0) {
        if (wait_ms > 0) usleep(static_cast<useconds_t>(wait_ms) * 1000);
        return;
    }
    if (poll(p, static_cast<nfds_t>(n), wait_ms) <= 0) return;
    for (int i = 0; i < n; ++i) {
        // Any event counts, not just the one asked for: a hang-up must reach the read or write
        // below for the closed end to be noticed.
        if (p[i].revents == 0) continue;
        if (p[i].fd == in_) {
            const ssize_t w = ::write(in_, pending_.data(), pending_.size());
            if (w > 0) pending_.erase(0, static_cast<std::size_t>(w));
            if (w < 0 && errno != EAGAIN && errno != EINTR) { // the child closed it
                // Dropping what cannot be delivered, along with the descriptor, lets a waiting
                // send() return.
                pending_.clear();
                close(in_);
                in_ = -1;
            }
            continue;
        }
        char buf[65536];
        const ssize_t r = ::read(p[i].fd, buf, sizeof buf);
        // Chosen before the descriptor's member is set to -1 below, since the comparison with out_
        // depends on it.
        std::string& to = p[i].fd == out_ ? result_.out : result_.err;
        if (r > 0) {
            to.append(buf, static_cast<std::size_t>(r));
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
            (p[i].fd == out_ ? out_ : err_) = -1;
            close(p[i].fd);
        }
    }
}

bool Child::reap() {
    if (reaped_) return true;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
    reaped_ = true;
    // A child ended by SIGKILL (9) gives 137, as a shell reports it.
    result_.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
}

bool Child::until(const std::function<bool()>& pred, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // The predicate is tested before the first round and before the clock, so a condition already
    // met succeeds whatever the timeout. Each round may reap the child, even if the predicate does
    // not ask about it.
    while (!pred()) {
        if (Clock::now() > end) return false;
        pump(5);
        reap();
    }
    return true;
}

Result Child::finish(int timeout_ms) {
    if (in_ >= 0 && pending_.empty()) close_in_ = true;
    // Exit alone is not enough: output may still sit in the pipes, so both must reach end of file
    // too. A process that inherited them from the child prolongs the wait.
    if (!until([&] { return reap() && out_ < 0 && err_ < 0; }, timeout_ms)) {
        kill(pid_, SIGKILL);
        until([&] { return reap(); }, 2000);
        // Overwrites the 137 that the kill has just produced, so a timeout can be told from a
        // child killed otherwise.
        result_.status = -1;
    }
    return result_;
}

Result run(const Command& c) {
    Child child(c);
    return child.finish();
}

Result quillok(std::vector<std::string> args) {
    args.insert(args.begin(), exe());
    return run({.argv = args});
}

TempDir::TempDir() : ScratchDir("quillok-cli") {
    // Set explicitly, since a mode given at creation would be cut by the umask.
    fs::permissions(dir(), fs::perms::all);
}

std::string read_file(const std::string& path) {
    std::error_code ec;
    // Opening a FIFO for reading could block, so only regular files are opened; files under /proc
    // count as regular.
    if (!fs::is_regular_file(path, ec)) return "";
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link exists too.
    return lstat(path.c_str(), &st) == 0;
}

bool asleep_in_open(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string stat = read_file(proc + "/stat");
    // The command name stands in parentheses and may itself contain spaces or ')', so the last ')'
    // is sought; the state letter follows after one space.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.compare(close + 2, 1, "S") != 0) return false;
    std::ifstream in(proc + "/syscall");
    long number = -1;
    if (!(in >> number)) return true; // not to be read: asleep is all there is
    // Some architectures have no plain open call, hence the conditional part.
    const bool open = number == SYS_openat
#ifdef SYS_open
                      || number == SYS_open
#endif
        ;
    // Still asleep after the call was read: the call is the sleep's.
    return open && read_file(proc + "/stat").compare(close + 2, 1, "S") == 0;
}

long unread_bytes(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

pid_t lock_holder(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    std::ifstream in("/proc/locks");
    // (Named first: GCC 12 warns, -Wrestrict, on a literal + a temporary string.)
    const std::string inode_number = std::to_string(st.st_ino);
    // The delimiters force a whole-number match: inode 42 is sought as ":42 ", which neither ":142
    // " nor ":421 " contains.
    const std::string inode = ":" + inode_number + " ";
    for (std::string line; std::getline(in, line);) {
        if (line.find("FLOCK") == std::string::npos || line.find(inode) == std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string number, kind, advisory, access;
        pid_t pid = -1;
        fields >> number >> kind >> advisory >> access >> pid;
        return pid;
    }
    return -1;
}

std::vector<std::string> names_starting(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> found;
    std::error_code ec;
    // With the error code, a directory that cannot be opened yields an empty list instead of an
    // exception. The order of names is unspecified.
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().starts_with(prefix))
            found.push_back(e.path().filename().string());
    return found;
}

std::string vector_dir() {
    return std::string(QUILLOK_TEST_DATA) + "/des1";
}

std::string plain_vector(int length) {
    return read_file(vector_dir() + "/plain/" + std::to_string(length) + ".bin");
}

std::vector<Vector> vectors() {
    std::ifstream in(vector_dir() + "/manifest.tsv");
    std::string line;
    std::getline(in, line); // the header
    std::vector<Vector> rows;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string file, length, mode, kind, phrase;
        std::getline(f, file, '\t');
        std::getline(f, length, '\t');
        std::getline(f, mode, '\t');
        std::getline(f, kind, '\t');
        std::getline(f, phrase, '\t');
        // Any mode but "ecb" counts as CBC. A length that is not a number makes stoi throw, which
        // fails the test that reads the manifest.
        rows.push_back({file, std::stoi(length), mode == "ecb", kind == "long", phrase});
    }
    return rows;
}

std::string short_key_hex(const std::string& phrase) {
    // Worked out once by the parity rule, not by the program's code; the
    // first decrypts the des(1) files made with "Secret1".
    struct Known {
        const char* phrase;
        const char* key;
    } const kKnown[] = {
        {"Secret1", "d3aa7d75dc09ff5f"},
        {"Secret1-", "d35878243830e6e3"},
    };
    for (const Known& k : kKnown)
        if (phrase == k.phrase) return k.key;
    // Non-fatal: the failure is recorded and the caller carries on with an empty key.
    ADD_FAILURE() << "no known short key for \"" << phrase << "\"";
    return "";
}

std::string extended_key_hex(const std::string& phrase) {
    DES_cblock key;
    DES_string_to_key(phrase.c_str(), &key);
    return hex(key);
}

std::string openssl_enc(bool encrypt, bool ecb, const std::string& key_hex,
                        const std::string& bytes) {
    // Single DES lives in the legacy provider, and naming a provider explicitly stops the default
    // one from loading by itself, so both are named. With -nopad, bytes must be a multiple of 8
    // long.
    std::vector<std::string> argv = {"openssl",   "enc",    ecb ? "-des-ecb" : "-des-cbc",
                                     "-nopad",    "-K",     key_hex,
                                     "-provider", "legacy", "-provider",
                                     "default"};
    // A raw key given with -K brings no IV with it, so CBC has to be told one; ECB uses none.
    if (!ecb) argv.insert(argv.end(), {"-iv", "0000000000000000"});
    if (!encrypt) argv.push_back("-d");
    const Result r = run({.argv = argv, .stdin_pipe = true, .input = bytes});
    if (r.status != 0) throw std::runtime_error("openssl enc failed: " + r.err);
    return r.out;
}

std::string openssl_decrypt(bool ecb, const std::string& key_hex, const std::string& cipher) {
    std::string plain = openssl_enc(false, ecb, key_hex, cipher);
    if (plain.size() != cipher.size() || plain.empty()) return "(bad final block)";
    // Unsigned, or a byte from 0x80 up could turn negative and slip under the limit of 7.
    const auto count = static_cast<unsigned char>(plain.back());
    if (count > 7) return "(bad final block)";
    // The last byte counts the data bytes in the final block: 16 deciphered bytes ending in 3
    // leave 16 - 8 + 3 = 11.
    plain.resize(plain.size() - 8 + count);
    return plain;
}

std::string openssl_encrypt(bool ecb, const std::string& key_hex, const std::string& plain) {
    const std::size_t r = plain.size() % 8;
    // Fills up to the count byte: 11 bytes give r = 3, 4 of filler and the count, 16 in all. A
    // plain text of 8 gets a whole extra block, 7 of filler and a count of 0.
    std::string padded = plain + std::string(7 - r, '\xA5');
    padded.push_back(static_cast<char>(r));
    return openssl_enc(true, ecb, key_hex, padded);
}

} // namespace clitest
