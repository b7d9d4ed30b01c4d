#include "e2e/program.h"

#include <gtest/gtest.h>

#include <bit>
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

e2e::PtyOptions in_dir(const ProgramDir& d) {
    e2e::PtyOptions o;
    o.cwd = d.dir;
    return o;
}

void leave(e2e::PtyTerm& t) {
    t.send_esc();
    ASSERT_TRUE(e2e::shows(t, "Are you sure?"));
    t.send("y");
    t.key(e2e::Key::Enter);
    EXPECT_TRUE(e2e::exits_with(t, 0));
    EXPECT_TRUE(e2e::terminal_restored(t));
}

void short_key(const std::string& phrase, unsigned char key[8]) {
    for (std::size_t i = 0; i < 8; ++i) {
        const auto b = static_cast<unsigned char>(i < phrase.size() ? phrase[i] : 0);
        key[i] = std::popcount(b) % 2 != 0 ? static_cast<unsigned char>(b & 0x7F)
                                           : static_cast<unsigned char>(b | 0x80);
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace qtest
