// A set's files are opened as the walk found them: a directory or a file
// swapped for a link (or for another one) after the walk is refused, and
// what the link leads to stays as it was, for encryption and decryption;
// the program's own temporary names are passed over; and a tree deeper
// than any path the system takes is walked and processed whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/file_set.h"
#include "engine/file_set_fixture.h"
#include "engine/in_place.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using file_set::Verdict;
using qtest::Bytes;
using qtest::FileSet;
using qtest::Recorder;
using transform::Operation;

// What the attacker does between the walk and the run.
enum class Swap {
    DirForLink,  // share/z moved aside, a link to outside/ in its place
    FileForLink, // share/b removed, a link to outside/secret in its place
    DirForDir,   // share/z moved aside, another directory holding "f" in its place
    FileForFile, // share/b replaced by another plain file
};

struct SwapCase {
    const char* name;
    Swap swap;
    Operation op;
    const char* refused; // the entry's name below share/
};

void PrintTo(const SwapCase& c, std::ostream* os) {
    *os << c.name;
}

class SetSwap : public FileSet, public ::testing::WithParamInterface<SwapCase> {
  protected:
    std::string share(const std::string& rel) const { return path("share/" + rel); }

    file_set::Found walk_share() const {
        const std::string root = path("share");
        const char* names[] = {root.c_str()};
        return file_set::walk(names, {.recursive = true});
    }

    void put(const std::string& p, const Bytes& b) {
        fs::create_directories(fs::path(p).parent_path());
        qtest::write_bytes(p, b);
    }
};

TEST_P(SetSwap, TheSwappedNameIsRefusedAndWhatItLeadsToStaysAsItWas) {
    const SwapCase& c = GetParam();
    put(share("a"), qtest::pattern_bytes(100, 1));
    put(share("b"), qtest::pattern_bytes(200, 2));
    put(share("z/f"), qtest::pattern_bytes(300, 3));
    put(path("outside/secret"), qtest::pattern_bytes(400, 4));
    put(path("outside/f"), qtest::pattern_bytes(500, 5));
    if (c.op == Operation::Decrypt) {
        // Everything encrypted first, the file outside too, so that a
        // decryption through the link would have something to open.
        const file_set::Found all = [&] {
            const std::string a = path("share"), b = path("outside");
            const char* names[] = {a.c_str(), b.c_str()};
            return file_set::walk(names, {.recursive = true});
        }();
        Recorder r;
        ASSERT_EQ(file_set::run(all.files, settings(Operation::Encrypt), r).done, 5u);
    }
    const Bytes secret = qtest::read_bytes(path("outside/secret"));
    const Bytes outside_f = qtest::read_bytes(path("outside/f"));
    const Bytes z_f = qtest::read_bytes(share("z/f"));
    const Bytes b = qtest::read_bytes(share("b"));

    const file_set::Found found = walk_share();
    ASSERT_EQ(found.files.size(), 3u);
    switch (c.swap) {
    case Swap::DirForLink:
        ASSERT_EQ(rename(share("z").c_str(), share("z.old").c_str()), 0);
        ASSERT_EQ(symlink(path("outside").c_str(), share("z").c_str()), 0);
        break;
    case Swap::FileForLink:
        ASSERT_EQ(rename(share("b").c_str(), path("b.old").c_str()), 0);
        ASSERT_EQ(symlink(path("outside/secret").c_str(), share("b").c_str()), 0);
        break;
    case Swap::DirForDir:
        ASSERT_EQ(rename(share("z").c_str(), share("z.old").c_str()), 0);
        ASSERT_EQ(rename(path("outside").c_str(), share("z").c_str()), 0);
        break;
    case Swap::FileForFile:
        ASSERT_EQ(rename(share("b").c_str(), path("b.old").c_str()), 0);
        ASSERT_EQ(link(path("outside/secret").c_str(), share("b").c_str()), 0);
        break;
    }

    Recorder r;
    file_set::Settings set = settings(c.op);
    set.keep_going = true;
    const file_set::Totals t = file_set::run(found.files, set, r);
    EXPECT_EQ(t.done, 2u);
    EXPECT_EQ(t.failed, 1u);
    for (const auto& e : r.ends) {
        const file_set::Entry& entry = found.files[e.index];
        if (entry.path() != share(c.refused)) {
            EXPECT_EQ(e.verdict, Verdict::Done) << entry.path() << ": " << e.note;
            continue;
        }
        EXPECT_EQ(e.verdict, Verdict::Failed);
        ASSERT_NE(e.step.reason, nullptr) << std::strerror(e.step.error);
        EXPECT_STREQ(e.step.reason, in_place::kChangedSinceWalk);
        EXPECT_TRUE(e.note.empty()) << e.note;
    }
    // Nothing the swap put in the way was touched, nor what it moved aside.
    const bool dir_swap = c.swap == Swap::DirForLink || c.swap == Swap::DirForDir;
    EXPECT_EQ(qtest::read_bytes(dir_swap ? share("z/secret") : path("outside/secret")), secret);
    EXPECT_EQ(qtest::read_bytes(dir_swap ? share("z/f") : path("outside/f")), outside_f);
    if (dir_swap) {
        EXPECT_EQ(qtest::read_bytes(share("z.old/f")), z_f);
    } else {
        EXPECT_EQ(qtest::read_bytes(path("b.old")), b);
    }
    // No temporary file is left in any of the directories.
    for (const auto& d : fs::recursive_directory_iterator(dir))
        EXPECT_EQ(in_place::temp_name_kind(d.path().filename().c_str()), in_place::TempName::None)
            << d.path();
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, SetSwap,
    ::testing::Values(SwapCase{"DirForLinkEncrypt", Swap::DirForLink, Operation::Encrypt, "z/f"},
                      SwapCase{"DirForLinkDecrypt", Swap::DirForLink, Operation::Decrypt, "z/f"},
                      SwapCase{"FileForLinkEncrypt", Swap::FileForLink, Operation::Encrypt, "b"},
                      SwapCase{"FileForLinkDecrypt", Swap::FileForLink, Operation::Decrypt, "b"},
                      SwapCase{"DirForDirEncrypt", Swap::DirForDir, Operation::Encrypt, "z/f"},
                      SwapCase{"FileForFileDecrypt", Swap::FileForFile, Operation::Decrypt, "b"}),
    [](const ::testing::TestParamInfo<SwapCase>& i) { return std::string(i.param.name); });

// A file of another file system mounted over a name of the tree: passed
// over by the walk, and, mounted over a name after the walk, refused at
// the open; --cross-file-systems takes the first.
TEST_F(FileSet, AFileOfAnotherFileSystemIsRefusedAtTheWalkAndAtTheOpen) {
    if (!qtest::running_as_root()) GTEST_SKIP() << "needs root: it mounts a file system";
    fs::create_directories(path("d"));
    fs::create_directories(path("other"));
    for (const char* f : {"d/a", "d/b", "d/c"})
        qtest::write_bytes(path(f), qtest::pattern_bytes(10));
    if (mount("quillok-test", path("other").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "needs root that may mount: " << std::strerror(errno);
    struct Unmount {
        std::vector<std::string> at;
        ~Unmount() {
            for (auto it = at.rbegin(); it != at.rend(); ++it)
                umount2(it->c_str(), MNT_DETACH);
        }
    } unmount{{path("other")}};
    const Bytes theirs = qtest::pattern_bytes(40, 9);
    qtest::write_bytes(path("other/x"), theirs);
    ASSERT_EQ(mount(path("other/x").c_str(), path("d/b").c_str(), nullptr, MS_BIND, nullptr), 0);
    unmount.at.push_back(path("d/b"));

    const std::string d = path("d");
    const char* names[] = {d.c_str()};
    const file_set::Found stays = file_set::walk(names, {.recursive = true});
    ASSERT_EQ(stays.skipped.size(), 1u);
    EXPECT_EQ(stays.skipped[0].path, path("d/b"));
    EXPECT_STREQ(stays.skipped[0].reason, "on another file system");
    ASSERT_EQ(stays.files.size(), 2u);
    const file_set::Found crosses =
        file_set::walk(names, {.recursive = true, .cross_file_systems = true});
    EXPECT_EQ(crosses.files.size(), 3u);

    // d/c mounted over once the walk is done.
    ASSERT_EQ(mount(path("other/x").c_str(), path("d/c").c_str(), nullptr, MS_BIND, nullptr), 0);
    unmount.at.push_back(path("d/c"));
    Recorder r;
    file_set::Settings set = settings(Operation::Encrypt);
    set.keep_going = true;
    const file_set::Totals t = file_set::run(stays.files, set, r);
    EXPECT_EQ(t.done, 1u);
    EXPECT_EQ(t.failed, 1u);
    const file_set::FileEnd* c = r.end_of(1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(stays.files[1].path(), path("d/c"));
    EXPECT_EQ(c->verdict, Verdict::Failed);
    EXPECT_STREQ(c->step.reason, in_place::kChangedSinceWalk);
    EXPECT_EQ(qtest::read_bytes(path("other/x")), theirs);
}

// The program's own temporary names, below a directory or given, are
// passed over with their reason; names that only look like them are not.
TEST_F(FileSet, TheWalkPassesOverTemporaryNames) {
    const std::vector<std::string> temps = {"TMP12", "TMP12.big.whole", "TMP12.rec", "TMPa1B2c3"};
    const std::vector<std::string> plain = {"TMP", "TMP1x", "TMP12.whole.txt", "tmp12"};
    fs::create_directories(path("d"));
    for (const auto& n : temps)
        qtest::write_bytes(path("d/" + n), qtest::pattern_bytes(8));
    for (const auto& n : plain)
        qtest::write_bytes(path("d/" + n), qtest::pattern_bytes(8));
    const std::string d = path("d"), given = path("d/TMP12");
    const char* names[] = {d.c_str(), given.c_str()};
    const file_set::Found f = file_set::walk(names, {.recursive = true});
    std::vector<std::string> files, skipped;
    for (const auto& e : f.files)
        files.push_back(e.path());
    for (const auto& s : f.skipped) {
        EXPECT_STREQ(s.reason, file_set::kTempSkip) << s.path;
        skipped.push_back(s.path);
    }
    EXPECT_EQ(files, (std::vector<std::string>{path("d/TMP"), path("d/TMP12.whole.txt"),
                                               path("d/TMP1x"), path("d/tmp12")}));
    EXPECT_EQ(skipped, (std::vector<std::string>{path("d/TMP12"), path("d/TMP12.big.whole"),
                                                 path("d/TMP12.rec"), path("d/TMPa1B2c3"), given}));
}

// 5,000 levels: far deeper than PATH_MAX allows a path to name, so every
// directory is reached from the one above it, and each file is processed
// through its directory's descriptor.
TEST_F(FileSet, ATreeDeeperThanAnyPathIsProcessedWhole) {
    constexpr int kLevels = 5000;
    // Made through descriptors: the paths are too long for the system.
    int at = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(at, 0);
    const Bytes content = qtest::pattern_bytes(20, 7);
    const std::string name = "deep";
    for (int level = 0; level < kLevels; ++level) {
        ASSERT_EQ(mkdirat(at, name.c_str(), 0700), 0) << level;
        const int below = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(below, 0);
        if (level % 1000 == 999 || level == kLevels - 1) {
            const int f = openat(below, "f", O_WRONLY | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(f, 0);
            ASSERT_EQ(write(f, content.data(), content.size()),
                      static_cast<ssize_t>(content.size()));
            close(f);
        }
        close(at);
        at = below;
    }
    close(at);
    unsetenv("TMP"); // each file's temporary file in its own directory

    const std::string root = path(name);
    const char* names[] = {root.c_str()};
    const file_set::Found found = file_set::walk(names, {.recursive = true});
    EXPECT_TRUE(found.errors.empty());
    ASSERT_EQ(found.files.size(), 5u);
    EXPECT_GT(found.files.back().path().size(), static_cast<std::size_t>(PATH_MAX));
    for (const Operation op : {Operation::Encrypt, Operation::Decrypt}) {
        Recorder r;
        const file_set::Totals t = file_set::run(found.files, settings(op), r);
        for (const auto& e : r.ends)
            EXPECT_EQ(e.verdict, Verdict::Done)
                << e.index << ": " << (e.step.reason ? e.step.reason : std::strerror(e.step.error));
        EXPECT_EQ(t.done, 5u);
        // The bottom file, read through the descriptors of the way.
        file_set::Entry bottom = found.files.back();
        int error = 0;
        const char* reason = nullptr;
        const int fd = file_set::open_entry_read(bottom, error, reason);
        ASSERT_GE(fd, 0) << std::strerror(error);
        struct stat st {};
        ASSERT_EQ(fstat(fd, &st), 0);
        close(fd);
        EXPECT_EQ(static_cast<std::size_t>(st.st_size), op == Operation::Encrypt ? 24u : 20u);
    }
    // Taken apart from the top, a level at a time, as no path reaches the
    // bottom: each directory must hold its file alone, no temporary file.
    const int top = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(top, 0);
    for (int level = 0; level < kLevels; ++level) {
        const int d = openat(top, name.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(d, 0) << level;
        (void)unlinkat(d, "f", 0);
        const bool last = level == kLevels - 1;
        const int moved = last ? 0 : renameat(d, name.c_str(), top, "next");
        close(d);
        ASSERT_EQ(moved, 0) << level;
        ASSERT_EQ(unlinkat(top, name.c_str(), AT_REMOVEDIR), 0) << "level " << level;
        ASSERT_EQ(last ? 0 : renameat(top, "next", top, name.c_str()), 0);
    }
    close(top);
}

} // namespace
