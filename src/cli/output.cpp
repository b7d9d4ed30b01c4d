// The safe output. What the signal handler removes lives in a static
// buffer and a sig_atomic_t flag, written only while signals are held; an
// existing OUTPUT's temporary file is the in-place steps' to remove.
#include "cli/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/output_name.h"
#include "cli/std_streams.h"
#include "core/signals.h"
#include "engine/pipeline.h"

namespace cli {

namespace {

constexpr char kTempName[] = ".quillok-XXXXXX";

char OutputTempPath[kPathSize];          // <directory of OUTPUT>/.quillok-XXXXXX
volatile std::sig_atomic_t TempLive = 0; // OutputTempPath is ours and not yet OUTPUT

constexpr const char* kTempNote =
    "quillok: a new OUTPUT is written to a temporary file in its own directory first, "
    "then renamed into place";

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

Failure closed(const char* name) {
    return {.status = kExitOutput, .path = name, .reason = "is closed"};
}

// A rename that never replaces what stands under the new name, a link
// above all; where the file system cannot say so in one call, a link and
// an unlink do it.
int rename_no_replace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (link(from, to) != 0) return -1;
    return unlink(from);
}

} // namespace

void Output::remove_temp() {
    in_place::File::remove_partial();
    if (TempLive == 0) return;
    TempLive = 0;
    unlink(OutputTempPath);
}

Output::~Output() {
    if (fd_ >= 0 && kind_ != Kind::Stdout) close(fd_);
    remove_temp();
}

Failure Output::prepare(const char* path, const struct stat& input, bool encrypted) {
    encrypted_ = encrypted;
    path_ = path;
    if (path == nullptr) {
        kind_ = Kind::Stdout;
        descriptor_ = STDOUT_FILENO;
        struct stat st {};
        if (std_stream_was_closed(STDOUT_FILENO)) return closed(name());
        if (fstat(STDOUT_FILENO, &st) != 0)
            return {.status = kExitOutput, .path = name(), .error = errno};
        if (encrypted && isatty(STDOUT_FILENO)) return terminal_refused();
        if (same_file(st, input)) return same_as_input(name());
        return {};
    }
    OutputTarget t;
    if (Failure f = resolve_output(path, target_, sizeof target_, t); !f.ok()) return f;
    switch (t.what) {
    case OutputTarget::What::Descriptor:
        return prepare_descriptor(t.descriptor, input, encrypted);
    case OutputTarget::What::Existing:
        return prepare_existing(t.st, input, encrypted);
    case OutputTarget::What::NewName:
        break;
    }
    kind_ = Kind::New;
    if (!directory_of(target_, dir_, sizeof dir_) ||
        std::strlen(dir_) + 1 + sizeof kTempName > sizeof OutputTempPath)
        return {.status = kExitOutput, .path = path, .error = ENAMETOOLONG};
    return {};
}

// A descriptor's name writes to that descriptor, at its offset and in its
// mode (appending where it was opened to append), as a write to the
// descriptor itself would.
Failure Output::prepare_descriptor(int number, const struct stat& input, bool encrypted) {
    kind_ = Kind::Direct;
    descriptor_ = number;
    if (std_stream_was_closed(number)) return closed(path_);
    const int flags = fcntl(number, F_GETFL);
    if (flags < 0) return {.status = kExitOutput, .path = path_, .error = errno};
    if ((flags & O_ACCMODE) == O_RDONLY)
        return {.status = kExitOutput, .path = path_, .reason = "is not open for writing"};
    struct stat st {};
    if (fstat(number, &st) != 0) return {.status = kExitOutput, .path = path_, .error = errno};
    if (same_file(st, input)) return same_as_input(path_);
    if (encrypted && isatty(number)) return terminal_refused();
    return {};
}

Failure Output::prepare_existing(const struct stat& st, const struct stat& input, bool encrypted) {
    found_ = st;
    if (S_ISDIR(st.st_mode))
        return {.status = kExitOutput, .path = path_, .reason = "is a directory"};
    if (!S_ISREG(st.st_mode)) {
        // A device or a named pipe cannot be replaced: it is written.
        kind_ = Kind::Direct;
        (void)encrypted; // a terminal is found once it is open
        return {};
    }
    if (same_file(st, input)) return same_as_input(path_);
    kind_ = Kind::Overwrite;
    // Opened now, as the shell's > would open it, so that a file that this
    // user may not write is refused before the pass phrase is asked for;
    // not cut yet: it keeps its content until the whole result is there.
    // For reading too where the user may, so that what was written back is
    // read back before the whole result goes.
    constexpr int kFlags = O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(target_, O_RDWR | kFlags);
    if (fd < 0 && errno == EACCES) fd = ::open(target_, O_WRONLY | kFlags);
    if (fd < 0) return {.status = kExitOutput, .path = path_, .error = errno};
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        close(fd);
        return {.status = kExitOutput, .path = path_, .reason = "was replaced while it was opened"};
    }
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file_.set_decryption(!encrypted_);
    if (in_place::Status s = file_.open_output(fd, target_); !s.ok())
        return step_failure(s, path_, kExitOutput);
    return {};
}

// A device or named pipe, opened as it was found. A pipe that nobody reads
// yet is waited for, as the shell's > waits.
Failure Output::open_direct() {
    if (descriptor_ >= 0) {
        fd_ = fcntl(descriptor_, F_DUPFD_CLOEXEC, 3);
        if (fd_ < 0) return {.status = kExitOutput, .path = path_, .error = errno};
        return {};
    }
    constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    fd_ = ::open(target_, kFlags | O_NONBLOCK);
    if (fd_ < 0 && errno == ENXIO && S_ISFIFO(found_.st_mode)) fd_ = ::open(target_, kFlags);
    if (fd_ < 0) return {.status = kExitOutput, .path = path_, .error = errno};
    struct stat st {};
    if (fstat(fd_, &st) != 0 || st.st_dev != found_.st_dev || st.st_ino != found_.st_ino)
        return {.status = kExitOutput, .path = path_, .reason = "was replaced while it was opened"};
    (void)fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    if (encrypted_ && isatty(fd_)) return terminal_refused();
    return {};
}

Failure Output::open() {
    switch (kind_) {
    case Kind::Stdout:
        fd_ = STDOUT_FILENO;
        return {};
    case Kind::Direct:
        return open_direct();
    case Kind::Overwrite: {
        const in_place::Status s = file_.create_temp();
        if (file_.temp_notice() != nullptr) say(file_.temp_notice());
        if (!s.ok()) return step_failure(s, path_, kExitOutput);
        return {};
    }
    case Kind::New:
        break;
    }
    // Held, so that a signal cannot come between the creation and the note
    // that the file is ours to remove.
    core::hold_signals();
    // (prepare has made sure that it fits.)
    std::strcpy(OutputTempPath, dir_);
    std::strcat(OutputTempPath, "/");
    std::strcat(OutputTempPath, kTempName);
    fd_ = mkostemp(OutputTempPath, O_CLOEXEC); // O_EXCL, 0600
    const int err = errno;
    if (fd_ >= 0) TempLive = 1;
    core::release_signals();
    // A directory that is not there is the shell's "nodir/out: No such
    // file or directory": the temporary file is no news then.
    if (fd_ < 0 && (err == ENOENT || err == ENOTDIR))
        return {.status = kExitOutput, .path = path_, .error = err};
    if (fd_ < 0) return {.status = kExitOutput, .path = dir_, .error = err, .more = kTempNote};
    return {};
}

Failure Output::commit(const in_place::CopyProgress& progress) {
    if (kind_ == Kind::Overwrite) {
        // Held to the end: once the file is touched the run must not end
        // until the result is whole in it. A failure keeps the hold, as
        // the in-place runs do.
        core::hold_signals();
        if (const pipeline::Ending e = pipeline::overwrite(file_, progress); !e.ok())
            return step_failure(e.step, path_, kExitOutput);
        core::release_signals();
        return {};
    }
    const int fd = fd_;
    fd_ = -1;
    if (kind_ == Kind::Direct || kind_ == Kind::Stdout) {
        // A write that the device or file behind it could not take shows
        // here at the latest.
        if (close(fd) != 0) return {.status = kExitOutput, .path = name(), .error = errno};
        return {};
    }
    // A new file gets what the umask allows of 0666, as one made by a
    // shell's redirection would.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) {
        close(fd);
        return {.status = kExitOutput, .path = OutputTempPath, .error = errno};
    }
    // On the disk before the rename: else a crash could leave OUTPUT
    // named but empty.
    if (fsync(fd) != 0) {
        const int err = errno;
        close(fd);
        return {.status = kExitOutput, .path = path_, .error = err};
    }
    if (close(fd) != 0) return {.status = kExitOutput, .path = path_, .error = errno};
    core::hold_signals();
    const int renamed = rename_no_replace(OutputTempPath, target_);
    const int err = errno;
    if (renamed == 0) TempLive = 0;
    core::release_signals();
    if (renamed != 0) {
        if (err == EEXIST)
            return {.status = kExitOutput,
                    .path = path_,
                    .reason = "was made by another program meanwhile; it was left as it is"};
        return {.status = kExitOutput, .path = path_, .error = err};
    }
    return {};
}

} // namespace cli
