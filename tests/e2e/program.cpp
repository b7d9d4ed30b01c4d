#include "e2e/program.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qtest {

namespace fs = std::filesystem;

ProgramDir::ProgramDir() {
    std::string tmpl = (fs::temp_directory_path() / "quillok-e2e-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    exe = dir + "/quillok";
    fs::copy_file(std::string(QUILLOK_BIN_DIR) + "/quillok", exe);
    fs::copy_file(std::string(QUILLOK_BIN_DIR) + "/quillok.hlp", dir + "/quillok.hlp");
    fs::permissions(dir, fs::perms::all, fs::perm_options::add); // reachable by unprivileged test users
}

ProgramDir::~ProgramDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace qtest
