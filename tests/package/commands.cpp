/*
 * Feeds shell commands through popen and describes trees as maps keyed by relative path, so the
 * unspecified order of directory iteration cannot upset a comparison.
 */
#include "package/commands.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

namespace qtest {

namespace fs = std::filesystem;

// A shell that cannot be started gives -1, which counts as not found.
bool have_command(const std::string& name) {
    std::string out;
    return run_command("command -v '" + name + "'", out) == 0;
}

int run_command(const std::string& command, std::string& out) {
    out.clear();
    std::FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return -1;
    char buf[4096];
    // Reads to end of file before pclose, so a command with much output cannot block on a full
    // pipe.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    const int status = pclose(p);
    // A command killed by a signal has no exit status and gives -1.
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, std::string> installed_files(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = e.path().lexically_relative(root).string();
        // Tested first because is_directory follows links and would drop a link to a directory.
        if (e.is_symlink()) {
            files[rel] = "link " + fs::read_symlink(e.path()).string();
        } else if (!e.is_directory()) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%o",
                          static_cast<unsigned>(e.status().permissions()) & 07777u);
            files[rel] = std::string("file ") + mode;
        }
    }
    return files;
}

std::map<std::string, std::string> tree_listing(const std::string& root) {
    std::map<std::string, std::string> listing;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = e.path().lexically_relative(root).string();
        struct stat st {};
        // lstat describes a link itself, not its target.
        if (lstat(e.path().c_str(), &st) != 0) {
            listing[rel] = "gone while listed";
            continue;
        }
        char line[128];
        // st_mode includes the type bits: a regular file with 0644 prints 100644.
        std::snprintf(line, sizeof line, "%o %lld %lld.%09ld", static_cast<unsigned>(st.st_mode),
                      static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                      st.st_mtim.tv_nsec);
        listing[rel] = line;
    }
    return listing;
}

} // namespace qtest
