// The temporary file of the in-place steps: the directory that keeps the
// only whole result through a power cut, a name that no one can block and
// that says whose result it holds, and what the user is told of a
// temporary file left behind.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/quote.h"
#include "core/signals.h"
#include "engine/in_place.h"
#include "engine/in_place_detail.h"

namespace in_place {

namespace {

// Numbers tried from the process id on, then random names: another user
// of a shared TMP can make any number of names ahead of ours, but cannot
// guess six random characters.
constexpr unsigned kNumberedTries = 16;
constexpr unsigned kRandomTries = 64;
constexpr char kWholeSuffix[] = ".whole";
constexpr char kNameChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool in_memory(const struct statfs& fs) {
    return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}

// Six characters of kNameChars from the kernel's random source, each byte
// taken only below the largest multiple of the count, so all are as likely.
bool random_id(char (&id)[7]) {
    constexpr unsigned kCount = sizeof kNameChars - 1;
    constexpr unsigned kLimit = 256 / kCount * kCount;
    unsigned filled = 0;
    while (filled < 6) {
        unsigned char bytes[16];
        const ssize_t n = getrandom(bytes, sizeof bytes, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n && filled < 6; ++i)
            if (bytes[i] < kLimit) id[filled++] = kNameChars[bytes[i] % kCount];
    }
    id[6] = '\0';
    return true;
}

// EMFILE or ENFILE where the last look at a directory on this thread ran
// out of descriptors, else 0 (a job of a set looks on its own thread).
thread_local int OutOfDescriptors = 0;

void note_descriptors(int error) {
    if (error == EMFILE || error == ENFILE) OutOfDescriptors = error;
}

// The directory open as `probe` (O_PATH serves) as a home for the
// temporary file: nullptr and its descriptor (open for reading, which its
// flush needs) in `fd`, or why not. Looked at through O_PATH first, which
// needs no read permission, so that a directory that can be written but not
// read is told as such.
const char* usable_dir_at(int probe, bool memory_allowed, int& fd, char* why, std::size_t size) {
    fd = -1;
    struct statfs fs {};
    if (fstatfs(probe, &fs) != 0) return std::strerror(errno);
    if (in_memory(fs) && !memory_allowed)
        return "it is a memory file system (tmpfs, ramfs), which a power cut empties";
    if (faccessat(probe, ".", W_OK | X_OK, AT_EACCESS) != 0) return std::strerror(errno);
    if ((fd = openat(probe, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0) {
        note_descriptors(errno);
        std::snprintf(why, size, "it cannot be opened for its flush: %s", std::strerror(errno));
        return why;
    }
    return nullptr;
}

const char* usable_dir(const char* path, bool memory_allowed, int& fd, char* why,
                       std::size_t size) {
    fd = -1;
    const int probe = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (probe < 0) note_descriptors(errno);
    if (probe < 0) return std::strerror(errno);
    const char* bad = usable_dir_at(probe, memory_allowed, fd, why, size);
    close(probe);
    return bad;
}

// A file name cut to `max` bytes, never inside a UTF-8 sequence.
std::size_t cut_name(const char* name, std::size_t max) {
    std::size_t n = std::strlen(name);
    if (n <= max) return n;
    n = max;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

} // namespace

bool File::choose_temp_dir(std::string& dir) {
    struct statfs own {};
    const bool memory_allowed = fstatfs(fd_, &own) == 0 && in_memory(own);
    // The file's own directory is the one it was opened in, by its
    // descriptor: never looked up by its path again.
    std::string parent;
    const char* slash = std::strrchr(path_, '/');
    if (slash == nullptr)
        parent = ".";
    else if (slash == path_)
        parent = "/";
    else
        parent.assign(path_, static_cast<std::size_t>(slash - path_));

    struct Candidate {
        const char* variable; // nullptr: not from the environment
        const char* path;
        bool own; // the file's own directory, by parent_fd_
    } const candidates[] = {{"TMP", std::getenv("TMP"), false},
                            {"TMPDIR", std::getenv("TMPDIR"), false},
                            {nullptr, parent.c_str(), true},
                            {nullptr, ".", false}};
    notice_[0] = '\0';
    OutOfDescriptors = 0;
    for (const Candidate& c : candidates) {
        if (c.path == nullptr || *c.path == '\0') continue;
        char why[128];
        const char* bad = c.own && parent_fd_ >= 0
                              ? usable_dir_at(parent_fd_, memory_allowed, dir_fd_, why, sizeof why)
                              : usable_dir(c.path, memory_allowed, dir_fd_, why, sizeof why);
        if (bad == nullptr) {
            // Absolute where it can be, so that a message names it fully.
            char resolved[PATH_MAX];
            dir = realpath(c.path, resolved) != nullptr ? resolved : c.path;
            return true;
        }
        if (c.variable != nullptr) {
            const std::size_t used = std::strlen(notice_);
            std::snprintf(notice_ + used, sizeof notice_ - used, "%s%s=%s is not used: %s",
                          used > 0 ? "; " : "", c.variable, c.path, bad);
        }
    }
    return false;
}

bool File::name_temp(const std::string& dir, const char* id) {
    const char* base = name_.c_str();
    std::snprintf(temp_name_, sizeof temp_name_, "TMP%s", id);
    // The id is short: the name fits.
    std::strcpy(stpcpy(record_name_, temp_name_), ".rec");
    const std::size_t fixed = std::strlen(temp_name_) + 1 + sizeof kWholeSuffix - 1;
    const std::size_t keep = cut_name(base, sizeof whole_name_ - 1 - fixed);
    // Composed by hand: the cut has made it fit.
    char* w = whole_name_;
    w = stpcpy(w, temp_name_);
    *w++ = '.';
    std::memcpy(w, base, keep);
    std::strcpy(w + keep, kWholeSuffix);
    const std::string prefix = dir == "/" ? dir : dir + "/";
    temp_path_text_ = prefix + temp_name_;
    whole_path_text_ = prefix + whole_name_;
    temp_path_ = temp_path_text_.c_str();
    whole_path_ = whole_path_text_.c_str();
    // Named in messages alone: the record is reached by dir_fd_.
    std::snprintf(record_path_, sizeof record_path_, "%s%s", prefix.c_str(), record_name_);
    return true;
}

Status File::create_temp() {
    // The transform reads from the file's first byte, whatever moved the
    // descriptor before.
    if (read_ && lseek(fd_, 0, SEEK_SET) != 0) return fail(Outcome::Read, errno, path_);
    std::string dir;
    if (!choose_temp_dir(dir)) {
        // Out of descriptors, every directory looks unusable: that is the
        // reason, not the directories.
        if (OutOfDescriptors != 0) return fail_temp(Outcome::Output, OutOfDescriptors, path_);
        Status s = fail_temp(Outcome::Output, 0, path_);
        s.reason = "has no directory for its temporary file that this user can write and that "
                   "keeps its files on a disk (TMP, TMPDIR, its own directory, the current one): "
                   "set TMP to one";
        return s;
    }
    if (slot_ < 0 && (slot_ = detail::claim_slot()) < 0) {
        Status s = fail(Outcome::Output, 0, path_);
        s.reason = "cannot have a temporary file: too many files are being processed at once";
        s.temp = true;
        return s;
    }
    const unsigned first =
        detail::first_number(slot_, static_cast<unsigned>(getpid()), kNumberedTries);
    for (unsigned i = 0; i < kNumberedTries + kRandomTries; ++i) {
        char id[16];
        if (i < kNumberedTries) {
            std::snprintf(id, sizeof id, "%u", first + i);
        } else {
            char random[7];
            if (!random_id(random)) {
                dir_text_ = dir;
                return fail_temp(Outcome::Output, errno, dir_text_.c_str());
            }
            std::strcpy(id, random);
        }
        name_temp(dir, id);
        // The whole result will bear the second name and its record the
        // third: all must be free.
        struct stat st {};
        if (fstatat(dir_fd_, whole_name_, &st, AT_SYMLINK_NOFOLLOW) == 0 ||
            fstatat(dir_fd_, record_name_, &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        // Held, so that a signal cannot come between the creation and the
        // note that the file is ours to remove. On a thread that leaves
        // signals to another (a job of a set of files), a signal taken there
        // meanwhile stops the run, and the File removes its file itself.
        core::hold_signals();
        temp_fd_ =
            openat(dir_fd_, temp_name_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const int err = errno;
        if (temp_fd_ >= 0) detail::set_removable(slot_, dir_fd_, temp_name_);
        core::release_signals();
        if (temp_fd_ >= 0) {
            // Locked by this run for as long as it exists, under both its
            // names (one inode): whoever finds it can tell a run at work
            // from one that was stopped. Nobody else has it open yet.
            if (flock(temp_fd_, LOCK_EX | LOCK_NB) != 0)
                return fail_temp(Outcome::Output, errno, temp_path_);
            return {};
        }
        if (err != EEXIST) return fail_temp(Outcome::Output, err, temp_path_);
    }
    return fail_temp(Outcome::Output, EEXIST, temp_path_);
}

// The commands that put a kept whole result in place, for the user to
// paste: the recovery of its directory, which proves the result and the
// file first, and the plain copy beside it. Each is left out where a name
// cannot be carried into a shell safely (core::shell_word).
static void put_in_place(const char* kept, const char* file, char* out, std::size_t size) {
    std::string dir(kept), from, to, where;
    const std::size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    const bool recover = core::shell_word(dir, where);
    const bool cp = core::shell_word(kept, from) && core::shell_word(file, to);
    const std::string recover_line =
        recover ? std::string("quillok --recover ") + (where[0] == '-' ? "-- " : "") + where : "";
    const std::string cp_line = cp ? "cp -- " + from + " " + to : "";
    std::string line;
    if (recover && cp)
        line = recover_line + " puts it in place (or " + cp_line + ")";
    else if (recover || cp)
        line = (recover ? recover_line : cp_line) + " puts it in place";
    // A command cut to fit could name another file: none rather than that.
    if (line.empty() || line.size() >= size)
        line = "quillok --recover in that directory puts it in place";
    std::snprintf(out, size, "%s", line.c_str());
}

void kept_note(const Status& s, const char* file, char* out, std::size_t size) {
    out[0] = '\0';
    if (s.kept == nullptr) return;
    char cp[kNoteSize] = "";
    if (s.what == Kept::Overwrite || s.what == Kept::Changed)
        put_in_place(s.kept, file, cp, sizeof cp);
    // Shown as every outside name is.
    const std::string kept = core::quoted(s.kept), name = core::quoted(file);
    const char* k = kept.c_str();
    file = name.c_str();
    switch (s.what) {
    case Kept::Nothing:
        break;
    case Kept::Partial:
        std::snprintf(
            out, size,
            "quillok: %s was left: it holds part of the result (after a decryption, plain "
            "text); delete it",
            k);
        break;
    case Kept::ReadResult:
        std::snprintf(out, size,
                      "quillok: %s holds the transform of what was read, not of what %s holds now: "
                      "do not copy it over the file",
                      k, file);
        break;
    case Kept::Untouched:
        std::snprintf(out, size, "quillok: %s was not touched; its whole result is in %s", file, k);
        break;
    case Kept::OldContent:
        std::snprintf(out, size,
                      "quillok: %s holds the result of the old content of %s, which now holds "
                      "newer content: do not copy it over that",
                      k, file);
        break;
    case Kept::Overwrite:
        std::snprintf(out, size,
                      "quillok: %s was not written back whole; its whole result is in %s: "
                      "%s",
                      file, k, cp);
        break;
    case Kept::Changed:
        std::snprintf(out, size,
                      "quillok: %s does not hold the result; its whole result is in %s: once "
                      "nothing else writes to the file, %s",
                      file, k, cp);
        break;
    case Kept::Deleted:
        std::snprintf(out, size, "quillok: %s was deleted; its whole result is in %s", file, k);
        break;
    case Kept::Copy:
        std::snprintf(out, size,
                      "quillok: %s holds its result, and %s, which could not be removed, holds "
                      "the same (after a decryption, plain text): delete it",
                      file, k);
        break;
    }
}

TempName temp_name_kind(const char* name) {
    if (std::strncmp(name, "TMP", 3) != 0) return TempName::None;
    const char* p = name + 3;
    std::size_t digits = 0, alnum = 0;
    while (p[alnum] != '\0' && std::strchr(kNameChars, p[alnum]) != nullptr) {
        if (p[alnum] >= '0' && p[alnum] <= '9' && digits == alnum) ++digits;
        ++alnum;
    }
    // The id: all digits, or the six characters of a random name.
    std::size_t id = 0;
    if (digits > 0 && digits == alnum)
        id = digits;
    else if (alnum == 6)
        id = 6;
    if (id == 0) return TempName::None;
    const char* rest = p + id;
    if (*rest == '\0') return TempName::Partial;
    if (std::strcmp(rest, ".rec") == 0) return TempName::Record;
    const std::size_t n = std::strlen(rest);
    const std::size_t suffix = sizeof kWholeSuffix - 1;
    if (rest[0] == '.' && n > suffix + 1 && std::strcmp(rest + n - suffix, kWholeSuffix) == 0)
        return TempName::Whole;
    return TempName::None;
}

} // namespace in_place
