// The Debian package as a user gets it: its files and control fields,
// lintian's verdict, and its program started from the unpacked tree by an
// unprivileged user, whose settings land in that user's home and nowhere
// under the tree. The package is the one `make package` made (make test
// makes it first).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "e2e/harness.h"
#include "e2e/program.h"
#include "package/commands.h"
#include "support/scratch_dir.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using e2e::Key;
using e2e::PtyTerm;
using qtest::read_file;

const std::string kSource = QUILLOK_SOURCE_DIR;
const std::string kVersion = QUILLOK_VERSION;

bool has_man_page() {
    return fs::exists(kSource + "/doc/quillok.1");
}

// The package file as `make package` names it, or a skip that says why
// there is none.
class Package : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!qtest::have_command("dpkg-deb"))
            GTEST_SKIP() << "dpkg-deb is missing: the package cannot be unpacked (apt-get install "
                            "dpkg)";
        std::string arch;
        ASSERT_EQ(qtest::run_command("dpkg --print-architecture", arch), 0) << arch;
        deb_ = std::string(QUILLOK_PACKAGE_BUILD) + "/quillok_" + kVersion + "_" +
               arch.substr(0, arch.find('\n')) + ".deb";
        if (!fs::exists(deb_))
            GTEST_SKIP() << "no package " << deb_ << ": `make package` builds it (make test does)";
    }

    // Unpacked into root, which every user may enter, as an installed
    // package's tree is.
    void unpack(const std::string& root) {
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        std::string out;
        ASSERT_EQ(qtest::run_command("dpkg-deb -x '" + deb_ + "' '" + root + "'", out), 0) << out;
    }

    std::string deb_;
};

TEST_F(Package, ItsFilesAndControlFields) {
    qtest::ScratchDir root{"quillok-deb"};
    unpack(root.dir());
    std::map<std::string, std::string> want = {
        {"usr/bin/quillok", "link ../libexec/quillok/quillok"},
        {"usr/libexec/quillok/quillok", "file 755"},
        {"usr/libexec/quillok/quillok.hlp", "file 644"},
        {"usr/share/doc/quillok/copyright", "file 644"},
        {"usr/share/bash-completion/completions/quillok", "file 644"},
        {"usr/share/doc/quillok/changelog.gz", "file 644"},
    };
    if (has_man_page()) want["usr/share/man/man1/quillok.1.gz"] = "file 644";
    EXPECT_EQ(qtest::installed_files(root.dir()), want);
    EXPECT_EQ(read_file(root.path("usr/share/doc/quillok/copyright")),
              read_file(kSource + "/LICENSE"));
    EXPECT_EQ(read_file(root.path("usr/libexec/quillok/quillok.hlp")),
              read_file(kSource + "/data/quillok.hlp"));

    struct Field {
        const char* name;
        std::string has; // a part of its value
    };
    const Field fields[] = {
        {"Package", "quillok"},
        {"Version", kVersion},
        {"Section", "utils"},
        {"Maintainer", "@"},
        {"Description", "file encryption"},
        // Computed from the libraries the executable links.
        {"Depends", "libc6 (>="},
        {"Depends", "libssl"},
        {"Depends", "libncursesw"},
    };
    for (const Field& f : fields) {
        std::string value;
        ASSERT_EQ(qtest::run_command("dpkg-deb -f '" + deb_ + "' " + f.name, value), 0) << value;
        EXPECT_NE(value.find(f.has), std::string::npos) << f.name << ": " << value;
    }
}

// lintian finds no error, and no warning but those the README lists.
TEST_F(Package, LintianFindsNoErrorAndNoWarningBeyondTheKnownOnes) {
    if (!qtest::have_command("lintian"))
        GTEST_SKIP() << "lintian is missing (make test installs it: scripts/install-deps.sh test)";
    std::string out;
    EXPECT_EQ(qtest::run_command("lintian --no-tag-display-limit '" + deb_ + "'", out), 0) << out;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("E: ")) ADD_FAILURE() << line;
        // Until the manual page is there, lintian misses it.
        if (line.starts_with("W: ") &&
            (has_man_page() || line.find("no-manual-page") == std::string::npos))
            ADD_FAILURE() << line;
    }
}

TEST_F(Package, ItsProgramKeepsEachUsersSettingsInTheirHome) {
    qtest::ScratchDir root{"quillok-deb"};
    unpack(root.dir());
    qtest::ScratchDir home{"quillok-home"};
    qtest::chown_to_nobody(home.dir());
    const auto before = qtest::tree_listing(root.dir());

    e2e::PtyOptions o;
    o.cwd = home.dir();
    o.set_env("HOME", home.dir()).unset_env("XDG_CONFIG_HOME");
    PtyTerm t(qtest::as_nobody({root.path("usr/bin/quillok")}), o);
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt")) << "the help file was found";
    // Setup: ECB marked, then Keep.
    t.send("s");
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::shows_at(t, 18, 18, "Use CBC Encryption"));
    ASSERT_TRUE(e2e::settles_at(t, 6, 31, "Configure Program")); // past the opening effect
    t.key(Key::Down);
    t.send(" ");
    ASSERT_TRUE(e2e::becomes(
        t, [&] { return t.cell_cp437(9, 25) == 0xFB; }, "ECB marked"));
    t.send("k");
    ASSERT_TRUE(e2e::shows_at(t, 18, 18, "Keep changes"));
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::gone(t, "Configure Program"));
    qtest::leave(t);

    const std::string cfg = home.path(".config/quillok/quillok.cfg");
    EXPECT_EQ(read_file(cfg), std::string("\1\0\0\0\0\0\0\0\0\0", 10));
    struct stat st {};
    ASSERT_EQ(stat(cfg.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u) << "read-only between accesses";
    EXPECT_EQ(qtest::tree_listing(root.dir()), before) << "written under the package's tree";
}

} // namespace
