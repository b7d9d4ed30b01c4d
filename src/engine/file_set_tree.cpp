// The directories of a walk, opened again as the walk saw them, and the
// files of a set opened through them. A name is never looked up by its
// path: each directory is opened within the one above it, without
// following a link, and checked by its device and inode.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/file_set.h"

namespace file_set {

namespace {

std::string joined(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

} // namespace

std::string Entry::path() const {
    return tree != nullptr ? tree->path(dir, name) : name;
}

Tree::~Tree() {
    for (const Node& n : nodes_)
        if (n.fd >= 0) close(n.fd);
}

std::size_t Tree::add(std::size_t parent, std::string name, dev_t dev, ino_t ino) {
    std::lock_guard lock(mutex_);
    nodes_.push_back({.parent = parent, .name = std::move(name), .dev = dev, .ino = ino});
    return nodes_.size() - 1;
}

std::string Tree::path(std::size_t dir) const {
    // Read only: the names and parents never change once added, and add
    // is not called while a set runs.
    std::vector<std::size_t> chain;
    for (std::size_t d = dir; d != kNone; d = nodes_[d].parent)
        chain.push_back(d);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        out = it == chain.rbegin() ? nodes_[*it].name : joined(out, nodes_[*it].name);
    return out;
}

std::string Tree::path(std::size_t dir, const std::string& name) const {
    return joined(path(dir), name);
}

// Keeps `fd` as the node's held descriptor, letting the least recently
// used one go when more than kOpenDirectories would be held. Under mutex_.
int Tree::hold(std::size_t dir, int fd) {
    Node& n = nodes_[dir];
    n.fd = fd;
    n.used = ++clock_;
    open_.push_back(dir);
    if (open_.size() > kOpenDirectories) {
        auto oldest = std::min_element(open_.begin(), open_.end(), [this](auto a, auto b) {
            return nodes_[a].used < nodes_[b].used;
        });
        Node& far = nodes_[*oldest];
        close(far.fd);
        far.fd = -1;
        open_.erase(oldest);
    }
    return fd;
}

int Tree::open(std::size_t dir) {
    std::lock_guard lock(mutex_);
    // The nearest directory of the way that is held open, and the ones
    // below it down to `dir`, opened one by one.
    std::vector<std::size_t> down;
    std::size_t d = dir;
    while (d != kNone && nodes_[d].fd < 0) {
        down.push_back(d);
        d = nodes_[d].parent;
    }
    for (auto it = down.rbegin(); it != down.rend(); ++it) {
        Node& n = nodes_[*it];
        const int above = n.parent == kNone ? AT_FDCWD : nodes_[n.parent].fd;
        const int fd =
            openat(above, n.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat st {};
        // errno only where fstat failed: a mismatch leaves an older one.
        const int err = fstat(fd, &st) != 0 ? errno : 0;
        if (err != 0 || st.st_dev != n.dev || st.st_ino != n.ino) {
            close(fd);
            errno = err != 0 ? err : ESTALE;
            return -1;
        }
        hold(*it, fd);
        // The one above may have gone to keep the budget: it is needed no
        // more, the next step opens within this one.
    }
    nodes_[dir].used = ++clock_;
    return fcntl(nodes_[dir].fd, F_DUPFD_CLOEXEC, 0);
}

in_place::Status open_entry(in_place::File& file, const Entry& e) {
    const in_place::Seen seen{.dev = e.dev, .ino = e.ino};
    if (e.tree == nullptr) return file.open(e.name.c_str(), e.seen ? &seen : nullptr);
    const int dir = e.tree->open(e.dir);
    int err = dir < 0 ? errno : 0;
    // A link, or anything but a directory, where the walk saw one.
    if (err == ELOOP || err == ENOTDIR) err = ESTALE;
    const std::string shown = e.path();
    errno = err; // what open_at reports where there is no directory
    return file.open_at(dir, e.name.c_str(), shown.c_str(), &seen);
}

int open_entry_read(const Entry& e, int& error, const char*& reason) {
    error = 0;
    reason = nullptr;
    const int dir = e.tree != nullptr ? e.tree->open(e.dir) : AT_FDCWD;
    if (dir < 0 && dir != AT_FDCWD) {
        error = errno;
        if (error == ESTALE || error == ELOOP || error == ENOTDIR)
            error = 0, reason = in_place::kChangedSinceWalk;
        return -1;
    }
    const int fd =
        openat(dir, e.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    error = errno;
    if (dir >= 0) close(dir);
    if (fd < 0) {
        if (error == ELOOP) error = 0, reason = in_place::kChangedSinceWalk;
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        error = errno;
        close(fd);
        return -1;
    }
    if (e.seen && (st.st_dev != e.dev || st.st_ino != e.ino)) {
        close(fd);
        error = 0;
        reason = in_place::kChangedSinceWalk;
        return -1;
    }
    return fd;
}

} // namespace file_set
