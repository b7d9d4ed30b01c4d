// The program's directory (from the kernel's link, else from argv[0]) and
// the place of its settings: beside it where this user may write them, else
// the per-user file, whose directories are made for the user alone.
#include "core/program_paths.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "core/path.h"
#include "support/scratch_dir.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;

void make_executable(const fs::path& p) {
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, fs::perms::owner_all);
}

// An environment variable set (or unset) for one scope.
class EnvVar {
  public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string dir_of(const char* argv0, const char* self_exe) {
    char out[kPathSize] = "unchanged";
    const bool found = program_dir(argv0, out, sizeof out, self_exe);
    EXPECT_EQ(found, out[0] != '\0') << argv0;
    return out;
}

// A link that stands for the kernel's one: what argv[0] says does not count.
TEST(ProgramDir, TheRunningExecutableWhateverArgv0Says) {
    qtest::ScratchDir t{"quillok-paths"};
    fs::create_directories(t.path("real"));
    make_executable(t.path("real/quillok"));
    make_executable(t.path("copy"));
    fs::create_symlink(t.path("real/quillok"), t.path("self-exe"));
    const EnvVar path("PATH", t.dir());
    for (const char* argv0 :
         {"other", "quillok", "copy", "/bin/sh", "", static_cast<const char*>(nullptr)})
        EXPECT_EQ(dir_of(argv0, t.path("self-exe").c_str()), t.path("real/"))
            << (argv0 ? argv0 : "(none)");
}

// Without the kernel's link, argv[0] as a shell found it.
TEST(ProgramDir, WithoutTheKernelsLinkFromArgv0) {
    qtest::ScratchDir t{"quillok-paths"};
    const fs::path real = t.dir();
    fs::create_directories(real / "bin" / "sub");
    make_executable(real / "bin" / "quillok");
    fs::create_symlink(real / "bin" / "quillok", real / "sub-link");
    const EnvVar path("PATH", "/nonexistent::" + (real / "bin").string());
    const std::string bin = (real / "bin/").string();

    struct Case {
        std::string argv0, dir;
    };
    const Case cases[] = {
        {(real / "bin" / "quillok").string(), bin},
        {(real / "bin" / "sub" / ".." / "quillok").string(), bin},
        {(real / "sub-link").string(), bin}, // links resolved
        {"quillok", bin},                    // through PATH
        {"/quillok", "/"},                   // does not exist: taken as it stands
        {"not-on-path", ""},
        {"", ""},
        {"/" + std::string(kPathSize, 'x'), ""}, // does not fit: never cut
    };
    for (const Case& c : cases)
        EXPECT_EQ(dir_of(c.argv0.c_str(), "/nonexistent/exe"), c.dir) << c.argv0.substr(0, 60);
}

TEST(PerUserSettings, FromXdgConfigHomeElseHome) {
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    const std::string account_home = pw->pw_dir;
    const std::string too_long = "/" + std::string(kPathSize, 'x');

    struct Case {
        std::optional<std::string> xdg, home;
        std::string path; // empty: none
    };
    const Case cases[] = {
        {"/x/cfg", "/h", "/x/cfg/quillok/quillok.cfg"},
        {"relative", "/h", "/h/.config/quillok/quillok.cfg"}, // not an XDG directory
        {"", "/h", "/h/.config/quillok/quillok.cfg"},
        {std::nullopt, "/h", "/h/.config/quillok/quillok.cfg"},
        {std::nullopt, "", account_home + "/.config/quillok/quillok.cfg"},
        {std::nullopt, std::nullopt, account_home + "/.config/quillok/quillok.cfg"},
        {std::nullopt, "relative", ""}, // settings relative to the working directory: none
        {too_long, "/h", ""},
        {std::nullopt, too_long, ""},
    };
    for (const Case& c : cases) {
        const EnvVar xdg("XDG_CONFIG_HOME", c.xdg);
        const EnvVar home("HOME", c.home);
        char out[kPathSize] = "unchanged";
        EXPECT_EQ(per_user_settings_path(out, sizeof out), !c.path.empty());
        EXPECT_EQ(std::string(out), c.path)
            << c.xdg.value_or("(unset)").substr(0, 40) << " " << c.home.value_or("(unset)");
    }
}

// Who may keep the settings beside the program. Each case runs as the
// unprivileged user (nobody, when the tests run as root); the program's
// directory and the file are given to that user, or stay root's.
enum class Owner { Runner, Root };
struct BesideCase {
    const char* name;
    mode_t dir_mode;
    std::optional<mode_t> file_mode; // none: no file yet
    Owner dir_owner, file_owner;
    bool beside;
};

void PrintTo(const BesideCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsPlace : public ::testing::TestWithParam<BesideCase> {};

TEST_P(SettingsPlace, BesideWhereThisUserMayWriteElsePerUser) {
    const BesideCase& c = GetParam();
    if ((c.dir_owner == Owner::Root || c.file_owner == Owner::Root) && !qtest::running_as_root())
        GTEST_SKIP() << "needs root: only root makes a file of another user";
    qtest::ScratchDir t{"quillok-place"};
    fs::permissions(t.dir(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string dir = t.path("prog/"), file = dir + "quillok.cfg";
    fs::create_directory(dir);
    if (c.dir_owner == Owner::Runner) qtest::chown_to_nobody(dir);
    if (c.file_mode) {
        std::ofstream(file) << std::string(10, '\0');
        if (c.file_owner == Owner::Runner) qtest::chown_to_nobody(file);
        ASSERT_EQ(chmod(file.c_str(), *c.file_mode), 0);
    }
    ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0);
    const EnvVar xdg("XDG_CONFIG_HOME", "/per-user");

    const int place = qtest::run_as_nobody([&] {
        char out[kPathSize];
        if (!settings_path(dir.c_str(), out, sizeof out)) return 3;
        if (out == file) return 1;
        return out == std::string("/per-user/quillok/quillok.cfg") ? 2 : 4;
    });
    EXPECT_EQ(place, c.beside ? 1 : 2) << "1 beside, 2 per user, 3 none, 4 another path";
}

const BesideCase kBeside[] = {
    {"NoFileInAWritableDirectory", 0755, std::nullopt, Owner::Runner, Owner::Runner, true},
    {"ItsOwnReadOnlyFileInAReadOnlyDirectory", 0555, 0444, Owner::Runner, Owner::Runner, true},
    {"NoFileInAReadOnlyDirectory", 0555, std::nullopt, Owner::Runner, Owner::Runner, false},
    {"NoFileInADirectoryOfAnotherUser", 0755, std::nullopt, Owner::Root, Owner::Root, false},
    {"AReadOnlyFileOfAnotherUser", 0777, 0444, Owner::Root, Owner::Root, false},
    // Open to all, it could still switch this user's settings (to ECB, say).
    {"AFileOfAnotherUserWritableForAll", 0755, 0666, Owner::Root, Owner::Root, false},
    {"AFileOfAnotherUserWritableForAllInItsOwnDirectory", 0755, 0666, Owner::Runner, Owner::Root,
     false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SettingsPlace, ::testing::ValuesIn(kBeside),
                         [](const auto& c) { return std::string(c.param.name); });

// A symbolic link under the name is never the settings file, whoever made
// it and wherever it leads: the program would chmod and write what it
// points to (here a file of the runner's own), or create a file through a
// dangling one.
TEST(SettingsPlace, ALinkBesideIsPassedOverForThePerUserFile) {
    for (const bool dangling : {false, true}) {
        qtest::ScratchDir t{"quillok-place"};
        fs::permissions(t.dir(),
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        const std::string dir = t.path("prog/"), file = dir + "quillok.cfg";
        const std::string victim = t.path("notes.txt");
        fs::create_directory(dir);
        qtest::chown_to_nobody(dir);
        if (!dangling) {
            std::ofstream(victim) << "the runner's own notes";
            qtest::chown_to_nobody(victim);
        }
        fs::create_symlink(victim, file);
        const EnvVar xdg("XDG_CONFIG_HOME", "/per-user");
        const int place = qtest::run_as_nobody([&] {
            char out[kPathSize];
            if (!settings_path(dir.c_str(), out, sizeof out)) return 3;
            return out == std::string("/per-user/quillok/quillok.cfg") ? 2 : 1;
        });
        EXPECT_EQ(place, 2) << (dangling ? "dangling link" : "link to a file") << ": 1 beside";
    }
}

// A read-only bind mount of a directory, undone when it goes.
class ReadOnlyMount {
  public:
    ReadOnlyMount(const std::string& from, const std::string& at) : at_(at) {
        mounted_ = mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (mounted_ &&
            mount(nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            umount(at.c_str());
            mounted_ = false;
        }
    }
    ~ReadOnlyMount() {
        if (mounted_) umount(at_.c_str());
    }
    bool mounted() const { return mounted_; }

  private:
    std::string at_;
    bool mounted_ = false;
};

// The user's own file on a file system that cannot be written could not
// take a save: the per-user file serves instead of a fatal error.
TEST(SettingsPlace, ItsOwnFileOnAReadOnlyFileSystemIsPerUser) {
    if (!qtest::running_as_root()) GTEST_SKIP() << "needs root: mounts a read-only file system";
    qtest::ScratchDir t{"quillok-place"};
    fs::permissions(t.dir(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string dir = t.path("prog/"), ro = t.path("ro/");
    fs::create_directory(dir);
    fs::create_directory(ro);
    std::ofstream(dir + "quillok.cfg") << std::string(10, '\0');
    qtest::chown_to_nobody(dir + "quillok.cfg");
    const ReadOnlyMount m(dir, ro);
    if (!m.mounted()) GTEST_SKIP() << "no bind mount can be made here: " << std::strerror(errno);
    const EnvVar xdg("XDG_CONFIG_HOME", "/per-user");
    const int place = qtest::run_as_nobody([&] {
        char out[kPathSize];
        if (!settings_path(ro.c_str(), out, sizeof out)) return 3;
        return out == std::string("/per-user/quillok/quillok.cfg") ? 2 : 1;
    });
    EXPECT_EQ(place, 2) << "1 beside, 3 none";
}

TEST(SettingsPlace, APathBesideThatWouldNotFitIsPerUser) {
    const EnvVar xdg("XDG_CONFIG_HOME", "/per-user");
    const std::string dir = "/" + std::string(kPathSize - 8, 'x') + "/";
    char out[kPathSize];
    ASSERT_TRUE(settings_path(dir.c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), "/per-user/quillok/quillok.cfg");
}

TEST(PrivateDirs, MissingOnesAreMadeForTheOwnerAloneOthersKeepTheirMode) {
    qtest::ScratchDir t{"quillok-dirs"};
    fs::create_directory(t.path("kept"));
    ASSERT_EQ(chmod(t.path("kept").c_str(), 0755), 0);
    // The umask takes the owner's write bit; the directories are 0700 all the same.
    const mode_t old_mask = umask(0277);
    const int made = make_private_dirs(t.path("kept/a/b/quillok.cfg").c_str());
    umask(old_mask);
    ASSERT_EQ(made, 0);
    struct Expect {
        const char* dir;
        mode_t mode;
    };
    for (const Expect& e :
         {Expect{"kept", 0755}, Expect{"kept/a", 0700}, Expect{"kept/a/b", 0700}}) {
        struct stat st {};
        ASSERT_EQ(stat(t.path(e.dir).c_str(), &st), 0) << e.dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << e.dir;
        EXPECT_EQ(st.st_mode & 07777, e.mode) << e.dir;
    }
    EXPECT_FALSE(fs::exists(t.path("kept/a/b/quillok.cfg")));
    EXPECT_EQ(make_private_dirs(t.path("kept/a/b/quillok.cfg").c_str()), 0) << "all there";
    EXPECT_EQ(make_private_dirs(""), 0);
}

TEST(PrivateDirs, WhatCannotBeMadeGivesItsReason) {
    qtest::ScratchDir t{"quillok-dirs"};
    fs::permissions(t.dir(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    std::ofstream(t.path("file")) << "x";
    fs::create_directory(t.path("locked"));
    ASSERT_EQ(chmod(t.path("locked").c_str(), 0555), 0);
    EXPECT_EQ(make_private_dirs(t.path("file/quillok/quillok.cfg").c_str()), ENOTDIR);
    const std::string in_locked = t.path("locked/quillok/quillok.cfg");
    EXPECT_EQ(qtest::run_as_nobody([&] { return make_private_dirs(in_locked.c_str()); }), EACCES);
    EXPECT_FALSE(fs::exists(t.path("locked/quillok")));
}

} // namespace
