// The program's directory and its settings file. The directory comes from
// the kernel's link to the running executable first: argv[0] is whatever
// the caller chose (exec -a, a link, another copy earlier on PATH), and
// only the executable itself says which help file and settings belong to
// this program.
#include "core/program_paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/path.h"

namespace {

#ifdef QUILLOK_PER_USER_SETTINGS
// A packaged build: its directory belongs to the system, never to a user.
constexpr bool kPerUserAlways = true;
#else
constexpr bool kPerUserAlways = false;
#endif

constexpr char kConfigName[] = "quillok.cfg";
constexpr char kPerUserName[] = "/quillok/quillok.cfg";

// The parts one after the other into out; false, with out empty, when they
// do not fit. A path is never cut.
bool join(char* out, std::size_t size, std::initializer_list<const char*> parts) {
    std::size_t len = 0;
    for (const char* part : parts) {
        const std::size_t n = std::strlen(part);
        if (len + n >= size) {
            if (size > 0) out[0] = '\0';
            return false;
        }
        std::memcpy(out + len, part, n);
        len += n;
    }
    out[len] = '\0';
    return true;
}

bool is_executable_file(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// The first PATH entry that holds an executable named `name`, as a shell
// finds it; an empty entry stands for the current directory.
bool search_path(const char* name, char* out) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    for (const char* p = path;; ++p) {
        const char* end = std::strchr(p, ':');
        const std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        char dir[kPathSize] = ".";
        if (len > 0 && len < sizeof dir) {
            std::memcpy(dir, p, len);
            dir[len] = '\0';
        }
        if (len < sizeof dir && join(out, kPathSize, {dir, "/", name}) && is_executable_file(out))
            return true;
        if (end == nullptr) return false;
        p = end;
    }
}

// The running executable as the kernel knows it: absolute, links resolved.
bool read_self(const char* self_exe, char* out) {
    const ssize_t n = readlink(self_exe, out, kPathSize);
    if (n <= 0 || static_cast<std::size_t>(n) >= kPathSize || out[0] != '/') return false;
    out[n] = '\0';
    return true;
}

// The executable as a shell found argv0, links resolved; a path that
// cannot be resolved (it vanished) is taken as it stands.
bool from_argv0(const char* argv0, char* out) {
    if (argv0 == nullptr || argv0[0] == '\0') return false;
    char found[kPathSize];
    const char* p = argv0;
    if (std::strchr(argv0, '/') == nullptr) {
        if (!search_path(argv0, found)) return false;
        p = found;
    }
    if (realpath(p, out) != nullptr) return true;
    return join(out, kPathSize, {p});
}

// Whether this user may keep the settings in `file` beside the program.
// Only a plain file of this user's own counts, on a file system that can be
// written (the file is read-only between accesses, and its owner may take
// that off): a file of another user, even one open to all, could change
// this user's settings, and a symbolic link (dangling or not) could lead
// the accesses to any file of this user's. While there is nothing under
// the name, whoever may create it in dir.
bool may_write_beside(const char* dir, const char* file) {
    struct stat st {};
    if (lstat(file, &st) == 0) {
        struct statvfs fs {};
        return S_ISREG(st.st_mode) && st.st_uid == geteuid() && statvfs(file, &fs) == 0 &&
               (fs.f_flag & ST_RDONLY) == 0;
    }
    return errno == ENOENT && faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS) == 0;
}

} // namespace

bool program_dir(const char* argv0, char* out, std::size_t size, const char* self_exe) {
    if (size > 0) out[0] = '\0';
    char exe[kPathSize];
    if (!read_self(self_exe, exe) && !from_argv0(argv0, exe)) return false;
    char* slash = std::strrchr(exe, '/');
    if (slash == nullptr) return false;
    slash[1] = '\0';
    return join(out, size, {exe});
}

bool settings_path(const char* dir, char* out, std::size_t size) {
    if (!kPerUserAlways) {
        char beside[kPathSize];
        if (join(beside, sizeof beside, {dir, kConfigName}) && may_write_beside(dir, beside))
            return join(out, size, {beside});
    }
    return per_user_settings_path(out, size);
}

bool per_user_settings_path(char* out, std::size_t size) {
    if (size > 0) out[0] = '\0';
    // A relative XDG_CONFIG_HOME is not one, and is passed over.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        return join(out, size, {xdg, kPerUserName});
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const passwd* pw = getpwuid(geteuid());
        home = pw != nullptr ? pw->pw_dir : nullptr;
    }
    // Settings relative to wherever the program was started would be lost.
    if (home == nullptr || home[0] != '/') return false;
    return join(out, size, {home, "/.config", kPerUserName});
}

bool settings_path_in_use(const char* argv0, char* out, std::size_t size) {
    char dir[kPathSize];
    if (!program_dir(argv0, dir, sizeof dir)) {
        if (size > 0) out[0] = '\0';
        return false;
    }
    return settings_path(dir, out, size);
}

int make_private_dirs(const char* path) {
    char dir[kPathSize];
    if (!join(dir, sizeof dir, {path})) return ENAMETOOLONG;
    if (dir[0] == '\0') return 0;
    for (char* p = std::strchr(dir + 1, '/'); p != nullptr; p = std::strchr(p + 1, '/')) {
        *p = '\0';
        struct stat st {};
        if (stat(dir, &st) != 0) {
            if (errno != ENOENT) return errno;
            if (mkdir(dir, 0700) != 0) {
                if (errno != EEXIST) return errno;
            } else {
                // Exactly 0700, whatever the umask took away; where that
                // fails, the open of the file says so.
                (void)chmod(dir, 0700);
            }
        }
        *p = '/';
    }
    return 0;
}

bool settings_of_another_user(const char* path) {
    struct stat st {};
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid != geteuid();
}
