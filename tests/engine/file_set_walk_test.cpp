// walk(): the plain files below directories in the byte order of their
// names, links and special files passed over with their reason, another
// file system left alone unless asked, an unreadable directory a failure,
// names taken as they stand without recursion, a tree deeper than the
// directories it holds open, and the progress hook with its stop.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/file_set.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using file_set::Found;
using file_set::WalkOptions;

class Walk : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void file(const std::string& name, std::size_t size) {
        qtest::write_bytes(path(name), qtest::pattern_bytes(size));
    }
    Found walk(std::vector<std::string> names, WalkOptions o = {.recursive = true}) const {
        std::vector<const char*> argv;
        for (const auto& n : names)
            argv.push_back(n.c_str());
        return file_set::walk(argv, o);
    }
    static std::vector<std::string> paths(const Found& f) {
        std::vector<std::string> out;
        for (const auto& e : f.files)
            out.push_back(e.path());
        return out;
    }
    static std::vector<std::pair<std::string, std::string>> skips(const Found& f) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& s : f.skipped)
            out.emplace_back(s.path, s.reason);
        return out;
    }

    // Must stay ahead of dir, which is initialised from it: members are initialised in the order
    // of their declaration.
    qtest::ScratchDir scratch{"quillok-walk"};
    std::string dir = scratch.dir();
};

TEST_F(Walk, FindsThePlainFilesInNameOrderAndPassesOverLinksAndSpecialFiles) {
    const std::string d = path("d");
    fs::create_directories(d + "/sub/deeper");
    file("d/a", 5);
    file("d/Z", 3); // byte order: capitals first
    file("d/sub/x", 10);
    file("d/sub/deeper/y", 0);
    file("d/z", 1);
    // Both links have targets that exist beside them, so they are passed over for being links, not
    // for being broken.
    ASSERT_EQ(symlink("a", (d + "/link-to-file").c_str()), 0);
    ASSERT_EQ(symlink("sub", (d + "/link-to-dir").c_str()), 0);
    ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = d + "/sock";
    // Strictly less, so that strcpy has room for the terminating null as well.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    // The name that bind made stays in the directory after the close, and the walk meets it there.
    close(sock);

    const Found f = walk({d});
    // The content of a subdirectory stands where its own name sorts: all of sub comes between a
    // and z, and within it deeper/y comes before x. The empty file y is listed like the others.
    EXPECT_EQ(paths(f), (std::vector<std::string>{d + "/Z", d + "/a", d + "/sub/deeper/y",
                                                  d + "/sub/x", d + "/z"}));
    EXPECT_EQ(f.files[0].size, 3u);
    EXPECT_EQ(f.files[3].size, 10u);
    EXPECT_EQ(skips(f), (std::vector<std::pair<std::string, std::string>>{
                            {d + "/fifo", "a FIFO"},
                            {d + "/link-to-dir", "a symbolic link"},
                            {d + "/link-to-file", "a symbolic link"},
                            {d + "/sock", "a socket"},
                        }));
    EXPECT_TRUE(f.errors.empty());
}

// Without recursion, or for a name that is no directory, the names are the
// entries as given, in their order: the in-place steps judge each. With
// it, a name that is a symbolic link is passed over as one found below
// would be; "link/" names the directory it leads to.
TEST_F(Walk, NamesStandAsTheyAreWithoutRecursion) {
    fs::create_directories(path("d"));
    file("d/a", 4);
    file("b", 9);
    ASSERT_EQ(symlink("b", path("link").c_str()), 0);
    ASSERT_EQ(symlink("d", path("dirlink").c_str()), 0);
    using Skips = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        bool recursive;
        std::vector<std::string> expected;
        Skips skipped;
    } const cases[] = {
        {false,
         {path("b"), path("d"), path("link"), path("dirlink"), path("dirlink/"), path("missing")},
         {}},
        {true,
         {path("b"), path("d/a"), path("dirlink/a"), path("missing")},
         {{path("link"), "a symbolic link"}, {path("dirlink"), "a symbolic link"}}},
    };
    for (const Case& c : cases) {
        const Found f = walk({path("b"), path("d"), path("link"), path("dirlink"), path("dirlink/"),
                              path("missing")},
                             {.recursive = c.recursive});
        EXPECT_EQ(paths(f), c.expected) << "recursive " << c.recursive;
        EXPECT_EQ(skips(f), c.skipped) << "recursive " << c.recursive;
        EXPECT_EQ(f.files[0].size, 9u);
        EXPECT_EQ(f.files.back().size, 0u); // unknown
        EXPECT_TRUE(f.errors.empty());
    }
}

TEST_F(Walk, JoinsWithOneSlashWhereTheNameEndsInOne) {
    fs::create_directories(path("d"));
    file("d/a", 1);
    EXPECT_EQ(paths(walk({path("d/")})), std::vector<std::string>{path("d/a")});
    // A slash is added only where none ends the name, and those given are not collapsed: d//
    // yields d//a.
    EXPECT_EQ(paths(walk({path("d//")})), std::vector<std::string>{path("d//a")});
}

TEST_F(Walk, AnUnreadableDirectoryIsAFailureAndTheRestIsFound) {
    fs::create_directories(path("d/closed"));
    fs::create_directories(path("d/open"));
    file("d/closed/hidden", 1);
    file("d/open/seen", 1);
    // The user the walk runs as must be able to reach and read everything but closed, so modes are
    // set explicitly from the scratch directory down.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(path("d").c_str(), 0755), 0);
    ASSERT_EQ(chmod(path("d/open").c_str(), 0755), 0);
    ASSERT_EQ(chmod(path("d/open/seen").c_str(), 0644), 0);
    ASSERT_EQ(chmod(path("d/closed").c_str(), 0), 0);
    // Root is not held back by permission bits, so the walk runs as nobody. Each return value
    // other than 0 tells which check failed: 90 the files, 91 the failed path, 92 the error
    // number.
    const int status = qtest::run_as_nobody([&] {
        const Found f = walk({path("d")});
        if (paths(f) != std::vector<std::string>{path("d/open/seen")}) return 90;
        if (f.errors.size() != 1 || f.errors[0].path != path("d/closed")) return 91;
        return f.errors[0].error == EACCES ? 0 : 92;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(Walk, AnotherFileSystemIsEnteredOnlyWhenAsked) {
    if (!qtest::running_as_root()) GTEST_SKIP() << "needs root: it mounts a file system";
    fs::create_directories(path("d/mnt"));
    file("d/here", 1);
    if (mount("quillok-test", path("d/mnt").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "needs root that may mount: " << std::strerror(errno);
    // Unmounts on every way out of the test body, which ends before the fixture's scratch
    // directory is destroyed. MNT_DETACH takes the mount out of the tree even if it is still busy.
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } const unmount{path("d/mnt")};
    // Written after the mount, so it lies on the new file system; made earlier, it would be hidden
    // beneath it.
    file("d/mnt/there", 1);

    const Found stays = walk({path("d")});
    EXPECT_EQ(paths(stays), std::vector<std::string>{path("d/here")});
    EXPECT_EQ(skips(stays), (std::vector<std::pair<std::string, std::string>>{
                                {path("d/mnt"), "on another file system"}}));
    const Found crosses = walk({path("d")}, {.recursive = true, .cross_file_systems = true});
    EXPECT_EQ(paths(crosses), (std::vector<std::string>{path("d/here"), path("d/mnt/there")}));
    EXPECT_TRUE(crosses.skipped.empty());
}

// Deeper than the directories the walk holds open: those above are opened
// again as the walk comes back to them, and their later names are found.
TEST_F(Walk, ATreeDeeperThanTheOpenDirectoriesIsWalkedWhole) {
    std::string deep = path("t");
    std::vector<std::string> expected;
    for (int level = 0; level < 100; ++level) {
        deep += "/d";
        fs::create_directories(deep);
    }
    // file() puts the scratch directory in front itself, so that prefix and its slash are cut off.
    file(deep.substr(dir.size() + 1) + "/bottom", 2);
    expected.push_back(deep + "/bottom");
    // A file after the subdirectory at every tenth level, found once the
    // walk is back from below.
    std::string at = path("t");
    std::vector<std::string> after;
    for (int level = 0; level < 100; ++level) {
        at += "/d";
        // Levels 0, 10 and so on to 90 get a file, ten in all; the deepest, 99, holds only bottom.
        if (level % 10 == 0) {
            file(at.substr(dir.size() + 1) + "/e", 1);
            after.push_back(at + "/e");
        }
    }
    // At each level d sorts before e, so the walk goes down first and meets the e files on its way
    // back: bottom, then level 90, then 80, up to level 0. Hence the reversed order.
    expected.insert(expected.end(), after.rbegin(), after.rend());
    const Found f = walk({path("t")});
    EXPECT_EQ(paths(f), expected);
    EXPECT_TRUE(f.errors.empty());
}

// The progress hook: told the files found so far as the walk goes, on the
// walk's own thread, counts that never fall; and the walk ends where the
// hook asks it to, with what it found until then.
TEST_F(Walk, TellsTheFilesFoundAsItGoesAndStopsWhereAsked) {
    // Three directories of 300 files each, and a link passed over.
    for (const char* d : {"t", "t/a", "t/b"}) {
        fs::create_directories(path(d));
        for (int i = 0; i < 300; ++i)
            file(std::string(d) + "/f" + std::to_string(1000 + i), 0);
    }
    ASSERT_EQ(symlink("a", path("t/link").c_str()), 0);
    const std::size_t all = 900;
    struct Case {
        const char* name;
        std::size_t stop_after; // calls; 0: never stops
    };
    for (const Case c :
         {Case{"to the end", 0}, Case{"stopped at once", 1}, Case{"stopped later", 2}}) {
        SCOPED_TRACE(c.name);
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<std::size_t> told;
        bool other_thread = false;
        const Found f = walk({path("t"), path("t/a/f1000")},
                             {.recursive = true, .progress = [&](std::size_t files) {
                                  other_thread |= std::this_thread::get_id() != caller;
                                  told.push_back(files);
                                  return told.size() != c.stop_after;
                              }});
        EXPECT_FALSE(other_thread);
        ASSERT_FALSE(told.empty());
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
        EXPECT_LE(told.back(), all);
        if (c.stop_after == 0) {
            // Every kProgressEvery names looked at, never for each name.
            EXPECT_GE(told.size(), all / file_set::kProgressEvery);
            EXPECT_LE(told.size(), 2 * all / file_set::kProgressEvery + 2);
            EXPECT_FALSE(f.stopped);
            EXPECT_EQ(f.files.size(), all + 1); // the name given after the tree too
        } else {
            EXPECT_EQ(told.size(), c.stop_after);
            EXPECT_TRUE(f.stopped);
            // What was found until the stop, and nothing after it: not the
            // name given after the tree.
            EXPECT_EQ(f.files.size(), told.back());
            EXPECT_LT(f.files.size(), all);
        }
    }
}

} // namespace
