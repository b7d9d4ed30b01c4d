// quillok --recover [--dry-run] [DIR...]: what killed runs left in their
// temporary directories. A whole result with its record is finished by the
// in-place steps of a run once both prove true (the result's digest, the
// file reached without a link and still the recorded inode, owner and
// content but for the copy back itself); a partial TMP<n> is removed; the
// rest is named and left alone. TMP may be shared with other users, so
// nothing found is trusted: a leftover that is not this user's, in a
// directory that others may change, locked by a run at work, or naming a
// file it cannot prove, is never used.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cli/failure.h"
#include "cli/runs.h"
#include "core/quote.h"
#include "engine/in_place.h"
#include "engine/in_place_record.h"

namespace cli {

namespace {

using in_place::TempName;

// What one directory holds of one run's id: TMP<id>, TMP<id>.<name>.whole
// (one, unless someone planted more) and TMP<id>.rec.
struct Leftover {
    bool partial = false;
    bool record = false;
    std::vector<std::string> wholes;
};

struct Tally {
    bool dry = false;
    unsigned restored = 0, removed = 0, left = 0, failed = 0;
    int status = kExitDone;
};

// A descriptor closed at the end of its scope unless handed on.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

std::string joined(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// "quillok: <path>: <text>", the path quoted as every outside name is.
void line(const std::string& path, const char* text) {
    std::fprintf(stderr, "quillok: %s: %s\n", core::quoted(path).c_str(), text);
    std::fflush(stderr);
}

void left_alone(Tally& t, const std::string& path, const char* why) {
    line(path, why);
    ++t.left;
}

void refused(Tally& t, const std::string& path, const char* why, int status = kExitOutput) {
    line(path, why);
    ++t.failed;
    t.status = std::max(t.status, status);
}

void refused_errno(Tally& t, const std::string& path, int err, int status) {
    refused(t, path, std::strerror(err), status);
}

// The user's own file, a plain one with no other name, that no one else
// may write: what a run makes. Why not, or nullptr.
const char* not_own(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return "is not a plain file: left alone";
    if (st.st_uid != geteuid()) return "is not this user's: left alone";
    if (st.st_nlink != 1) return "has another name (a hard link): left alone";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "may be written by others: left alone";
    return nullptr;
}

// Opens `name` in `dir`, not through a link, and takes a run's lock on it,
// not waiting. -1 with `why` set (errno in `err`, or 0).
int open_own(int dir, const std::string& name, const char*& why, int& err) {
    err = 0;
    why = nullptr;
    struct stat seen {
    }, opened{};
    if (fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
        return -1;
    }
    if ((why = not_own(seen)) != nullptr) return -1;
    Fd fd(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.fd < 0) {
        err = errno;
        return -1;
    }
    if (fstat(fd.fd, &opened) != 0 || opened.st_dev != seen.st_dev ||
        opened.st_ino != seen.st_ino) {
        why = "was replaced while it was opened: left alone";
        return -1;
    }
    if (flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            why = "is in use by a run at work: left alone";
            return -1;
        }
        err = errno;
        return -1;
    }
    return fd.release();
}

// The file that a record names, reached one component at a time from /
// and never through a link, as the walk of -r reaches files: a plain file
// open for reading and writing, or -1 with errno (ELOOP for a link on the
// way, EINVAL for a name that is not a plain path); `parent` the directory
// it was found in, for every later look at its name.
int open_recorded(const char* path, struct stat& st, int& parent) {
    Fd dir(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return -1;
    const char* p = path + 1;
    for (;;) {
        const char* slash = std::strchr(p, '/');
        const std::string part(p, slash != nullptr ? static_cast<std::size_t>(slash - p)
                                                   : std::strlen(p));
        if (part.empty() || part == "." || part == "..") {
            errno = EINVAL;
            return -1;
        }
        if (slash == nullptr) {
            // Looked at without opening it first: a device or FIFO planted
            // under the name is never opened.
            Fd probe(openat(dir.fd, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (probe.fd < 0) return -1;
            if (fstat(probe.fd, &st) != 0) return -1;
            if (S_ISLNK(st.st_mode)) {
                errno = ELOOP;
                return -1;
            }
            if (!S_ISREG(st.st_mode)) {
                errno = EINVAL;
                return -1;
            }
            Fd fd(openat(dir.fd, part.c_str(),
                         O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            struct stat opened {};
            if (fd.fd < 0 || fstat(fd.fd, &opened) != 0) return -1;
            if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
                errno = EAGAIN;
                return -1;
            }
            (void)fcntl(fd.fd, F_SETFL, fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK);
            parent = dir.release();
            return fd.release();
        }
        const int next =
            openat(dir.fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (errno == ENOTDIR) {
                // A link to a directory, or not a directory at all.
                struct stat l {};
                if (fstatat(dir.fd, part.c_str(), &l, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(l.st_mode))
                    errno = ELOOP;
            }
            return -1;
        }
        close(dir.fd);
        dir.fd = next;
        p = slash + 1;
    }
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool not_before(const timespec& a, const timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// Whether the file, as it is now, is what the recorded copy back may have
// made of it and nothing else: untouched since it began, or changed in the
// length the copy passes through (the old length, the result's, or
// between them while an encryption grows the file; a decryption cuts it to
// the result's first). A save over the name is another inode, caught
// before; a later write of another length is caught here.
bool only_copied_back(const struct stat& now, const in_place::Record& r) {
    if (now.st_size < 0) return false;
    const auto size = static_cast<std::uint64_t>(now.st_size);
    if (size == r.size && same_time(now.st_mtim, r.mtime) && same_time(now.st_ctim, r.ctime))
        return true;
    if (!not_before(now.st_ctim, r.ctime)) return false;
    return size == r.size || size == r.result_size || (r.size < size && size < r.result_size);
}

class Recovery {
  public:
    Recovery(Tally& t, in_place::CopyBuffers& b) : t_(t), buffers_(b) {}

    void directory(const char* given);

  private:
    void id(int dir, const std::string& dir_path, const std::string& id, const Leftover& l);
    void partial(int dir, const std::string& dir_path, const std::string& name);
    void orphan_record(int dir, const std::string& dir_path, const std::string& name);
    void remove_own(int dir, const std::string& dir_path, const std::string& name,
                    const char* would, const char* did);
    void whole(int dir, const std::string& dir_path, const std::string& whole,
               const std::string& record);
    void remove_leftover(int dir, const std::string& dir_path, const std::string& whole,
                         const std::string& record, const char* done);
    bool read_record(int fd, const std::string& record_path, const std::string& path,
                     in_place::Record& r);
    bool holds_recorded(int fd, const std::string& path, const in_place::Record& r);
    bool holds_result(int fd, const struct stat& st, const in_place::Record& r);
    void refuse_unopened(const std::string& file, int e);

    Tally& t_;
    in_place::CopyBuffers& buffers_;
};

void Recovery::directory(const char* given) {
    Fd dir(open(given, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return refused_errno(t_, given, errno, kExitInput);
    char real[PATH_MAX];
    const std::string dir_path = realpath(given, real) != nullptr ? real : given;
    struct stat st {};
    if (fstat(dir.fd, &st) != 0) return refused_errno(t_, dir_path, errno, kExitInput);
    // Others may rename or replace what stands in a directory they may
    // write, unless it is sticky and owned by this user or root.
    const bool owner_ok = st.st_uid == geteuid() || st.st_uid == 0;
    const bool shielded = (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
    const bool trusted = owner_ok && shielded;

    std::map<std::string, Leftover> found;
    DIR* d = fdopendir(dup(dir.fd));
    if (d == nullptr) return refused_errno(t_, dir_path, errno, kExitInput);
    errno = 0;
    while (const dirent* e = readdir(d)) {
        const TempName kind = in_place::temp_name_kind(e->d_name);
        if (kind == TempName::None) continue;
        const char* dot = std::strchr(e->d_name, '.');
        const std::string id =
            dot != nullptr ? std::string(e->d_name, static_cast<std::size_t>(dot - e->d_name))
                           : std::string(e->d_name);
        Leftover& l = found[id];
        if (kind == TempName::Partial) l.partial = true;
        if (kind == TempName::Record) l.record = true;
        if (kind == TempName::Whole) l.wholes.push_back(e->d_name);
    }
    const int read_error = errno;
    closedir(d);
    if (read_error != 0) refused_errno(t_, dir_path, read_error, kExitInput);
    for (const auto& [id_name, l] : found) {
        if (!trusted) {
            auto alone = [&](const std::string& name) {
                left_alone(t_, joined(dir_path, name),
                           "is in a directory that others may change: left alone");
            };
            if (l.partial) alone(id_name);
            for (const std::string& w : l.wholes)
                alone(w);
            if (l.record) alone(id_name + ".rec");
            continue;
        }
        id(dir.fd, dir_path, id_name, l);
    }
}

void Recovery::id(int dir, const std::string& dir_path, const std::string& id, const Leftover& l) {
    const std::string record = id + ".rec";
    if (l.partial) partial(dir, dir_path, id);
    if (l.wholes.size() > 1) {
        for (const std::string& w : l.wholes)
            refused(t_, joined(dir_path, w),
                    "is one of several results of one id: not copied (see what each holds)");
        return;
    }
    if (l.wholes.empty()) {
        if (l.record) orphan_record(dir, dir_path, record);
        return;
    }
    if (!l.record)
        return refused(t_, joined(dir_path, l.wholes[0]),
                       "has no record of whose result it is: not copied (see what it holds "
                       "before you copy it)");
    whole(dir, dir_path, l.wholes[0], record);
}

void Recovery::partial(int dir, const std::string& dir_path, const std::string& name) {
    remove_own(dir, dir_path, name,
               "holds part of a result (after a decryption, plain text): would be removed",
               "held part of a result (after a decryption, plain text): removed");
}

void Recovery::orphan_record(int dir, const std::string& dir_path, const std::string& name) {
    remove_own(dir, dir_path, name, "is the record of a result that is gone: would be removed",
               "was the record of a result that is gone: removed");
}

// A leftover of this user's with nothing in it to put in place, removed
// (or, dry, said to be): `would` and `did` are its line either way.
void Recovery::remove_own(int dir, const std::string& dir_path, const std::string& name,
                          const char* would, const char* did) {
    const std::string path = joined(dir_path, name);
    const char* why = nullptr;
    int err = 0;
    const Fd fd(open_own(dir, name, why, err));
    if (fd.fd < 0) {
        if (why != nullptr) return left_alone(t_, path, why);
        if (err == ENOENT) return; // gone meanwhile
        return refused_errno(t_, path, err, kExitInput);
    }
    if (t_.dry) {
        line(path, would);
        ++t_.removed;
        return;
    }
    if (unlinkat(dir, name.c_str(), 0) != 0) return refused_errno(t_, path, errno, kExitOutput);
    line(path, did);
    ++t_.removed;
}

void Recovery::remove_leftover(int dir, const std::string& dir_path, const std::string& whole,
                               const std::string& record, const char* done) {
    const std::string path = joined(dir_path, whole);
    if (t_.dry) {
        line(path, (std::string(done) + ": would be removed").c_str());
        ++t_.removed;
        return;
    }
    // The result first, then its record: a record alone is known for what it is.
    if (unlinkat(dir, whole.c_str(), 0) != 0) return refused_errno(t_, path, errno, kExitOutput);
    if (unlinkat(dir, record.c_str(), 0) != 0)
        return refused_errno(t_, joined(dir_path, record), errno, kExitOutput);
    line(path, (std::string(done) + ": removed").c_str());
    ++t_.removed;
}

// The record beside a .whole, read as outside input: no more than a
// record can be. False, the refusal told, where it cannot be read or is
// not sound.
bool Recovery::read_record(int fd, const std::string& record_path, const std::string& path,
                           in_place::Record& r) {
    unsigned char bytes[in_place::kMaxRecordSize + 1];
    ssize_t n = 0;
    do
        n = pread(fd, bytes, sizeof bytes, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        refused_errno(t_, record_path, errno, kExitInput);
        return false;
    }
    if (const in_place::RecordCheck c =
            in_place::decode_record(bytes, static_cast<std::size_t>(n), r);
        c != in_place::RecordCheck::Sound) {
        const std::string why_not = std::string(in_place::record_check_text(c)) + ": not copied";
        refused(t_, path, why_not.c_str());
        return false;
    }
    return true;
}

// Whether the .whole holds the recorded result, byte for byte: a stale one
// (its blocks reused after a crash) is refused, and told.
bool Recovery::holds_recorded(int fd, const std::string& path, const in_place::Record& r) {
    struct stat w {};
    if (fstat(fd, &w) != 0) {
        refused_errno(t_, path, errno, kExitInput);
        return false;
    }
    unsigned char digest[in_place::kDigestSize];
    buffers_.used(in_place::CopyBuffers::kSize);
    const int got = static_cast<std::uint64_t>(w.st_size) == r.result_size
                        ? in_place::digest_of(fd, r.result_size, buffers_.copy(),
                                              in_place::CopyBuffers::kSize, digest)
                        : -2;
    buffers_.clear();
    if (got == -1) {
        refused_errno(t_, path, errno, kExitInput);
        return false;
    }
    if (got != 0 || std::memcmp(digest, r.digest, sizeof digest) != 0) {
        refused(t_, path, "is stale or damaged: it does not hold the recorded result: not copied");
        return false;
    }
    return true;
}

// Whether the recorded file holds its result already: a copy back that
// ended before its leftover was removed.
bool Recovery::holds_result(int fd, const struct stat& st, const in_place::Record& r) {
    if (static_cast<std::uint64_t>(st.st_size) != r.result_size) return false;
    unsigned char digest[in_place::kDigestSize];
    buffers_.used(in_place::CopyBuffers::kSize);
    const int held = in_place::digest_of(fd, r.result_size, buffers_.copy(),
                                         in_place::CopyBuffers::kSize, digest);
    buffers_.clear();
    return held == 0 && std::memcmp(digest, r.digest, sizeof digest) == 0;
}

// The recorded file that could not be opened (errno e), told with why.
void Recovery::refuse_unopened(const std::string& file, int e) {
    if (e == ENOENT) return refused(t_, file, "is gone: its result is kept, not copied");
    if (e == ELOOP) return refused(t_, file, "is reached through a symbolic link: not copied");
    if (e == EINVAL) return refused(t_, file, "is not a plain file: not copied");
    return refused_errno(t_, file, e, e == EACCES || e == EPERM ? kExitOutput : kExitInput);
}

// Why the recorded file, opened as `st`, may not take its result back, or
// nullptr. The leftover is this user's; as root, a leftover of root's alone
// is used (checked before), so no other user can lead it to a file.
const char* why_not_recorded(const struct stat& st, const in_place::Record& r) {
    if (st.st_dev != r.dev || st.st_ino != r.ino)
        return "is another file now: holds newer content: not copied";
    if (st.st_uid != r.uid) return "is not owned as recorded: not copied";
    if (!only_copied_back(st, r)) return "holds newer content: not copied";
    return nullptr;
}

void Recovery::whole(int dir, const std::string& dir_path, const std::string& whole,
                     const std::string& record) {
    const std::string path = joined(dir_path, whole);
    const char* why = nullptr;
    int err = 0;
    const char* record_why = nullptr;
    int record_err = 0;
    Fd whole_fd(open_own(dir, whole, why, err));
    Fd record_fd(open_own(dir, record, record_why, record_err));
    if (whole_fd.fd < 0 || record_fd.fd < 0) {
        // Each of the two named with what is wrong with it.
        if (whole_fd.fd < 0 && why != nullptr) left_alone(t_, path, why);
        if (whole_fd.fd < 0 && why == nullptr) refused_errno(t_, path, err, kExitInput);
        const std::string rec = joined(dir_path, record);
        if (record_fd.fd < 0 && record_why != nullptr) left_alone(t_, rec, record_why);
        if (record_fd.fd < 0 && record_why == nullptr)
            refused_errno(t_, rec, record_err, kExitInput);
        return;
    }
    in_place::Record r;
    if (!read_record(record_fd.fd, joined(dir_path, record), path, r)) return;
    if (!holds_recorded(whole_fd.fd, path, r)) return;

    const std::string file = r.path;
    struct stat st {};
    int parent_fd = -1;
    Fd fd(open_recorded(r.path, st, parent_fd));
    Fd parent(parent_fd);
    if (fd.fd < 0) return refuse_unopened(file, errno);
    if (const char* why_not = why_not_recorded(st, r); why_not != nullptr)
        return refused(t_, file, why_not);
    if (holds_result(fd.fd, st, r)) {
        if (flock(fd.fd, LOCK_EX | LOCK_NB) != 0)
            return left_alone(t_, file, "is being processed by another run: left alone");
        return remove_leftover(dir, dir_path, whole, record,
                               "was put in place already (the file holds it)");
    }
    if (t_.dry) {
        const std::string text = "would be put in place from " + core::quoted(path);
        line(file, text.c_str());
        ++t_.restored;
        return;
    }
    Fd dir_copy(dup(dir));
    if (dir_copy.fd < 0) return refused_errno(t_, file, errno, kExitOutput);
    in_place::File f;
    f.use_buffers(buffers_);
    in_place::Status s =
        f.adopt(fd.release(), parent.release(), file.c_str(), dir_copy.release(), dir_path.c_str(),
                whole_fd.release(), whole.c_str(), record_fd.release(), record.c_str(), r);
    if (s.ok()) s = f.copy_back({});
    if (s.ok()) s = f.finish();
    if (!s.ok()) {
        const Failure fail = step_failure(s, file.c_str(), exit_of(s));
        ++t_.failed;
        t_.status = std::max(t_.status, report(fail));
        return;
    }
    const std::string text = "put in place from " + core::quoted(path);
    line(file, text.c_str());
    ++t_.restored;
}

} // namespace

int recover(Options& o) {
    std::vector<const char*> dirs(o.operands.begin(), o.operands.end());
    std::vector<std::string> defaults;
    if (dirs.empty()) {
        // Where a run from here puts its temporary files: TMP, TMPDIR, then
        // the current directory (each once).
        std::vector<std::pair<dev_t, ino_t>> seen;
        for (const char* d : {static_cast<const char*>(std::getenv("TMP")),
                              static_cast<const char*>(std::getenv("TMPDIR")), "."}) {
            struct stat st {};
            if (d == nullptr || *d == '\0' || stat(d, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            const std::pair<dev_t, ino_t> key{st.st_dev, st.st_ino};
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
            seen.push_back(key);
            defaults.push_back(d);
        }
        for (const std::string& d : defaults)
            dirs.push_back(d.c_str());
    }
    in_place::CopyBuffers buffers;
    if (buffers.empty()) return report({.status = kExitOutput, .error = ENOMEM});
    Tally t{.dry = o.dry_run};
    Recovery r(t, buffers);
    for (const char* d : dirs)
        r.directory(d);
    char summary[160];
    std::snprintf(summary, sizeof summary,
                  "recovery%s: %u %s in place, %u removed, %u left alone, %u refused",
                  t.dry ? " (dry run)" : "", t.restored, t.dry ? "to put" : "put", t.removed,
                  t.left, t.failed);
    say(summary);
    return t.status;
}

} // namespace cli
