#include "kit/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "kit/locale_text.h"

namespace kit {

namespace {

// Wildcard matching with one point of return for the last '*': linear in
// practice, and no recursion however many stars the pattern holds. '?' and
// '*' step over whole characters of the locale, never into one; other
// bytes match themselves (a UTF-8 character matches only itself so).
bool glob(std::string_view p, std::string_view n) {
    std::size_t pi = 0, ni = 0, star = std::string_view::npos, resume = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == '?') {
            ++pi;
            ni += char_length(n.substr(ni));
        } else if (pi < p.size() && p[pi] != '*' && p[pi] == n[ni]) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            resume = ni;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            resume += char_length(n.substr(resume));
            ni = resume;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

} // namespace

bool name_matches(const char* pattern, const char* name) {
    const std::string_view p(pattern), n(name);
    if (glob(p, n)) return true;
    return p.size() >= 2 && p.substr(p.size() - 2) == ".*" && glob(p.substr(0, p.size() - 2), n);
}

bool read_directory(const char* dir, const char* pattern, std::vector<DirEntry>& out) {
    out.clear();
    const bool root = std::strcmp(dir, "/") == 0;
    DIR* d = opendir(dir);
    if (d == nullptr) {
        if (!root) out.push_back({"..", true});
        return false;
    }
    std::vector<DirEntry> files;
    while (const dirent* e = readdir(d)) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st {};
        // Links are followed: a link to a directory is entered like one.
        const bool is_dir = fstatat(dirfd(d), name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        if (is_dir) {
            struct stat self {};
            const bool link =
                fstatat(dirfd(d), name, &self, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(self.st_mode);
            out.push_back({name, true, link});
            continue;
        }
        // Files only as themselves: a link to a file, a FIFO, a device or a
        // socket is none that can be processed in place.
        if (fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            name_matches(pattern, name))
            files.push_back({name, false});
    }
    closedir(d);
    auto by_name = [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; };
    std::sort(out.begin(), out.end(), by_name);
    std::sort(files.begin(), files.end(), by_name);
    if (!root) out.insert(out.begin(), {"..", true});
    out.insert(out.end(), files.begin(), files.end());
    return true;
}

} // namespace kit
