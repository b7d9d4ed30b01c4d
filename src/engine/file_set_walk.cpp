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
#include <memory>
#include <string>
#include <vector>

#include "engine/file_set.h"
#include "engine/in_place.h"

namespace file_set {

namespace {

// Directories held open at once: the deepest ones of the walk. One above
// them is opened again through the tree when its turn comes back, from the
// nearest one held open, and checked to be the directory it was.
constexpr std::size_t kOpenDirectories = Tree::kOpenDirectories;

struct Child {
    std::string name;
    struct stat st {};
};

// A directory being walked: its children in the byte order of their names,
// and the next to look at.
struct Frame {
    std::size_t node = 0; // in the tree
    dev_t dev = 0;
    ino_t ino = 0;
    int fd = -1; // -1 once closed to bound the descriptors
    std::vector<Child> children;
    std::size_t next = 0;
};

const char* kind_skipped(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return nullptr;
}

class Walk {
  public:
    Walk(const WalkOptions& o, Found& found) : o_(o), found_(found) {
        tree_ = std::make_shared<Tree>();
    }
    ~Walk() {
        for (Frame& f : stack_)
            if (f.fd >= 0) close(f.fd);
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    void name(const char* path);

  private:
    bool enter(int parent_fd, std::size_t parent, const char* at, const struct stat& seen);
    bool list(Frame& f);
    int reopen(Frame& f);
    void walk_below();
    bool loops_back(const struct stat& st) const;

    bool go_on();

    const WalkOptions& o_;
    Found& found_;
    std::size_t looked_ = 0; // names looked at since the last progress call
    std::vector<Frame> stack_;
    std::shared_ptr<Tree> tree_;
};

// Opens the directory seen as `seen` under `at` (within parent_fd, the
// tree's `parent`) without following a link, checks it is that directory,
// lists it and puts it on the stack; false (with an error noted) when it
// cannot.
bool Walk::enter(int parent_fd, std::size_t parent, const char* at, const struct stat& seen) {
    const auto shown = [&] {
        return parent == Tree::kNone ? std::string(at) : tree_->path(parent, at);
    };
    const int fd = openat(parent_fd, at, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        found_.errors.push_back({shown(), errno});
        return false;
    }
    struct stat st {};
    // errno only where fstat failed: a mismatch leaves an older one.
    const int err = fstat(fd, &st) != 0 ? errno : 0;
    if (err != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) {
        close(fd);
        // Another directory was put under the name between the look and the open.
        found_.errors.push_back({shown(), err != 0 ? err : ESTALE});
        return false;
    }
    Frame f{.node = tree_->add(parent, at, st.st_dev, st.st_ino),
            .dev = st.st_dev,
            .ino = st.st_ino,
            .fd = fd,
            .children = {},
            .next = 0};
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
        found_.errors.push_back({tree_->path(f.node), errno});
        if (dup_fd >= 0) close(dup_fd);
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* e = readdir(d);
        if (e == nullptr) {
            if (errno != 0) {
                found_.errors.push_back({tree_->path(f.node), errno});
                closedir(d);
                return false;
            }
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        Child c{.name = e->d_name, .st = {}};
        if (fstatat(f.fd, e->d_name, &c.st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the listing: nothing to process.
            if (errno != ENOENT) found_.errors.push_back({tree_->path(f.node, c.name), errno});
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
    const int fd = tree_->open(f.node);
    if (fd >= 0) {
        f.fd = fd;
        return fd;
    }
    found_.errors.push_back({tree_->path(f.node), errno});
    return -1;
}

// A directory that holds one above it (a bind mount of an ancestor).
bool Walk::loops_back(const struct stat& st) const {
    return std::any_of(stack_.begin(), stack_.end(),
                       [&st](const Frame& f) { return f.dev == st.st_dev && f.ino == st.st_ino; });
}

// Counts a name looked at; every kProgressEvery of them, the progress hook
// is told the files found, and false once it asks to stop.
bool Walk::go_on() {
    if (found_.stopped) return false;
    if (!o_.progress || ++looked_ < kProgressEvery) return true;
    looked_ = 0;
    if (!o_.progress(found_.files.size())) found_.stopped = true;
    return !found_.stopped;
}

void Walk::walk_below() {
    while (!stack_.empty()) {
        if (!go_on()) return;
        Frame& f = stack_.back();
        if (f.next == f.children.size()) {
            if (f.fd >= 0) close(f.fd);
            stack_.pop_back();
            continue;
        }
        const Child& c = f.children[f.next++];
        const auto path = [&] { return tree_->path(f.node, c.name); };
        if (in_place::temp_name_kind(c.name.c_str()) != in_place::TempName::None) {
            found_.skipped.push_back({path(), kTempSkip});
        } else if (S_ISREG(c.st.st_mode)) {
            if (c.st.st_dev != f.dev && !o_.cross_file_systems) {
                // A file mounted over a name of the tree.
                found_.skipped.push_back({path(), "on another file system"});
                continue;
            }
            found_.files.push_back({.name = c.name,
                                    .size = static_cast<std::uint64_t>(c.st.st_size),
                                    .plain = true,
                                    .tree = tree_,
                                    .dir = f.node,
                                    .seen = true,
                                    .dev = c.st.st_dev,
                                    .ino = c.st.st_ino});
        } else if (const char* kind = kind_skipped(c.st.st_mode)) {
            found_.skipped.push_back({path(), kind});
        } else if (!S_ISDIR(c.st.st_mode)) {
            found_.skipped.push_back({path(), "not a plain file"});
        } else if (c.st.st_dev != f.dev && !o_.cross_file_systems) {
            found_.skipped.push_back({path(), "on another file system"});
        } else if (loops_back(c.st)) {
            found_.skipped.push_back({path(), "a directory that holds itself"});
        } else {
            const int fd = reopen(f);
            // Copied: entering may move the stack's frames.
            const std::string name = c.name;
            const struct stat seen = c.st;
            const std::size_t node = f.node;
            if (fd >= 0) enter(fd, node, name.c_str(), seen);
        }
    }
}

// The last name of a path as given, for its temporary form.
static bool temp_named(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return in_place::temp_name_kind(slash != nullptr ? slash + 1 : path) !=
           in_place::TempName::None;
}

void Walk::name(const char* path) {
    if (found_.stopped) return;
    struct stat st {};
    const bool seen = lstat(path, &st) == 0;
    if (temp_named(path)) {
        found_.skipped.push_back({path, kTempSkip});
        return;
    }
    if (o_.recursive && seen && S_ISLNK(st.st_mode)) {
        // Not followed, named or found below: "name/" names what it leads to.
        found_.skipped.push_back({path, "a symbolic link"});
        return;
    }
    if (!o_.recursive || !seen || !S_ISDIR(st.st_mode)) {
        // As it stands: the in-place steps judge it, and say why they refuse.
        const bool sized = seen && S_ISREG(st.st_mode);
        found_.files.push_back({.name = path,
                                .size = sized ? static_cast<std::uint64_t>(st.st_size) : 0,
                                .plain = sized,
                                .tree = nullptr,
                                .dir = 0,
                                .seen = sized,
                                .dev = st.st_dev,
                                .ino = st.st_ino});
        return;
    }
    if (enter(AT_FDCWD, Tree::kNone, path, st)) walk_below();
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
