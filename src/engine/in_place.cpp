// The in-place steps. The signal handlers may run at any moment of a step,
// on this thread or another: what remove_partial needs lives in the File's
// slot of the table of removable files (in_place_slots.cpp).
#include "engine/in_place.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/falloc.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/in_place_detail.h"

// Files beyond 4 GiB: every offset and size here is 64 bits wide.
static_assert(sizeof(off_t) == 8, "64-bit file offsets are needed");

namespace in_place {

namespace {

constexpr std::size_t kCopyStep = 8u << 20; // bytes per copy_file_range, and between write-outs
// Where the kernel cannot copy, and to verify.
constexpr std::size_t kCopyBufferSize = CopyBuffers::kSize;

// Clears the buffers of a copy back however it ends: after a decryption
// they hold plain text.
struct ClearBuffers {
    CopyBuffers* b;
    ~ClearBuffers() {
        if (b != nullptr) b->clear();
    }
};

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

// Reads exactly n bytes, or fewer at the end of the file: the count, or -1.
ssize_t read_full(int fd, unsigned char* buf, std::size_t n, off_t off) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd, buf + got, n - got, off + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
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
    // The record goes with its .whole file, never before it.
    if (detail::remove_own(slot_) == 0 && whole_) drop_record();
    detail::release_slot(slot_);
    if (record_fd_ >= 0) close(record_fd_);
    if (temp_fd_ >= 0) close(temp_fd_);
    if (dir_fd_ >= 0) close(dir_fd_);
    if (fd_ >= 0) close(fd_);
    if (parent_fd_ >= 0) close(parent_fd_);
}

Status File::fail(Outcome outcome, int error, const char* path) {
    Status s;
    s.outcome = outcome;
    s.error = error;
    s.path = path;
    return s;
}

// A failure of the temporary file or its directory. What it leaves that
// holds part of the result goes now, or is named where it cannot go (its
// directory made read-only meanwhile, say), so that no run leaves a file
// behind unannounced.
Status File::fail_temp(Outcome outcome, int error, const char* path) {
    Status s = fail(outcome, error, path);
    s.temp = true;
    const int err = detail::remove_own(slot_);
    if (err == 0 && whole_) drop_record();
    if (err > 0 && err != ENOENT) {
        s.kept = whole_ ? whole_path_ : temp_path_;
        s.what = whole_ ? Kept::Untouched : Kept::Partial;
    }
    return s;
}

// A failure after which the temporary file stays for the user: the whole
// result once it bears its .whole name, else what was written of it.
Status File::fail_keeping(Outcome outcome, int error, const char* path, const char* reason,
                          Kept what) {
    (void)detail::take_back(slot_);
    Status s = fail(outcome, error, path);
    s.reason = reason;
    s.kept = whole_ ? whole_path_ : temp_path_;
    s.what = whole_ ? what : Kept::ReadResult;
    return s;
}

bool File::same_as_start(const struct stat& st) const {
    return st.st_dev == start_.st_dev && st.st_ino == start_.st_ino &&
           st.st_size == start_.st_size && same_time(st.st_mtim, start_.st_mtim) &&
           same_time(st.st_ctim, start_.st_ctim);
}

// An exclusive lock, not waited for: a second run on the same file is
// refused with nothing touched.
Status File::lock(Outcome outcome) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EWOULDBLOCK) return fail(outcome, errno, path_);
    Status s = fail(outcome, 0, path_);
    s.reason = "is being processed by another run";
    return s;
}

// The file's name in its directory as it stands now, without following a
// link: 0, or the errno of the look.
int File::lookup(struct stat& st) const {
    return fstatat(parent_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

Status File::take_name(const char* name, const char* shown) {
    path_text_ = shown;
    path_ = path_text_.c_str();
    if (std::strlen(name) >= kNameSize) return fail(Outcome::Input, ENAMETOOLONG, path_);
    name_ = name;
    return {};
}

// The directory of `path` as the path names it (the user's own words: a
// link on the way is followed), and the last name in it. A path that ends
// in "/", "." or ".." names a directory: "." within it.
static int open_parent(const char* path, std::string& name) {
    std::string dir(path);
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    const bool trailing = dir.size() != std::strlen(path);
    const std::size_t slash = dir.rfind('/');
    name = slash == std::string::npos ? dir : dir.substr(slash + 1);
    if (trailing || name == "." || name == ".." || dir == "/") {
        name = ".";
    } else if (slash == std::string::npos) {
        dir = ".";
    } else {
        dir.resize(slash == 0 ? 1 : slash);
    }
    return ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

Status File::open(const char* path, const Seen* seen) {
    std::string name;
    const int dir = open_parent(path, name);
    return open_at(dir, name.c_str(), path, seen);
}

Status File::open_at(int dir_fd, const char* name, const char* shown, const Seen* seen) {
    const int dir_error = errno;
    if (Status s = take_name(name, shown); !s.ok()) {
        if (dir_fd >= 0) close(dir_fd);
        return s;
    }
    if (dir_fd < 0) {
        Status s = fail(Outcome::Input, dir_error, path_);
        if (dir_error == ESTALE) {
            // A directory of the way is not the one the walk saw.
            s.error = 0;
            s.reason = kChangedSinceWalk;
        }
        return s;
    }
    parent_fd_ = dir_fd;
    if (temp_name_kind(name_.c_str()) != TempName::None) {
        // Another run's at work, or one left over: taken as a file to
        // process, it would be transformed under its owner's hands.
        Status s = fail(Outcome::Input, 0, path_);
        s.reason = "is a temporary file of a run (in use or left over), so it is passed over";
        return s;
    }
    // A link would be followed to a file elsewhere, a device or a pipe
    // cannot be replaced: only a plain file, checked before and after the
    // open so that nothing is opened through a name that changed between.
    auto changed = [this] {
        Status s = fail(Outcome::Input, 0, path_);
        s.reason = kChangedSinceWalk;
        return s;
    };
    struct stat st {};
    if (const int err = lookup(st); err != 0) return fail(Outcome::Input, err, path_);
    if (seen != nullptr && (st.st_dev != seen->dev || st.st_ino != seen->ino)) return changed();
    if (!S_ISREG(st.st_mode)) {
        Status s = fail(Outcome::Input, 0, path_);
        s.reason = S_ISDIR(st.st_mode) ? "is a directory" : "is not a plain file";
        return s;
    }
    fd_ =
        openat(parent_fd_, name_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return fail(Outcome::Input, errno, path_);
    if (fstat(fd_, &start_) != 0) return fail(Outcome::Input, errno, path_);
    if (start_.st_dev != st.st_dev || start_.st_ino != st.st_ino) return changed();
    if (!S_ISREG(start_.st_mode)) {
        Status s = fail(Outcome::Input, 0, path_);
        s.reason = "is not a plain file";
        return s;
    }
    // O_NONBLOCK served the open only (a FIFO swapped in must not hang it).
    (void)fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return lock(Outcome::Input);
}

Status File::open_output(int fd, const char* path) {
    fd_ = fd;
    read_ = false;
    readable_ = (fcntl(fd_, F_GETFL) & O_ACCMODE) == O_RDWR;
    std::string name;
    parent_fd_ = open_parent(path, name);
    if (parent_fd_ < 0) return fail(Outcome::Output, errno, path);
    if (Status s = take_name(name.c_str(), path); !s.ok()) {
        s.outcome = Outcome::Output;
        return s;
    }
    if (fstat(fd_, &start_) != 0) return fail(Outcome::Output, errno, path_);
    return lock(Outcome::Output);
}

Status File::discard_temp() {
    return fail_temp(Outcome::Done, 0, nullptr);
}

Status File::reserve() {
    struct stat result {
    }, before{}, after{};
    if (fstat(temp_fd_, &result) != 0) return fail_temp(Outcome::Read, errno, temp_path_);
    result_size_ = static_cast<std::uint64_t>(result.st_size);
    if (fstat(fd_, &before) != 0) return fail(Outcome::Input, errno, path_);
    // A change that came before the reserve is the next step's to tell.
    // Where the blocks are there already (a decryption, or an encryption
    // whose last block has room) nothing is reserved, and the file's times
    // stay as read.
    if (!same_as_start(before) || result_size_ == 0 ||
        static_cast<std::uint64_t>(before.st_blocks) * 512 >= result_size_)
        return {};
    if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(result_size_)) != 0) {
        const int err = errno;
        if (err != EOPNOTSUPP && err != ENOSYS && err != EINTR) {
            Status s = fail_temp(Outcome::Write, err, path_);
            s.temp = false;
            return s;
        }
        // Unsupported, yet the kernel may have moved the file's times
        // before it said so (ext2 and ext3 do): the file as it is now is
        // still the file as read, as below.
    }
    // The reserve is a change of the file's own: its modification and
    // change times move (on most file systems). The file was as read just
    // before it, so the file as it is now is the file as read.
    if (fstat(fd_, &after) != 0) return fail(Outcome::Input, errno, path_);
    if (after.st_size == before.st_size) {
        start_.st_mtim = after.st_mtim;
        start_.st_ctim = after.st_ctim;
    }
    return {};
}

Status File::check_unchanged() {
    struct stat st {
    }, named{};
    if (fstat(fd_, &st) != 0) return fail(Outcome::Input, errno, path_);
    // Read to exactly the length found at the start, from the first byte
    // (create_temp put the descriptor there).
    const bool read_whole = !read_ || lseek(fd_, 0, SEEK_CUR) == start_.st_size;
    if (same_as_start(st) && !read_whole)
        return fail_keeping(Outcome::Output, 0, path_,
                            "was not read whole from its first byte, so it was not replaced",
                            Kept::ReadResult);
    if (same_as_start(st)) return {};
    // Saved anew under its name or deleted (the old file's change time
    // moves with its last name): the check before the overwrite says so,
    // with the whole result kept.
    if (lookup(named) != 0 || named.st_dev != start_.st_dev || named.st_ino != start_.st_ino)
        return {};
    // The temporary file holds the transform of what was read: not the
    // result of the file as it is now, but kept for the user to judge.
    return fail_keeping(Outcome::Output, 0, path_,
                        "changed while it was read, so it was not replaced", Kept::ReadResult);
}

Status File::flush_result() {
    if (fsync(temp_fd_) != 0) return fail_temp(Outcome::Write, errno, temp_path_);
    // Not removable while it changes its name; removed already by a
    // termination signal, it has no name to change.
    if (!detail::take_back(slot_)) return fail_temp(Outcome::Input, ENOENT, temp_path_);
    if (rename_no_replace(dir_fd_, temp_name_, whole_name_) != 0) {
        const int err = errno;
        detail::set_removable(slot_, dir_fd_, temp_name_);
        // Gone (removed by a cleaner of TMP): nothing of it to keep. A
        // .whole name taken meanwhile is the name to tell.
        return fail_temp(err == ENOENT ? Outcome::Input : Outcome::Write, err,
                         err == EEXIST ? whole_path_ : temp_path_);
    }
    // The whole result: a signal that comes from here on leaves it, and
    // the file is finished.
    detail::set_whole(slot_, dir_fd_, whole_name_);
    whole_ = true;
    if (fsync(dir_fd_) != 0) return fail_temp(Outcome::Write, errno, whole_path_);
    return {};
}

Status File::recheck_temp() {
    struct stat written {
    }, named{};
    if (fstat(temp_fd_, &written) != 0) return fail_temp(Outcome::Input, errno, whole_path_);
    if (fstatat(dir_fd_, whole_name_, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return fail_temp(Outcome::Input, errno, whole_path_);
    if (written.st_dev != named.st_dev || written.st_ino != named.st_ino) {
        (void)detail::take_back(slot_); // the name is another file's now
        Status s = fail(Outcome::Input, 0, whole_path_);
        s.reason = "was replaced by another file";
        s.temp = true;
        return s;
    }
    return {};
}

Status File::check_target() {
    struct stat named {
    }, opened{};
    const int named_error = lookup(named);
    const bool same_name =
        named_error == 0 && named.st_dev == start_.st_dev && named.st_ino == start_.st_ino;
    const bool unchanged = fstat(fd_, &opened) == 0 && same_as_start(opened);
    if (same_name && unchanged) return {};
    // Moved (the file or a directory above it renamed), not deleted: the
    // same file, unchanged, still has a name, and it is the file the user
    // meant. The name check is there for another file under the name.
    if (named_error == ENOENT && unchanged && opened.st_nlink > 0) return {};
    if (named_error == ENOENT)
        return fail_keeping(Outcome::Output, 0, path_,
                            "was deleted meanwhile, so it was not replaced", Kept::Deleted);
    return fail_keeping(Outcome::Output, 0, path_,
                        same_name ? "changed while it was processed, so it was not replaced"
                                  : "was replaced by another save meanwhile, so it was not "
                                    "overwritten",
                        Kept::OldContent);
}

Status File::ready_to_overwrite() {
    for (auto step : {&File::reserve, &File::check_unchanged, &File::flush_result,
                      &File::recheck_temp, &File::check_target, &File::write_record})
        if (Status s = (this->*step)(); !s.ok()) return s;
    return {};
}

namespace {

// Puts "/" and the `n` bytes at `s` before out[at]; false when they do not fit.
bool prepend_name(char* out, std::size_t& at, const char* s, std::size_t n) {
    if (n + 1 > at) return false;
    at -= n;
    std::memcpy(out + at, s, n);
    out[--at] = '/';
    return true;
}

// The name in the directory `up` of the directory `here` is; false with
// errno when none is found. A mount point's entry has the inode of what is
// below the mount, so there every directory is looked at.
bool name_in(int up, const struct stat& here, bool mounted, std::string& found) {
    const int fd = dup(up);
    if (fd < 0) return false;
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return false;
    }
    errno = 0;
    bool ok = false;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
        if (!mounted && e->d_ino != here.st_ino) continue;
        struct stat st {};
        if (fstatat(up, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == here.st_dev &&
            st.st_ino == here.st_ino) {
            found = e->d_name;
            ok = true;
            break;
        }
    }
    const int err = ok ? 0 : errno != 0 ? errno : ENOENT;
    closedir(d);
    errno = err;
    return ok;
}

// The absolute path of `name` in the directory `dir_fd`, found by going up
// through ".." to the root and naming each directory in its parent. Built
// from the end of `out` toward its start and moved to the start; false with
// errno (ENAMETOOLONG when it does not fit) otherwise.
bool path_by_parents(int dir_fd, const std::string& name, char* out, std::size_t size) {
    std::size_t at = size - 1;
    out[at] = '\0';
    if (!prepend_name(out, at, name.data(), name.size())) {
        errno = ENAMETOOLONG;
        return false;
    }
    int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string part;
    // Each level puts at least two bytes before `at`: the walk is bounded.
    for (;;) {
        struct stat here {
        }, above{};
        const int up =
            fstat(fd, &here) == 0 ? openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        const int err = errno;
        close(fd);
        if (up < 0) {
            errno = err;
            return false;
        }
        fd = up;
        if (fstat(fd, &above) != 0) break;
        if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) {
            // The root: its ".." is itself.
            close(fd);
            std::memmove(out, out + at, size - at);
            return true;
        }
        if (!name_in(fd, here, above.st_dev != here.st_dev, part)) break;
        if (!prepend_name(out, at, part.data(), part.size())) {
            errno = ENAMETOOLONG;
            break;
        }
    }
    const int err = errno;
    close(fd);
    errno = err;
    return false;
}

} // namespace

// The file by an absolute path: where the kernel says the descriptor leads
// (directories renamed meanwhile and links on the way resolved); where the
// kernel cannot say it (a path longer than PATH_MAX), by the way up from
// the file's directory; else the name as given, made absolute.
bool File::absolute_path(char* out, std::size_t size) const {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd_);
    const ssize_t n = readlink(link, out, size - 1);
    if (n > 0 && out[0] == '/') {
        out[n] = '\0';
        return true;
    }
    if (n < 0 && errno == ENAMETOOLONG && parent_fd_ >= 0)
        return path_by_parents(parent_fd_, name_, out, size);
    if (path_[0] == '/') {
        if (std::snprintf(out, size, "%s", path_) < static_cast<int>(size)) return true;
        errno = ENAMETOOLONG;
        return false;
    }
    char cwd[kPathSize];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    const int len = std::snprintf(out, size, "%s/%s", cwd, path_);
    if (len > 0 && static_cast<std::size_t>(len) < size) return true;
    errno = ENAMETOOLONG;
    return false;
}

Status File::write_record() {
    // The file is untouched: nothing of the result needs to stay. The
    // .whole file goes first, then the record (fail_temp).
    auto failed = [this](Outcome outcome, int err, const char* path) {
        return fail_temp(outcome, err, path);
    };
    if (!have_buffers()) return failed(Outcome::Write, ENOMEM, path_);
    Record r;
    if (!absolute_path(r.path, sizeof r.path)) return failed(Outcome::Input, errno, path_);
    {
        // The result is read here for its digest, through the copy buffer:
        // after a decryption it holds plain text until it is cleared.
        const ClearBuffers clear{buffers_};
        buffers_->used(result_size_ < kCopyBufferSize ? result_size_ : kCopyBufferSize);
        const int got =
            digest_of(temp_fd_, result_size_, buffers_->copy(), kCopyBufferSize, digest_);
        if (got == -1) return failed(Outcome::Read, errno, whole_path_);
        if (got != 0) return failed(Outcome::Read, EIO, whole_path_);
    }
    r.dev = start_.st_dev;
    r.ino = start_.st_ino;
    r.uid = start_.st_uid;
    r.gid = start_.st_gid;
    r.size = static_cast<std::uint64_t>(start_.st_size);
    r.mtime = start_.st_mtim;
    r.ctime = start_.st_ctim;
    r.decrypt = decrypt_;
    r.result_size = result_size_;
    std::memcpy(r.digest, digest_, sizeof digest_);
    unsigned char bytes[kMaxRecordSize];
    const std::size_t n = encode_record(r, bytes, sizeof bytes);
    if (n == 0) return failed(Outcome::Write, ENAMETOOLONG, path_);
    record_fd_ =
        openat(dir_fd_, record_name_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (record_fd_ < 0) return fail_temp(Outcome::Write, errno, record_path_);
    // Locked like every temporary file of a run: a recovery passes it by
    // while this run is at work.
    if (flock(record_fd_, LOCK_EX | LOCK_NB) != 0 || !write_all(record_fd_, bytes, n, 0) ||
        fsync(record_fd_) != 0 || fsync(dir_fd_) != 0)
        return failed(Outcome::Write, errno, record_path_);
    return {};
}

void File::drop_record() {
    if (record_fd_ < 0) return;
    (void)unlinkat(dir_fd_, record_name_, 0);
    close(record_fd_);
    record_fd_ = -1;
}

Status File::changed_while_read() {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return fail(Outcome::Input, errno, path_);
    if (same_as_start(st)) return {};
    Status s = fail(Outcome::Output, 0, path_);
    s.reason = "changed while it was read, so it was not replaced";
    return s;
}

Status File::adopt(int fd, int parent, const char* path, int dir, const char* dir_path,
                   int whole_fd, const char* whole, int record_fd, const char* record,
                   const Record& r) {
    fd_ = fd;
    parent_fd_ = parent;
    dir_fd_ = dir;
    temp_fd_ = whole_fd;
    record_fd_ = record_fd;
    whole_ = true;
    decrypt_ = r.decrypt;
    result_size_ = r.result_size;
    std::memcpy(digest_, r.digest, sizeof digest_);
    const char* slash = std::strrchr(path, '/');
    if (Status s = take_name(slash != nullptr ? slash + 1 : path, path); !s.ok()) return s;
    const std::string prefix = std::strcmp(dir_path, "/") == 0 ? "/" : std::string(dir_path) + "/";
    whole_path_text_ = prefix + whole;
    whole_path_ = whole_path_text_.c_str();
    temp_path_ = whole_path_;
    if (std::snprintf(whole_name_, sizeof whole_name_, "%s", whole) >=
            static_cast<int>(sizeof whole_name_) ||
        std::snprintf(record_name_, sizeof record_name_, "%s", record) >=
            static_cast<int>(sizeof record_name_))
        return fail(Outcome::Input, ENAMETOOLONG, path_);
    std::snprintf(record_path_, sizeof record_path_, "%s%s", prefix.c_str(), record);
    // The file as it is now is the start of this copy back.
    if (fstat(fd_, &start_) != 0) return fail(Outcome::Input, errno, path_);
    return lock(Outcome::Input);
}

Status File::copy_back(const CopyProgress& progress) {
    // The file once more just before its first byte is cut or written:
    // the record's digest took time since the last look, and what another
    // program did meanwhile must not be cut away or overwritten unseen.
    if (Status s = check_target(); !s.ok()) return s;
    // From the first byte written on, the file is partial and the result
    // lives in the .whole file alone: nothing may remove it now.
    (void)detail::take_back(slot_);
    if (!have_buffers())
        return fail_keeping(Outcome::Write, ENOMEM, path_, nullptr, Kept::Untouched);
    const ClearBuffers clear{buffers_};
    if (Status s = write_back(progress); !s.ok()) return s;
    return verify();
}

// The handed buffers, or the File's own, allocated once.
bool File::have_buffers() {
    if (buffers_ != nullptr && !buffers_->empty()) return true;
    if (own_buffers_ == nullptr) own_buffers_.reset(new (std::nothrow) CopyBuffers);
    if (own_buffers_ == nullptr || own_buffers_->empty()) return false;
    buffers_ = own_buffers_.get();
    return true;
}

Status File::write_back(const CopyProgress& progress) {
    const std::uint64_t total = result_size_;
    // A result shorter than the file (a decryption) is cut to its length
    // first, so that nothing is cut after the copy: an append by another
    // program during the copy then shows in the file's length, never cut
    // away unseen.
    if (static_cast<std::uint64_t>(start_.st_size) > total &&
        ftruncate(fd_, static_cast<off_t>(total)) != 0)
        return fail_keeping(Outcome::Write, errno, path_, nullptr, Kept::Overwrite);
    std::uint64_t done = 0;
    std::uint64_t unsent = 0;
    bool use_kernel = true;
    while (done < total) {
        std::size_t n = 0;
        const Status s = use_kernel ? kernel_copy(done, n, use_kernel) : buffered_copy(done, n);
        if (!s.ok()) return fail_keeping(s.outcome, s.error, s.path, nullptr, Kept::Overwrite);
        if (n == 0) continue; // interrupted, or on to the buffered copy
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
    if (progress && total == 0) progress(0, 0);
    return settle(total);
}

// The kernel copies from page cache to page cache, without the data passing
// through the program. Where it cannot copy between these two files (before
// anything is copied), or the result proves shorter than it was (read the
// plain way to learn why), use_kernel goes off and n stays 0.
Status File::kernel_copy(std::uint64_t done, std::size_t& n, bool& use_kernel) {
    loff_t in_off = static_cast<loff_t>(done), out_off = in_off;
    const std::uint64_t left = result_size_ - done;
    const ssize_t c =
        copy_file_range(temp_fd_, &in_off, fd_, &out_off, left < kCopyStep ? left : kCopyStep, 0);
    if (c < 0 && errno == EINTR) return {};
    if (c < 0 && done == 0 &&
        (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        use_kernel = false;
        return {};
    }
    if (c < 0) {
        const int err = errno;
        // The call does not say which side failed: the errors of a full or
        // limited disk are the file's, the rest the read's.
        const bool write_side = err == ENOSPC || err == EFBIG || err == EDQUOT;
        return fail(write_side ? Outcome::Write : Outcome::Read, err,
                    write_side ? path_ : whole_path_);
    }
    if (c == 0) {
        use_kernel = false;
        return {};
    }
    n = static_cast<std::size_t>(c);
    return {};
}

// The same through the run's one buffer: a read of the result, a write of
// it into the file at the same offset. n stays 0 when the read was
// interrupted.
Status File::buffered_copy(std::uint64_t done, std::size_t& n) {
    const std::uint64_t left = result_size_ - done;
    unsigned char* buf = buffers_->copy();
    const std::size_t want = left < kCopyBufferSize ? left : kCopyBufferSize;
    buffers_->used(want);
    const ssize_t r = pread(temp_fd_, buf, want, static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) return {};
    if (r <= 0) return fail(Outcome::Read, r < 0 ? errno : EIO, whole_path_);
    if (!write_all(fd_, buf, static_cast<std::size_t>(r), static_cast<off_t>(done)))
        return fail(Outcome::Write, errno, path_);
    n = static_cast<std::size_t>(r);
    return {};
}

// After the copy: every byte went where it was written and the file was
// cut before it, so the file is now exactly as long as the result; longer,
// and another program appended to it; shorter, it truncated it. Then the
// flush.
Status File::settle(std::uint64_t total) {
    struct stat st {};
    if (fstat(fd_, &st) != 0)
        return fail_keeping(Outcome::Write, errno, path_, nullptr, Kept::Overwrite);
    if (static_cast<std::uint64_t>(st.st_size) != total)
        return fail_keeping(Outcome::Write, 0, path_,
                            static_cast<std::uint64_t>(st.st_size) > total
                                ? "was appended to by another program while it was written back"
                                : "was truncated by another program while it was written back",
                            Kept::Changed);
    if (fsync(fd_) != 0)
        return fail_keeping(Outcome::Write, errno, path_, nullptr, Kept::Overwrite);
    return {};
}

// The file read back from its first byte to its length in `a`, beside the
// result: `matches` false when they differ. The result is read from the
// page cache, which is cheaper than another digest of the file; the
// digest proved the result itself when its record was written.
Status File::read_back(const struct stat& a, bool& matches) {
    unsigned char* const written = buffers_->check();
    unsigned char* const result = buffers_->copy();
    matches = static_cast<std::uint64_t>(a.st_size) == result_size_;
    for (std::uint64_t done = 0; matches && done < result_size_;) {
        const std::uint64_t left = result_size_ - done;
        const std::size_t n = left < kCopyBufferSize ? left : kCopyBufferSize;
        buffers_->used(n);
        const ssize_t got = read_full(fd_, written, n, static_cast<off_t>(done));
        if (got < 0) return fail_keeping(Outcome::Read, errno, path_, nullptr, Kept::Changed);
        const ssize_t want = read_full(temp_fd_, result, n, static_cast<off_t>(done));
        if (want < 0)
            return fail_keeping(Outcome::Read, errno, whole_path_, nullptr, Kept::Overwrite);
        matches = got == want && static_cast<std::size_t>(got) == n &&
                  std::memcmp(written, result, n) == 0;
        done += n;
    }
    return {};
}

// The file after its last write and flush (A), read back and compared
// with the result, then again (B): another program may have
// truncated it, written to it or put another file under its name
// meanwhile, and the whole result must not go then. The name is looked at
// before the old inode's times, so that a save over it is told as such. A
// change of the status alone (a chmod, a new link) moves only the change
// time: the file is read again, a few times at most.
Status File::verify() {
    auto changed = [this](const char* reason) {
        return fail_keeping(Outcome::Write, 0, path_, reason, Kept::Changed);
    };
    constexpr int kReads = 3;
    struct stat a {
    }, b{}, named{};
    if (fstat(fd_, &a) != 0)
        return fail_keeping(Outcome::Write, errno, path_, nullptr, Kept::Changed);
    for (int read = 1;; ++read) {
        if (static_cast<std::uint64_t>(a.st_size) != result_size_)
            return changed(
                "was truncated or appended to by another program while it was written back");
        bool matches = true;
        if (readable_) {
            if (Status s = read_back(a, matches); !s.ok()) return s;
        }
        const int named_error = lookup(named);
        const bool moved = named_error == ENOENT && a.st_nlink > 0;
        if (named_error == ENOENT && !moved)
            return fail_keeping(Outcome::Write, 0, path_, "was deleted while it was written back",
                                Kept::Deleted);
        if (!moved && (named_error != 0 || named.st_dev != a.st_dev || named.st_ino != a.st_ino))
            return fail_keeping(Outcome::Write, named_error, path_,
                                "was replaced by another save while it was written back",
                                Kept::OldContent);
        if (fstat(fd_, &b) != 0)
            return fail_keeping(Outcome::Write, errno, path_, nullptr, Kept::Changed);
        const bool same_content = b.st_size == a.st_size && same_time(b.st_mtim, a.st_mtim);
        if (!matches)
            return changed(
                "was truncated or written to by another program while it was written back");
        if (same_content && same_time(b.st_ctim, a.st_ctim)) return {};
        if (!same_content || read == kReads)
            return changed("was changed by another program while it was checked");
        a = b;
    }
}

Status File::finish() {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return fail_keeping(Outcome::Write, errno, path_, nullptr, Kept::Overwrite);
    // The file is whole, checked and on the disk. A .whole file that stays
    // holds the same bytes as the file: after a decryption a copy of the
    // plain text that the user must hear of. Its record stays with it.
    if (unlinkat(dir_fd_, whole_name_, 0) != 0) {
        Status s = fail(Outcome::Write, errno, whole_path_);
        s.temp = true;
        s.kept = whole_path_;
        s.what = Kept::Copy;
        return s;
    }
    if (record_fd_ >= 0) {
        const int err = unlinkat(dir_fd_, record_name_, 0) == 0 ? 0 : errno;
        close(record_fd_);
        record_fd_ = -1;
        if (err != 0) {
            Status s = fail(Outcome::Write, err, record_path_);
            s.temp = true;
            return s;
        }
    }
    return {};
}

} // namespace in_place
