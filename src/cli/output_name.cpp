// Following OUTPUT's links by hand. A descriptor's name is a link in the
// /proc/<pid>/fd directory of this process, found by that directory's
// identity, so that every way to it counts (/dev/fd is a link to it too).
#include "cli/output_name.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/path.h"

namespace cli {

namespace {

// The kernel's own limit of links followed by one open.
constexpr int kMaxLinks = 40;

constexpr const char* kProtected =
    "belongs to another user in a sticky directory that all may write: not followed or "
    "written to, as the kernel protects such names";

bool same_inode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` is an entry of this process's descriptor directory, and
// which descriptor.
bool descriptor_name(const char* name, int& number) {
    const char* slash = std::strrchr(name, '/');
    const char* base = slash != nullptr ? slash + 1 : name;
    const std::size_t len = std::strlen(base);
    if (len == 0 || len > 9 || std::strspn(base, "0123456789") != len) return false;
    char dir[kPathSize];
    if (!directory_of(name, dir, sizeof dir)) return false;
    struct stat d {
    }, own{};
    if (stat(dir, &d) != 0) return false;
    for (const char* fds : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        if (stat(fds, &own) == 0 && same_inode(d, own)) {
            number = static_cast<int>(std::strtol(base, nullptr, 10));
            return true;
        }
    }
    return false;
}

// A name in a sticky directory that all may write, owned neither by this
// user nor by the directory's owner: another user may have planted it
// there for this run to follow or write.
bool planted(const char* name, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return false;
    char dir[kPathSize];
    struct stat d {};
    if (!directory_of(name, dir, sizeof dir) || stat(dir, &d) != 0) return false;
    if ((d.st_mode & S_ISVTX) == 0 || (d.st_mode & S_IWOTH) == 0) return false;
    return st.st_uid != geteuid() && st.st_uid != d.st_uid;
}

// The next name: the link's text, relative to the link's directory.
bool follow(char* name, std::size_t size, int& error) {
    char text[kPathSize];
    const ssize_t n = readlink(name, text, sizeof text - 1);
    if (n < 0) {
        error = errno;
        return false;
    }
    text[n] = '\0';
    if (text[0] == '/') {
        if (static_cast<std::size_t>(n) >= size) {
            error = ENAMETOOLONG;
            return false;
        }
        std::strcpy(name, text);
        return true;
    }
    char dir[kPathSize];
    if (!directory_of(name, dir, sizeof dir) ||
        std::strlen(dir) + 1 + static_cast<std::size_t>(n) >= size) {
        error = ENAMETOOLONG;
        return false;
    }
    std::strcpy(name, dir);
    std::strcat(name, "/");
    std::strcat(name, text);
    return true;
}

// The first link on the way to `name`'s last component (a directory of
// the path that is a link) that another user planted in a sticky
// directory, into `planted_at`: the kernel's protected_symlinks judges
// every link a path follows, not the last one only. False when none is.
bool planted_on_the_way(const char* name, char* planted_at, std::size_t size) {
    const std::size_t len = std::strlen(name);
    if (len >= size) return false;
    for (std::size_t i = 1; i < len; ++i) {
        if (name[i] != '/' || name[i - 1] == '/') continue;
        std::memcpy(planted_at, name, i);
        planted_at[i] = '\0';
        struct stat st {};
        if (lstat(planted_at, &st) != 0) return false; // the last lstat says why
        if (S_ISLNK(st.st_mode) && planted(planted_at, st)) return true;
    }
    return false;
}

} // namespace

bool directory_of(const char* path, char* dir, std::size_t size) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::strcpy(dir, ".");
        return true;
    }
    if (slash == path) {
        std::strcpy(dir, "/");
        return true;
    }
    const auto n = static_cast<std::size_t>(slash - path);
    if (n >= size) return false;
    std::memcpy(dir, path, n);
    dir[n] = '\0';
    return true;
}

Failure resolve_output(const char* path, char* target, std::size_t size, OutputTarget& t) {
    if (std::strlen(path) >= size)
        return {.status = kExitOutput, .path = path, .error = ENAMETOOLONG};
    std::strcpy(target, path);
    bool through_link = false;
    for (int links = 0;; ++links) {
        if (descriptor_name(target, t.descriptor)) {
            t.what = OutputTarget::What::Descriptor;
            return {};
        }
        char link_dir[kPathSize];
        if (planted_on_the_way(target, link_dir, sizeof link_dir))
            return kept({.status = kExitOutput, .path = link_dir, .reason = kProtected});
        if (lstat(target, &t.st) != 0) {
            if (errno != ENOENT) return {.status = kExitOutput, .path = path, .error = errno};
            if (through_link)
                return {.status = kExitOutput,
                        .path = path,
                        .reason = "is a symbolic link that leads nowhere: name the file itself"};
            t.what = OutputTarget::What::NewName;
            return {};
        }
        if (planted(target, t.st))
            return {.status = kExitOutput, .path = target, .reason = kProtected};
        if (!S_ISLNK(t.st.st_mode)) {
            t.what = OutputTarget::What::Existing;
            return {};
        }
        if (links == kMaxLinks) return {.status = kExitOutput, .path = path, .error = ELOOP};
        int error = 0;
        if (!follow(target, size, error))
            return {.status = kExitOutput, .path = path, .error = error};
        through_link = true;
    }
}

} // namespace cli
