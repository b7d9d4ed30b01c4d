// One program started in a new session whose controlling terminal is a
// pseudo-terminal: the bytes of the master side, the program's end and its
// exit status. It knows nothing of what the bytes mean. Test-only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct PtyOptions {
    int rows = 25;
    int cols = 80;
    std::string term = "xterm-256color"; // TERM of the program
    // LC_ALL of the program, so that the terminal (UTF-8) and the program
    // agree whatever the test runner's locale; empty leaves it inherited.
    std::string locale = "C.UTF-8";
    std::string cwd;         // working directory; empty: the test's own
    std::string stderr_path; // file (truncated) for the program's stderr; empty: the pty
    // ESCDELAY of the program, its wait for the rest of a sequence after an
    // ESC; empty leaves it inherited.
    std::string escdelay = "25";
    // Environment changes, applied in order after TERM, LC_ALL and ESCDELAY (LINES and
    // COLUMNS are always removed so the program takes the size of the pty).
    std::vector<std::pair<std::string, std::optional<std::string>>> env;

    PtyOptions& set_env(std::string name, std::string value) {
        env.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    PtyOptions& unset_env(std::string name) {
        env.emplace_back(std::move(name), std::nullopt);
        return *this;
    }
};

class PtyProcess {
  public:
    // Starts argv (argv[0] looked up in PATH) on a pty of the options' size,
    // with their environment, working directory and stderr. Throws
    // std::runtime_error when the program cannot be started.
    PtyProcess(const std::vector<std::string>& argv, const PtyOptions& options);
    ~PtyProcess(); // kills (SIGKILL, whole process group) and reaps a running program
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Reaps the program if it has exited; true once it is reaped.
    bool try_reap();
    bool reaped() const { return reaped_; }
    // Once reaped: the exit status, or 128 + the signal that ended it.
    int status() const { return status_; }
    void signal(int sig); // while the program has not been reaped
    // Kills what the program started with it and reaps it: status 128 + SIGKILL.
    void kill_and_reap();
    // What the program wrote to stderr_path (empty without one).
    std::string stderr_text() const;

    // The master side, which never blocks. The end comes once every holder
    // of the slave side has closed it.
    bool at_end() const { return eof_; }
    bool wait_readable(int timeout_ms); // false on timeout (or a signal)
    bool wait_writable(int timeout_ms);
    // At most size bytes of what is there now; 0 when nothing is, or at the end.
    std::size_t read(char* buf, std::size_t size);
    // What could be written now: the number of bytes, 0 while the pty is
    // full, -1 when the program is gone.
    long write(const char* bytes, std::size_t len);
    // The kernel sends the program SIGWINCH; false when the size cannot be set.
    bool set_size(int rows, int cols);

  private:
    void kill_group();

    pid_t pid_ = -1;
    int master_ = -1;
    bool eof_ = false;
    bool reaped_ = false;
    int status_ = -1;
    std::string stderr_path_;
};

} // namespace e2e
