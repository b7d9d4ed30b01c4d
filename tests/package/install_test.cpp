// Installation into a staging directory: `make install DESTDIR=...` (from
// the package's build) and `cmake --install` (from this build, which holds
// the tests too) put every file and the link under DESTDIR and nothing of
// the tests; `make uninstall` with the same DESTDIR removes exactly those.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>

#include "package/commands.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = QUILLOK_SOURCE_DIR;
// A prefix that no one has: whatever lands outside DESTDIR shows there.
const std::string kPrefix = "/quillok-install-test-prefix";

// make in the source tree, alone: not a part of the make that runs the
// tests, whose job server it must not try to join.
std::string make(const std::string& args) {
    return "env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory -C '" + kSource +
           "' " + args;
}

struct Installer {
    const char* name;
    std::string build;   // whose install_manifest.txt make uninstall reads
    std::string install; // %D: DESTDIR
};

void PrintTo(const Installer& c, std::ostream* os) {
    *os << c.name;
}

class Install : public ::testing::TestWithParam<Installer> {};

TEST_P(Install, EveryFileUnderDestdirAndUninstallRemovesExactlyThose) {
    const Installer& c = GetParam();
    if (!fs::exists(c.build + "/CMakeCache.txt"))
        GTEST_SKIP() << "no build in " << c.build
                     << ": `make package` configures it (make test does)";
    ASSERT_FALSE(fs::exists(kPrefix)) << "left by an earlier run";
    qtest::ScratchDir destdir{"quillok-destdir"};
    const std::string dest = destdir.dir();
    // What was there before stays.
    fs::create_directories(dest + kPrefix + "/share/doc");
    std::ofstream(dest + kPrefix + "/share/doc/other") << "not ours";
    fs::permissions(dest + kPrefix + "/share/doc/other",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read);

    std::string install = c.install;
    install.replace(install.find("%D"), 2, dest);
    std::string out;
    ASSERT_EQ(qtest::run_command(install, out), 0) << install << "\n" << out;

    std::map<std::string, std::string> want = {
        {"bin/quillok", "link ../libexec/quillok/quillok"},
        {"libexec/quillok/quillok", "file 755"},
        {"libexec/quillok/quillok.hlp", "file 644"},
        {"share/doc/quillok/copyright", "file 644"},
        {"share/bash-completion/completions/quillok", "file 644"},
        {"share/doc/other", "file 644"},
    };
    if (fs::exists(kSource + "/doc/quillok.1")) want["share/man/man1/quillok.1.gz"] = "file 644";
    auto prefixed = [&](const std::map<std::string, std::string>& files) {
        std::map<std::string, std::string> p;
        for (const auto& [path, what] : files)
            p[kPrefix.substr(1) + "/" + path] = what;
        return p;
    };
    EXPECT_EQ(qtest::installed_files(dest), prefixed(want)) << out;
    EXPECT_TRUE(fs::is_regular_file(dest + kPrefix + "/bin/quillok")) << "the link holds";
    EXPECT_FALSE(fs::exists(kPrefix)) << "installed outside DESTDIR";

    const std::string uninstall = make("uninstall BUILD='" + c.build + "' DESTDIR='" + dest + "'");
    ASSERT_EQ(qtest::run_command(uninstall, out), 0) << uninstall << "\n" << out;
    EXPECT_EQ(qtest::installed_files(dest), prefixed({{"share/doc/other", "file 644"}})) << out;
    for (const char* dir : {"/libexec/quillok", "/share/doc/quillok"})
        EXPECT_FALSE(fs::exists(dest + kPrefix + dir)) << dir << ", left empty, stays";
}

const Installer kInstallers[] = {
    {"MakeInstallOfThePackagesBuild", QUILLOK_PACKAGE_BUILD,
     make("install BUILD='" QUILLOK_PACKAGE_BUILD "' PREFIX=" + kPrefix + " DESTDIR=%D")},
    {"CmakeInstallOfThisBuildWithItsTests", QUILLOK_BINARY_DIR,
     "DESTDIR=%D cmake --install '" QUILLOK_BINARY_DIR "' --prefix " + kPrefix},
};

INSTANTIATE_TEST_SUITE_P(Ways, Install, ::testing::ValuesIn(kInstallers),
                         [](const auto& c) { return std::string(c.param.name); });

} // namespace
