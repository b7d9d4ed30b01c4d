#include "e2e/program.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
    fs::permissions(dir, fs::perms::all,
                    fs::perm_options::add); // reachable by unprivileged test users
}

ProgramDir::~ProgramDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace qtest
