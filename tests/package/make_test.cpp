// The commands of a newcomer's set-up, run on a copy of the tree's Makefile
// and scripts with apt-get, sudo and dpkg-query replaced by stand-ins that
// note how they were called: ./run and ./test install make and go on to
// make; installing passes DEBIAN_FRONTEND through sudo and leaves out the
// recommended packages; plain make installs nothing; root's make install in
// a tree of another user builds nothing there and leaves nothing of root's.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "package/commands.h"
#include "support/scratch_dir.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = QUILLOK_SOURCE_DIR;

void write_script(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// A copy of what the set-up runs (./run, ./test, the Makefile, scripts/)
// and a directory of stand-ins put first on PATH. Every call of one is a
// line in calls.log; dpkg-query finds no package but those named in
// installed.txt; id says the user is not root.
class SetUpCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(tree);
        for (const char* f : {"run", "test", "Makefile"})
            fs::copy_file(kSource + "/" + f, tree + "/" + f);
        fs::copy(kSource + "/scripts", tree + "/scripts");
        fs::create_directories(stubs);
        const std::string log = " >>'" + scratch.path("calls.log") + "'\n";
        write_script(stubs + "/apt-get",
                     "echo \"apt-get DEBIAN_FRONTEND=${DEBIAN_FRONTEND-unset} $*\"" + log);
        // sudo starts the command with a fresh environment, as its
        // env_reset does.
        write_script(stubs + "/sudo",
                     "echo \"sudo $*\"" + log + "exec env -i PATH=\"$PATH\" \"$@\"\n");
        write_script(stubs + "/dpkg-query", "for p; do :; done\n"
                                            "grep -qx \"$p\" '" +
                                                scratch.path("installed.txt") +
                                                "' 2>/dev/null && printf 'install ok installed'\n"
                                                "exit 0\n");
        write_script(stubs + "/id", "echo 1000\n");
        std::ofstream(scratch.path("installed.txt")) << "";
    }

    // command in the copied tree, the stand-ins first on PATH.
    int run(const std::string& command, std::string& out) {
        return qtest::run_command("cd '" + tree + "' && env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL " +
                                      "PATH='" + stubs + ":" + std::getenv("PATH") + "' " + command,
                                  out);
    }
    std::string calls() const {
        std::ifstream in(scratch.path("calls.log"));
        return {std::istreambuf_iterator<char>(in), {}};
    }

    qtest::ScratchDir scratch{"quillok-setup"};
    std::string tree = scratch.path("tree"), stubs = scratch.path("stubs");
};

TEST_F(SetUpCommands, InstallingPassesTheFrontendThroughSudoWithoutRecommends) {
    std::string out;
    ASSERT_EQ(run("sh scripts/install-deps.sh run", out), 0) << out;
    const std::string log = calls();
    EXPECT_NE(log.find("sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y "
                       "--no-install-recommends cmake make g++"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("apt-get DEBIAN_FRONTEND=noninteractive install -y "
                       "--no-install-recommends"),
              std::string::npos)
        << "apt-get got the variable: " << log;
    EXPECT_NE(log.find("sudo apt-get update"), std::string::npos) << log;
}

TEST_F(SetUpCommands, RunAndTestInstallMakeThenGoOnToMake) {
    // A make that notes its arguments.
    write_script(stubs + "/make", "echo \"make $*\" >>'" + scratch.path("calls.log") + "'\n");
    for (const char* command : {"run", "test"}) {
        SCOPED_TRACE(command);
        fs::remove(scratch.path("calls.log"));
        std::string out;
        ASSERT_EQ(run(std::string("./") + command + " JOBS=2", out), 0) << out;
        const std::string log = calls();
        const std::size_t install = log.find("--no-install-recommends make\n");
        const std::size_t make = log.find(std::string("make ") + command + " JOBS=2\n");
        EXPECT_NE(install, std::string::npos) << log;
        EXPECT_NE(make, std::string::npos) << log;
        EXPECT_LT(install, make) << log;
    }
    // Once make is there, nothing more is installed for it.
    std::ofstream(scratch.path("installed.txt")) << "make\n";
    fs::remove(scratch.path("calls.log"));
    std::string out;
    ASSERT_EQ(run("./run", out), 0) << out;
    EXPECT_EQ(calls(), "make run\n");
}

TEST_F(SetUpCommands, PlainMakeInstallsNothingAndNamesTheCommandThatDoes) {
    std::string out;
    EXPECT_NE(run("make", out), 0) << out;
    EXPECT_NE(out.find("sh scripts/install-deps.sh run"), std::string::npos) << out;
    EXPECT_EQ(calls(), "") << "neither apt-get nor sudo";
    EXPECT_FALSE(fs::exists(tree + "/build")) << "nothing configured";

    ASSERT_EQ(run("make help", out), 0) << out;
    for (const char* target :
         {"make run", "make test", "make build", "make lint", "make format", "make install",
          "make uninstall", "make package", "make bench", "make fuzz", "./run and ./test"})
        EXPECT_NE(out.find(target), std::string::npos) << target << "\n" << out;
}

// sudo make install in a user's checkout: root builds nothing there; it
// installs the user's build, and the manifest that make uninstall reads
// stays the user's.
TEST_F(SetUpCommands, RootInstallsTheBuildOfAnotherUsersTreeAndBuildsNothing) {
    if (!qtest::running_as_root())
        GTEST_SKIP() << "needs root: the case is root in a tree of another user";
    fs::remove(stubs + "/id"); // root as it is
    // A build of the user's: a small project whose install is one program,
    // configured by the user.
    std::ofstream(tree + "/CMakeLists.txt")
        << "cmake_minimum_required(VERSION 3.16)\nproject(stand_in NONE)\n"
           "install(PROGRAMS build/bin/quillok DESTINATION bin)\n";
    fs::permissions(scratch.dir(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    const std::string dest = scratch.path("dest");
    std::string out;
    ASSERT_EQ(qtest::run_command("chown -R nobody:nogroup '" + tree + "'", out), 0) << out;

    // Before the user has built: a line that says what to do, nothing made.
    EXPECT_NE(run("make install PREFIX=/usr/local DESTDIR='" + dest + "'", out), 0) << out;
    EXPECT_NE(out.find("run make as nobody first"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(tree + "/build"));

    ASSERT_EQ(qtest::run_command("cd '" + tree +
                                     "' && setpriv --reuid=nobody --regid=nogroup --clear-groups "
                                     "sh -c 'mkdir -p build/bin && echo program >build/bin/quillok "
                                     "&& chmod 755 build/bin/quillok && cmake -S . -B build'",
                                 out),
              0)
        << out;
    ASSERT_EQ(run("make install PREFIX=/usr/local DESTDIR='" + dest + "'", out), 0) << out;
    EXPECT_TRUE(fs::is_regular_file(dest + "/usr/local/bin/quillok")) << out;
    EXPECT_EQ(calls(), "") << "nothing installed, nothing built";
    std::string roots;
    ASSERT_EQ(qtest::run_command("find '" + tree + "' -user root", roots), 0) << roots;
    EXPECT_EQ(roots, "") << "root's files in the user's tree";
    struct stat st {};
    ASSERT_EQ(stat((tree + "/build/install_manifest.txt").c_str(), &st), 0);
    EXPECT_NE(st.st_uid, 0u) << "the manifest is the user's";
}

} // namespace
