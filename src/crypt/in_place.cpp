// The in-place steps. The signal handlers may run at any moment of a step,
// so what remove_partial needs lives in sig_atomic_t flags and buffers that
// are written only while termination signals are held.
#include "crypt/in_place.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/fatal.h"
#include "core/signals.h"

// Files beyond 4 GiB: every offset and size here is 64 bits wide.
static_assert(sizeof(off_t) == 8, "64-bit file offsets are needed");

namespace in_place {

namespace {

constexpr unsigned kTempTries = 10000;      // numbers tried for a new temporary name
constexpr std::size_t kCopyStep = 8u << 20; // bytes per copy_file_range, and between write-outs
constexpr std::size_t kCopyBufferSize = 1u << 20; // where the kernel cannot copy by itself
constexpr char kWholeSuffix[] = ".whole";

// What remove_partial removes: a name within a directory, while Removable.
volatile std::sig_atomic_t Removable = 0;
int RemovableDir = -1;
char RemovableName[40]; // TMP<n> or TMP<n>.whole

// The copy back's buffer where copy_file_range cannot serve; static, so
// nothing is allocated on the way of a file.
unsigned char CopyBuffer[kCopyBufferSize];

void set_removable(int dir, const char* name) {
    core::hold_signals();
    RemovableDir = dir;
    std::snprintf(RemovableName, sizeof RemovableName, "%s", name);
    Removable = 1;
    core::release_signals();
}

bool write_all(int fd, const unsigned char* buf, std::size_t n, off_t off) {
    while (n > 0) {
        const ssize_t w = pwrite(fd, buf, n, off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        buf += w;
        n -= static_cast<std::size_t>(w);
        off += w;
    }
    return true;
}

// The directory of the temporary file, absolute where it can be, so that
// a message names it fully.
void temp_directory(char* dir, std::size_t size) {
    for (const char* var : {"TMP", "TMPDIR"}) {
        const char* tmp = std::getenv(var);
        struct stat st {};
        char resolved[PATH_MAX];
        if (tmp != nullptr && *tmp != '\0' && stat(tmp, &st) == 0 && S_ISDIR(st.st_mode) &&
            realpath(tmp, resolved) != nullptr && std::strlen(resolved) < size) {
            std::strcpy(dir, resolved);
            return;
        }
    }
    char resolved[PATH_MAX];
    if (realpath(".", resolved) != nullptr && std::strlen(resolved) < size)
        std::strcpy(dir, resolved);
    else
        std::strcpy(dir, ".");
}

// A rename that never replaces what stands under the new name; where the
// file system cannot say so in one call, a link and an unlink do it.
int rename_no_replace(int dir, const char* from, const char* to) {
    if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (linkat(dir, from, dir, to, 0) != 0) return -1;
    return unlinkat(dir, from, 0);
}

} // namespace

File::~File() {
    remove_partial();
    Removable = 0;
    if (temp_fd_ >= 0) close(temp_fd_);
    if (dir_fd_ >= 0) close(dir_fd_);
    if (fd_ >= 0) close(fd_);
}

void File::remove_partial() {
    if (Removable == 0) return;
    Removable = 0;
    unlinkat(RemovableDir, RemovableName, 0);
}

Status File::fail(std::int16_t fatal, int error, const char* path) {
    Status s;
    s.fatal = fatal;
    s.error = error;
    s.path = path;
    return s;
}

// A failure after which the temporary file stays for the user: the whole
// result once it bears its .whole name, else what was written of it.
Status File::fail_keeping(std::int16_t fatal, int error, const char* path, const char* reason) {
    Removable = 0;
    Status s = fail(fatal, error, path);
    s.reason = reason;
    s.kept = whole_ ? whole_path_ : temp_path_;
    s.result_kept = whole_;
    return s;
}

bool File::same_as_start(const struct stat& st) const {
    return st.st_dev == start_.st_dev && st.st_ino == start_.st_ino &&
           st.st_size == start_.st_size && st.st_mtim.tv_sec == start_.st_mtim.tv_sec &&
           st.st_mtim.tv_nsec == start_.st_mtim.tv_nsec;
}

Status File::open(const char* path) {
    if (std::strlen(path) >= sizeof path_) return fail(kFatalInput, ENAMETOOLONG, path);
    std::strcpy(path_, path);
    // A link would be followed to a file elsewhere, a device or a pipe
    // cannot be replaced: only a plain file, checked before and after the
    // open so that nothing is opened through a name that changed between.
    struct stat st {};
    if (lstat(path_, &st) != 0) return fail(kFatalInput, errno, path_);
    if (!S_ISREG(st.st_mode)) {
        Status s = fail(kFatalInput, 0, path_);
        s.reason = S_ISDIR(st.st_mode) ? "is a directory" : "is not a plain file";
        return s;
    }
    fd_ = ::open(path_, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return fail(kFatalInput, errno, path_);
    if (fstat(fd_, &start_) != 0) return fail(kFatalInput, errno, path_);
    if (!S_ISREG(start_.st_mode)) {
        Status s = fail(kFatalInput, 0, path_);
        s.reason = "is not a plain file";
        return s;
    }
    // O_NONBLOCK served the open only (a FIFO swapped in must not hang it).
    (void)fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return fail(kFatalInput, errno, path_);
        Status s = fail(kFatalInput, 0, path_);
        s.reason = "is being processed by another run";
        return s;
    }
    return {};
}

Status File::open_output(int fd, const char* path) {
    fd_ = fd;
    read_ = false;
    if (std::strlen(path) >= sizeof path_) return fail(kFatalOutput, ENAMETOOLONG, path);
    std::strcpy(path_, path);
    if (fstat(fd_, &start_) != 0) return fail(kFatalOutput, errno, path_);
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return fail(kFatalOutput, errno, path_);
        Status s = fail(kFatalOutput, 0, path_);
        s.reason = "is being processed by another run";
        return s;
    }
    return {};
}

Status File::create_temp() {
    // The transform reads from the file's first byte, whatever moved the
    // descriptor before.
    if (read_ && lseek(fd_, 0, SEEK_SET) != 0) return fail(kFatalRead, errno, path_);
    char dir[kPathSize];
    temp_directory(dir, sizeof dir);
    dir_fd_ = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) return fail(kFatalOutput, errno, dir);
    const char* sep = std::strcmp(dir, "/") == 0 ? "" : "/";
    const auto first = static_cast<unsigned>(getpid());
    for (unsigned i = 0; i < kTempTries; ++i) {
        char name[sizeof temp_name_], whole[sizeof whole_name_];
        std::snprintf(name, sizeof name, "TMP%u", first + i);
        std::snprintf(whole, sizeof whole, "%s%s", name, kWholeSuffix);
        const int len = std::snprintf(temp_path_, sizeof temp_path_, "%s%s%s", dir, sep, name);
        const int wlen = std::snprintf(whole_path_, sizeof whole_path_, "%s%s%s", dir, sep, whole);
        if (len < 0 || static_cast<std::size_t>(wlen) >= sizeof whole_path_)
            return fail(kFatalOutput, ENAMETOOLONG, dir);
        // The whole result will bear the second name: both must be free.
        struct stat st {};
        if (fstatat(dir_fd_, whole, &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        // Held, so that a signal cannot come between the creation and the
        // note that the file is ours to remove.
        core::hold_signals();
        temp_fd_ = openat(dir_fd_, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const int err = errno;
        if (temp_fd_ >= 0) set_removable(dir_fd_, name);
        core::release_signals();
        if (temp_fd_ >= 0) {
            std::strcpy(temp_name_, name);
            std::strcpy(whole_name_, whole);
            return {};
        }
        if (err != EEXIST) return fail(kFatalOutput, err, temp_path_);
    }
    return fail(kFatalOutput, EEXIST, temp_path_);
}

Status File::check_unchanged() {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return fail(kFatalInput, errno, path_);
    // Read to exactly the length found at the start, from the first byte.
    const bool read_whole = !read_ || lseek(fd_, 0, SEEK_CUR) == start_.st_size;
    if (same_as_start(st) && read_whole) return {};
    if (same_as_start(st))
        return fail_keeping(kFatalOutput, 0, path_,
                            "was not read whole from its first byte, so it was not replaced");
    // The temporary file holds the transform of what was read: not the
    // result of the file as it is now, but kept for the user to judge.
    return fail_keeping(kFatalOutput, 0, path_,
                        "changed while it was read, so it was not replaced");
}

Status File::flush_result() {
    if (fsync(temp_fd_) != 0) return fail(kFatalWrite, errno, temp_path_);
    if (rename_no_replace(dir_fd_, temp_name_, whole_name_) != 0) {
        const int err = errno;
        // Gone (removed by a cleaner of TMP): nothing of it to keep.
        return fail(err == ENOENT ? kFatalInput : kFatalWrite, err, temp_path_);
    }
    set_removable(dir_fd_, whole_name_);
    whole_ = true;
    if (fsync(dir_fd_) != 0) return fail(kFatalWrite, errno, whole_path_);
    return {};
}

Status File::recheck_temp() {
    struct stat written {
    }, named{};
    if (fstat(temp_fd_, &written) != 0) return fail(kFatalInput, errno, whole_path_);
    if (fstatat(dir_fd_, whole_name_, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(kFatalInput, errno, whole_path_);
    if (written.st_dev != named.st_dev || written.st_ino != named.st_ino) {
        Removable = 0; // the name is another file's now
        Status s = fail(kFatalInput, 0, whole_path_);
        s.reason = "was replaced by another file";
        return s;
    }
    return {};
}

Status File::check_target() {
    struct stat named {
    }, opened{};
    const bool same_name =
        lstat(path_, &named) == 0 && named.st_dev == start_.st_dev && named.st_ino == start_.st_ino;
    const bool unchanged = fstat(fd_, &opened) == 0 && same_as_start(opened);
    if (same_name && unchanged) return {};
    return fail_keeping(kFatalOutput, 0, path_,
                        same_name
                            ? "changed while it was processed, so it was not replaced"
                            : "was replaced by another file meanwhile, so it was not overwritten");
}

Status File::ready_to_overwrite() {
    for (auto step :
         {&File::check_unchanged, &File::flush_result, &File::recheck_temp, &File::check_target})
        if (Status s = (this->*step)(); !s.ok()) return s;
    return {};
}

Status File::copy_back(const CopyProgress& progress) {
    // From the first byte written on, the file is partial and the result
    // lives in TMP<n>.whole alone: nothing may remove it now.
    Removable = 0;
    struct stat st {};
    if (fstat(temp_fd_, &st) != 0) return fail(kFatalRead, errno, whole_path_);
    const auto total = static_cast<std::uint64_t>(st.st_size);
    auto kept = [this](Status s) { return fail_keeping(s.fatal, s.error, s.path, nullptr); };

    std::uint64_t done = 0;
    std::uint64_t unsent = 0;
    bool kernel_copy = true;
    while (done < total) {
        std::size_t n = 0;
        if (kernel_copy) {
            // The kernel copies from page cache to page cache, without the
            // data passing through the program.
            loff_t in_off = static_cast<loff_t>(done), out_off = in_off;
            const std::uint64_t left = total - done;
            const ssize_t c = copy_file_range(temp_fd_, &in_off, fd_, &out_off,
                                              left < kCopyStep ? left : kCopyStep, 0);
            if (c < 0 && errno == EINTR) continue;
            if (c < 0 && done == 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                kernel_copy = false;
                continue;
            }
            if (c < 0) {
                const int err = errno;
                // The call does not say which side failed: the errors of a
                // full or limited disk are the file's, the rest the read's.
                const bool write_side = err == ENOSPC || err == EFBIG || err == EDQUOT;
                return kept(fail(write_side ? kFatalWrite : kFatalRead, err,
                                 write_side ? path_ : whole_path_));
            }
            if (c == 0) { // shorter than it was: read it the plain way to learn why
                kernel_copy = false;
                continue;
            }
            n = static_cast<std::size_t>(c);
        } else {
            const std::uint64_t left = total - done;
            const ssize_t r =
                pread(temp_fd_, CopyBuffer, left < kCopyBufferSize ? left : kCopyBufferSize,
                      static_cast<off_t>(done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return kept(fail(kFatalRead, r < 0 ? errno : EIO, whole_path_));
            n = static_cast<std::size_t>(r);
            if (!write_all(fd_, CopyBuffer, n, static_cast<off_t>(done)))
                return kept(fail(kFatalWrite, errno, path_));
        }
        done += n;
        unsent += n;
        if (progress) progress(done, total);
        // The copy must reach the disk before the temporary file goes:
        // start the write-out as the copy goes, so that the flush after it
        // waits only for the tail. A hint; the fsync decides.
        if (unsent >= kCopyStep) {
            unsent = 0;
            (void)sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
    }
    explicit_bzero(CopyBuffer, sizeof CopyBuffer);
    if (progress && total == 0) progress(0, 0);
    // A decryption is shorter than what it replaces.
    if (ftruncate(fd_, static_cast<off_t>(total)) != 0)
        return kept(fail(kFatalWrite, errno, path_));
    if (fsync(fd_) != 0) return kept(fail(kFatalWrite, errno, path_));
    return {};
}

Status File::finish() {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return fail_keeping(kFatalWrite, errno, path_, nullptr);
    // The file is whole and on the disk. Should the unlink fail, the
    // TMP<n>.whole left holds the same bytes as the file: renaming it over
    // the file, as a user would, changes nothing.
    (void)unlinkat(dir_fd_, whole_name_, 0);
    return {};
}

} // namespace in_place
