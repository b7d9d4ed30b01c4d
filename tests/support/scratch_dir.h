// A fresh directory for one test, under the temporary directory, removed
// with everything in it when the test is done. It changes no working
// directory and no permission of the directory itself.
#pragma once

#include <string>
#include <string_view>

namespace qtest {

class ScratchDir {
  public:
    // A new directory named <prefix>-XXXXXX, mode 0700 as mkdtemp makes it,
    // its path made absolute and free of links (strace and the program name
    // files by their real path). Throws std::runtime_error when it cannot be
    // made.
    explicit ScratchDir(std::string_view prefix = "quillok-test");
    // Removes the directory with all it holds, after giving its owner the
    // permissions back on every directory in it, so that what a test made
    // read-only goes too.
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }

  private:
    std::string dir_;
};

// Makes a directory the working directory for its lifetime, and the one
// before it again at its end. Throws std::runtime_error when it cannot.
class WorkingDir {
  public:
    explicit WorkingDir(const std::string& dir);
    ~WorkingDir();
    WorkingDir(const WorkingDir&) = delete;
    WorkingDir& operator=(const WorkingDir&) = delete;

  private:
    std::string before_;
};

// The one child process of `parent` (the program under strace or under a
// shell), or -1 (none, or more than one), as the processes' /proc/PID/stat
// files tell.
int only_child(int parent);

} // namespace qtest
