// The safe output. What the signal handler removes lives in a static
// buffer and a sig_atomic_t flag, written only while signals are held.
#include "cli/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/signals.h"

namespace cli {

namespace {

constexpr char kTempName[] = ".quillok-XXXXXX";

char TempPath[kPathSize];                // <directory of OUTPUT>/.quillok-XXXXXX
volatile std::sig_atomic_t TempLive = 0; // TempPath is ours and not yet OUTPUT

constexpr const char* kTempNote =
    "quillok: OUTPUT is written to a temporary file in its own directory first, "
    "then renamed over it";

bool same_file(const struct stat& a, const struct stat& b) {
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Failure same_as_input(const char* path) {
    return {.status = kExitUsage,
            .path = path,
            .reason = "is INPUT too: use --in-place to replace a file by its result"};
}

Failure terminal_refused() {
    return {.status = kExitUsage,
            .reason = "encrypted data is not written to a terminal: name OUTPUT or redirect "
                      "standard output"};
}

// The directory part of path ("." for a bare name, "/" for the root).
void directory_of(const char* path, char* dir) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::strcpy(dir, ".");
    } else if (slash == path) {
        std::strcpy(dir, "/");
    } else {
        const auto n = static_cast<std::size_t>(slash - path);
        std::memcpy(dir, path, n);
        dir[n] = '\0';
    }
}

} // namespace

void Output::remove_temp() {
    if (TempLive == 0) return;
    TempLive = 0;
    unlink(TempPath);
}

Output::~Output() {
    if (kind_ != Kind::Stdout && fd_ >= 0) close(fd_);
    remove_temp();
}

Failure Output::prepare(const char* path, const struct stat& input, bool encrypted) {
    encrypted_ = encrypted;
    path_ = path;
    struct stat st {};
    if (path == nullptr) {
        kind_ = Kind::Stdout;
        if (fstat(STDOUT_FILENO, &st) != 0)
            return {.status = kExitOutput, .path = name(), .error = errno};
        if (encrypted && isatty(STDOUT_FILENO)) return terminal_refused();
        if (same_file(st, input)) return same_as_input(name());
        return {};
    }
    if (std::strlen(path) >= sizeof target_)
        return {.status = kExitOutput, .path = path, .error = ENAMETOOLONG};
    std::strcpy(target_, path);
    if (lstat(path, &st) != 0) {
        if (errno != ENOENT) return {.status = kExitOutput, .path = path, .error = errno};
    } else if (S_ISLNK(st.st_mode)) {
        // The file the link leads to is replaced, and the link stays; a
        // link that leads nowhere is replaced by the new file.
        char real[PATH_MAX];
        if (realpath(path, real) != nullptr) {
            std::strcpy(target_, real);
            if (stat(target_, &st) != 0)
                return {.status = kExitOutput, .path = path, .error = errno};
            existed_ = true;
        } else if (errno != ENOENT) {
            return {.status = kExitOutput, .path = path, .error = errno};
        }
    } else {
        existed_ = true;
    }
    if (existed_ && S_ISDIR(st.st_mode))
        return {.status = kExitOutput, .path = path, .reason = "is a directory"};
    if (existed_ && !S_ISREG(st.st_mode)) {
        // A device or a named pipe cannot be replaced: it is written.
        kind_ = Kind::Direct;
        return {};
    }
    if (existed_ && same_file(st, input)) return same_as_input(path);
    // Replacing needs only the directory; a file that its user may not
    // write is kept from being replaced all the same, as from a write.
    if (existed_ && faccessat(AT_FDCWD, target_, W_OK, AT_EACCESS) != 0)
        return {.status = kExitOutput, .path = path, .error = errno};
    kind_ = Kind::Replace;
    mode_ = st.st_mode & 0777;
    directory_of(target_, dir_);
    if (std::strlen(dir_) + 1 + sizeof kTempName > sizeof TempPath)
        return {.status = kExitOutput, .path = path, .error = ENAMETOOLONG};
    return {};
}

Failure Output::open() {
    switch (kind_) {
    case Kind::Stdout:
        fd_ = STDOUT_FILENO;
        return {};
    case Kind::Direct:
        fd_ = ::open(target_, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) return {.status = kExitOutput, .path = path_, .error = errno};
        if (encrypted_ && isatty(fd_)) return terminal_refused();
        return {};
    case Kind::Replace:
        break;
    }
    // Held, so that a signal cannot come between the creation and the note
    // that the file is ours to remove.
    core::hold_signals();
    // (prepare has made sure that it fits.)
    std::strcpy(TempPath, dir_);
    std::strcat(TempPath, "/");
    std::strcat(TempPath, kTempName);
    fd_ = mkostemp(TempPath, O_CLOEXEC); // O_EXCL, 0600
    const int err = errno;
    if (fd_ >= 0) TempLive = 1;
    core::release_signals();
    if (fd_ < 0) return {.status = kExitOutput, .path = dir_, .error = err, .more = kTempNote};
    return {};
}

Failure Output::commit() {
    if (kind_ != Kind::Replace) {
        // A write that the device or file behind it could not take shows
        // here at the latest.
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) return {.status = kExitOutput, .path = name(), .error = errno};
        return {};
    }
    // A new file gets what the umask allows of 0666, as one made by a
    // shell's redirection would; a replaced one keeps its permissions.
    mode_t mode = mode_;
    if (!existed_) {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd_, mode) != 0) return {.status = kExitOutput, .path = TempPath, .error = errno};
    // On the disk before the rename: else a crash could leave OUTPUT
    // renamed but empty, with its former content gone.
    if (fsync(fd_) != 0) return {.status = kExitOutput, .path = path_, .error = errno};
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return {.status = kExitOutput, .path = path_, .error = errno};
    core::hold_signals();
    const int renamed = rename(TempPath, target_);
    const int err = errno;
    if (renamed == 0) TempLive = 0;
    core::release_signals();
    if (renamed != 0) return {.status = kExitOutput, .path = path_, .error = err};
    return {};
}

} // namespace cli
