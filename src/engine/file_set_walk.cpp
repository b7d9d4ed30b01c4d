// walk(): the plain files below directories, found without following a
// symbolic link and without trusting a name between its look and its open.
// Depth-first with a stack of its own, so that a deep tree costs memory,
// never the thread's stack, and with a bounded number of directories open.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/file_set.h"

namespace file_set {

namespace {

// Directories held open at once: the deepest ones of the walk. One above
// them is opened again by its path when its turn comes back, and checked to
// be the directory it was.
constexpr std::size_t kOpenDirectories = 32;

struct Child {
    std::string name;
    struct stat st {};
};

// A directory being walked: its children in the byte order of their names,
// and the next to look at.
struct Frame {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    int fd = -1; // -1 once closed to bound the descriptors
    std::vector<Child> children;
    std::size_t next = 0;
};

std::string joined(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

const char* kind_skipped(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return nullptr;
}

class Walk {
  public:
    Walk(const WalkOptions& o, Found& found) : o_(o), found_(found) {}
    ~Walk() {
        for (Frame& f : stack_)
            if (f.fd >= 0) close(f.fd);
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    void name(const char* path);

  private:
    bool enter(int parent_fd, const char* at, const std::string& path, const struct stat& seen);
    bool list(Frame& f);
    int reopen(Frame& f);
    void walk_below();
    bool loops_back(const struct stat& st) const;

    const WalkOptions& o_;
    Found& found_;
    std::vector<Frame> stack_;
};

// Opens the directory seen as `seen` under `at` (within parent_fd) without
// following a link, checks it is that directory, lists it and puts it on
// the stack; false (with an error noted) when it cannot.
bool Walk::enter(int parent_fd, const char* at, const std::string& path, const struct stat& seen) {
    const int fd = openat(parent_fd, at, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        found_.errors.push_back({path, errno});
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) {
        const int err = errno;
        close(fd);
        // Another directory was put under the name between the look and the open.
        found_.errors.push_back({path, err != 0 ? err : ESTALE});
        return false;
    }
    Frame f{.path = path, .dev = st.st_dev, .ino = st.st_ino, .fd = fd, .children = {}, .next = 0};
    if (!list(f)) {
        close(fd);
        return false;
    }
    stack_.push_back(std::move(f));
    // The descriptors stay bounded however deep the tree: the directory
    // kOpenDirectories above this one closes until it is needed again.
    if (stack_.size() > kOpenDirectories) {
        Frame& far = stack_[stack_.size() - 1 - kOpenDirectories];
        if (far.fd >= 0) close(far.fd);
        far.fd = -1;
    }
    return true;
}

// The names of the directory, each looked at without following a link,
// in the byte order of their names.
bool Walk::list(Frame& f) {
    const int dup_fd = fcntl(f.fd, F_DUPFD_CLOEXEC, 0);
    DIR* d = dup_fd >= 0 ? fdopendir(dup_fd) : nullptr;
    if (d == nullptr) {
        found_.errors.push_back({f.path, errno});
        if (dup_fd >= 0) close(dup_fd);
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* e = readdir(d);
        if (e == nullptr) {
            if (errno != 0) {
                found_.errors.push_back({f.path, errno});
                closedir(d);
                return false;
            }
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        Child c{.name = e->d_name, .st = {}};
        if (fstatat(f.fd, e->d_name, &c.st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the listing: nothing to process.
            if (errno != ENOENT) found_.errors.push_back({joined(f.path, c.name), errno});
            continue;
        }
        f.children.push_back(std::move(c));
    }
    closedir(d);
    std::sort(f.children.begin(), f.children.end(),
              [](const Child& a, const Child& b) { return a.name < b.name; });
    return true;
}

// The frame's directory open again, the same one (device and inode), or -1.
int Walk::reopen(Frame& f) {
    if (f.fd >= 0) return f.fd;
    const int fd = open(f.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino) {
        f.fd = fd;
        return fd;
    }
    const int err = fd < 0 ? errno : ESTALE;
    if (fd >= 0) close(fd);
    found_.errors.push_back({f.path, err});
    return -1;
}

// A directory that holds one above it (a bind mount of an ancestor).
bool Walk::loops_back(const struct stat& st) const {
    return std::any_of(stack_.begin(), stack_.end(),
                       [&st](const Frame& f) { return f.dev == st.st_dev && f.ino == st.st_ino; });
}

void Walk::walk_below() {
    while (!stack_.empty()) {
        Frame& f = stack_.back();
        if (f.next == f.children.size()) {
            if (f.fd >= 0) close(f.fd);
            stack_.pop_back();
            continue;
        }
        const Child& c = f.children[f.next++];
        std::string path = joined(f.path, c.name);
        if (S_ISREG(c.st.st_mode)) {
            found_.files.push_back(
                {std::move(path), static_cast<std::uint64_t>(c.st.st_size), true});
        } else if (const char* kind = kind_skipped(c.st.st_mode)) {
            found_.skipped.push_back({std::move(path), kind});
        } else if (!S_ISDIR(c.st.st_mode)) {
            found_.skipped.push_back({std::move(path), "not a plain file"});
        } else if (c.st.st_dev != f.dev && !o_.cross_file_systems) {
            found_.skipped.push_back({std::move(path), "on another file system"});
        } else if (loops_back(c.st)) {
            found_.skipped.push_back({std::move(path), "a directory that holds itself"});
        } else {
            const int fd = reopen(f);
            // Copied: entering may move the stack's frames.
            const std::string name = c.name;
            const struct stat seen = c.st;
            if (fd >= 0) enter(fd, name.c_str(), path, seen);
        }
    }
}

void Walk::name(const char* path) {
    struct stat st {};
    const bool seen = lstat(path, &st) == 0;
    if (o_.recursive && seen && S_ISLNK(st.st_mode)) {
        // Not followed, named or found below: "name/" names what it leads to.
        found_.skipped.push_back({path, "a symbolic link"});
        return;
    }
    if (!o_.recursive || !seen || !S_ISDIR(st.st_mode)) {
        // As it stands: the in-place steps judge it, and say why they refuse.
        const bool sized = seen && S_ISREG(st.st_mode);
        found_.files.push_back({path, sized ? static_cast<std::uint64_t>(st.st_size) : 0, sized});
        return;
    }
    if (enter(AT_FDCWD, path, path, st)) walk_below();
}

} // namespace

Found walk(std::span<const char* const> names, const WalkOptions& o) {
    Found found;
    Walk w(o, found);
    for (const char* n : names)
        w.name(n);
    return found;
}

} // namespace file_set
