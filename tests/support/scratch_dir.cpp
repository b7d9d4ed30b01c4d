#include "support/scratch_dir.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace qtest {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(std::string_view prefix) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp " + tmpl + " failed");
    dir_ = fs::canonical(tmpl).string();
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Without write and search permission on a directory not even its owner
    // may remove what it holds. Links are not followed: only what lies
    // within is touched.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(dir_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        std::error_code ignored;
        if (it->symlink_status(ignored).type() == fs::file_type::directory)
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(dir_, ec);
}

WorkingDir::WorkingDir(const std::string& dir) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) == nullptr) throw std::runtime_error("getcwd failed");
    before_ = buf;
    if (chdir(dir.c_str()) != 0) throw std::runtime_error("cannot enter " + dir);
}

WorkingDir::~WorkingDir() {
    if (chdir(before_.c_str()) != 0) std::abort(); // the tests after it would run elsewhere
}

int only_child(int parent) {
    // From the processes' stat files alone (the parent field, after the
    // name in parentheses): they need no access to the processes.
    int child = -1;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        int ppid = -1;
        if (fields >> state >> ppid && ppid == parent) {
            if (child > 0) return -1; // more than one
            child = std::stoi(name);
        }
    }
    return child;
}

} // namespace qtest
