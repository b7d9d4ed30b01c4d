// Runs the real executable (or openssl, strace, sh) as a child with pipes
// or files on its standard streams and extra descriptors, and gives back
// its status and what it wrote. Also what the command-line tests share:
// a scratch directory, the des(1) vectors, keys as openssl enc takes them.
// Test-only.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_dir.h"

namespace clitest {

inline constexpr int kTimeoutMs = 20000;

// The program under test.
std::string exe();

struct Command {
    std::vector<std::string> argv{}; // argv[0] looked up in PATH
    // Standard input: a pipe that carries `input` (then closes), or the
    // file stdin_path, or /dev/null.
    bool stdin_pipe = false;
    std::string input{};
    std::string stdin_path{};
    // Standard output into a file instead of a pipe (an empty path: pipe).
    std::string stdout_path{};
    bool stdout_append = false;
    // Extra descriptors: number, then the bytes a pipe on it carries.
    std::vector<std::pair<int, std::string>> fds{};
    // Descriptors left open for writing by the test (a pipe on each
    // number; write them with Child::write_fd).
    std::vector<int> held_fds{};
    std::vector<std::string> env{}; // NAME=value, added to ours
    std::string cwd{};
    // Run as user nobody (group nogroup) when the test runs as root; an
    // ordinary user is unprivileged already.
    bool as_nobody = false;
};

struct Result {
    int status = -1; // exit status, or 128 + the signal that ended it
    std::string out, err;
};

class Child {
  public:
    explicit Child(const Command& c);
    ~Child(); // kills and reaps a child still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Writes (and closes when `close`) a descriptor of held_fds.
    void write_fd(int number, const std::string& bytes, bool close = true);
    // Sends more of standard input (a stdin_pipe command), or ends it.
    void send(const std::string& bytes);
    void close_stdin();
    // Reads and writes the pipes until pred() or the timeout; false then.
    bool until(const std::function<bool()>& pred, int timeout_ms = kTimeoutMs);
    // Until the child has exited; its status -1 on a timeout (killed then).
    Result finish(int timeout_ms = kTimeoutMs);
    // What it has written to standard error so far.
    const std::string& err() const { return result_.err; }

  private:
    void pump(int wait_ms);
    bool reap();

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string pending_; // still to go to standard input
    bool close_in_ = false;
    std::vector<std::pair<int, int>> held_; // number in the child, our end
    Result result_;
    bool reaped_ = false;
};

// Runs a command to its end.
Result run(const Command& c);
// The program with these arguments and nothing else.
Result quillok(std::vector<std::string> args);

// A fresh scratch directory that user nobody may use too (mode 0777).
class TempDir : public qtest::ScratchDir {
  public:
    TempDir();
};

std::string read_file(const std::string& path); // "" for what is no file
void write_file(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
// Names in dir starting with prefix.
std::vector<std::string> names_starting(const std::string& dir, const std::string& prefix);
// The process is asleep in an open (open or openat): where its system call
// can be read (/proc/PID/syscall: the test is root, or the process is
// dumpable) in that call; where it cannot, asleep at all (state S).
bool asleep_in_open(pid_t pid);

// The bytes still waiting in a pipe or FIFO of which fd is an end (FIONREAD):
// with the test reading none, 0 says a reader took all that was written.
// -1 when it cannot be asked.
long unread_bytes(int fd);

// The process that holds a flock lock on the file, or -1: a run once it
// has opened and locked its file (/proc/locks gives the holder's process
// and the file as major:minor:inode).
pid_t lock_holder(const std::string& path);

// The des(1) vectors.
std::string vector_dir();
std::string plain_vector(int length); // plain/<length>.bin
struct Vector {
    std::string file; // ct/..., within vector_dir()
    int length;
    bool ecb;
    bool extended;
    std::string phrase;
};
std::vector<Vector> vectors(); // the manifest's rows

// The 8 key bytes of a pass phrase as 16 hexadecimal digits: the short
// key from a table of the phrases these tests use (a test failure for any
// other), the extended one from libcrypto's string-to-key.
std::string short_key_hex(const std::string& phrase);
std::string extended_key_hex(const std::string& phrase);

// openssl enc over bytes with a key as 16 hexadecimal digits; des(1)'s
// padding is the caller's (-nopad).
std::string openssl_enc(bool encrypt, bool ecb, const std::string& key_hex,
                        const std::string& bytes);
// The plain text of a des(1) stream as openssl enc deciphers it, with the
// count byte stripped by hand; "(bad final block)" where it is not sound.
std::string openssl_decrypt(bool ecb, const std::string& key_hex, const std::string& cipher);
// The plain text in des(1)'s final-block form, ciphered by openssl enc.
std::string openssl_encrypt(bool ecb, const std::string& key_hex, const std::string& plain);

} // namespace clitest
