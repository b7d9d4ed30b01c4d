// What guards the only whole result of an in-place run: where the
// temporary file may go (on a disk, a directory it can flush), names that
// no one can block and that say whose result they hold, room reserved
// before the overwrite, the change time in the check before it, and the
// file read back after it. Each kept file is told as what it holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/magic.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "engine/in_place_fixture.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using in_place::File;
using in_place::Kept;
using in_place::Outcome;
using in_place::Status;
using qtest::Bytes;
using InPlace = qtest::InPlace;

std::string note_of(const Status& s, const std::string& file) {
    std::vector<char> out(kNoteSize);
    in_place::kept_note(s, file.c_str(), out.data(), out.size());
    return out.data();
}

bool in_memory(const std::string& dir) {
    struct statfs fs {};
    return statfs(dir.c_str(), &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
}

// A directory on a memory file system, removed at the end: /dev/shm where
// it is one.
struct MemoryDir {
    MemoryDir() {
        char name[] = "/dev/shm/quillok-mem-XXXXXX";
        if (in_memory("/dev/shm") && mkdtemp(name) != nullptr) dir = name;
    }
    ~MemoryDir() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    std::string dir;
};

TEST_F(InPlace, TemporaryDirectoryIsTheFirstUsableOfTmpTmpdirTheFilesOwnAndTheCurrentOne) {
    ASSERT_EQ(mkdir(path("a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("b").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("cwd").c_str(), 0700), 0);
    const MemoryDir memory;
    const qtest::WorkingDir in_dir(path("cwd"));
    struct Case {
        const char* tmp;    // nullptr: unset; "MEM": a memory file system
        const char* tmpdir; // nullptr: unset
        const char* where;  // "": the file's own directory
        const char* notice; // a part of what the command line tells, or nullptr
    } const cases[] = {
        {"a", "b", "a", nullptr},
        {nullptr, "b", "b", nullptr},
        {"missing", "b", "b", "TMP=../missing is not used: No such file or directory"},
        {"../data", "b", "b", "TMP=../data is not used: Not a directory"},
        {nullptr, nullptr, "", nullptr},
        {"", "", "", nullptr},
        {"missing", "x", "", "TMP=../missing is not used: No such file or directory; TMPDIR=../x"},
        {"MEM", nullptr, "", "is not used: it is a memory file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("TMP=") + (c.tmp ? c.tmp : "-") +
                     " TMPDIR=" + (c.tmpdir ? c.tmpdir : "-"));
        std::string tmp = c.tmp ? c.tmp : "";
        if (tmp == "MEM") {
            if (memory.dir.empty()) continue; // said below
            tmp = memory.dir;
        } else if (!tmp.empty() && tmp[0] != '.') {
            tmp = "../" + tmp;
        }
        restore("TMP", c.tmp != nullptr, tmp);
        restore("TMPDIR", c.tmpdir != nullptr, c.tmpdir ? "../" + std::string(c.tmpdir) : "");
        File f;
        ASSERT_TRUE(f.open(path("data").c_str()).ok());
        ASSERT_TRUE(f.create_temp().ok());
        EXPECT_EQ(fs::path(f.temp_path()).parent_path().string(),
                  *c.where == '\0' ? dir : path(c.where));
        if (c.notice == nullptr) {
            EXPECT_EQ(f.temp_notice(), nullptr);
        } else {
            ASSERT_NE(f.temp_notice(), nullptr);
            EXPECT_NE(std::string(f.temp_notice()).find(c.notice), std::string::npos)
                << f.temp_notice();
        }
    }
    EXPECT_TRUE(qtest::temp_files(dir).empty()) << "a partial temporary file is removed";
    if (memory.dir.empty()) GTEST_SKIP() << "/dev/shm is not a memory file system here";
}

// In memory the file itself is no more durable than a temporary file
// beside it; where it is on a disk and only memory is left, nothing is done.
TEST_F(InPlace, MemoryFileSystemServesOnlyAFileInMemory) {
    const MemoryDir memory;
    if (memory.dir.empty()) GTEST_SKIP() << "/dev/shm is not a memory file system here";
    const std::string in_memory_file = memory.dir + "/data";
    qtest::write_bytes(in_memory_file, original);
    setenv("TMP", memory.dir.c_str(), 1);
    {
        File f;
        ASSERT_TRUE(f.open(in_memory_file.c_str()).ok());
        ASSERT_TRUE(f.create_temp().ok());
        EXPECT_EQ(fs::path(f.temp_path()).parent_path().string(), memory.dir);
    }
    // The file on a disk in a directory this user cannot write, and the
    // current directory in memory too.
    qtest::chown_to_nobody(dir);
    qtest::chown_to_nobody(path("data"));
    ASSERT_EQ(chmod(memory.dir.c_str(), 0777), 0);
    const int status = qtest::run_as_nobody([&] {
        if (chdir(memory.dir.c_str()) != 0 || chmod(dir.c_str(), 0555) != 0) return 90;
        File f;
        if (!f.open(path("data").c_str()).ok()) return 91;
        const Status s = f.create_temp();
        const std::string reason = s.reason != nullptr ? s.reason : "";
        return s.outcome == Outcome::Output && s.temp && reason.find("set TMP") != std::string::npos
                   ? 0
                   : 92;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(qtest::read_bytes(path("data")), original);
    EXPECT_TRUE(qtest::temp_files(memory.dir).empty());
}

// Names taken ahead of this run, as another user of a shared TMP could
// take them, cannot stop it: after a few numbers the name is random.
TEST_F(InPlace, TakenNamesMoveOnToOtherNumbersThenToRandomOnes) {
    const auto pid = static_cast<unsigned>(getpid());
    const std::string whole = path("TMP" + std::to_string(pid) + ".data.whole");
    qtest::write_bytes(whole, {'x'});
    {
        File f;
        ASSERT_TRUE(f.open(path("data").c_str()).ok());
        ASSERT_TRUE(f.create_temp().ok());
        EXPECT_EQ(std::string(f.temp_path()), path("TMP" + std::to_string(pid + 1)));
        EXPECT_EQ(std::string(f.whole_path()),
                  path("TMP" + std::to_string(pid + 1) + ".data.whole"));
    }
    const Bytes x{'x'};
    EXPECT_EQ(qtest::read_bytes(whole), x) << "another run's result is never touched";
    for (unsigned i = 0; i < 1000; ++i)
        ASSERT_EQ(symlink("/nonexistent", path("TMP" + std::to_string(pid + i)).c_str()), 0);
    File f;
    ASSERT_TRUE(f.open(path("data").c_str()).ok());
    const Status s = f.create_temp();
    ASSERT_TRUE(s.ok()) << s.error;
    const std::string name = fs::path(f.temp_path()).filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex("TMP[A-Za-z0-9]{6}"))) << name;
    EXPECT_EQ(std::string(f.whole_path()), path(name + ".data.whole"));
}

// The .whole name says whose result it is, cut to fit a name, never in
// the middle of a character.
TEST_F(InPlace, WholeNameCarriesTheFilesNameCutToFit) {
    std::string long_name;
    while (long_name.size() < 250)
        long_name += "é"; // two bytes each
    qtest::write_bytes(path(long_name), original);
    File f;
    ASSERT_TRUE(f.open(path(long_name).c_str()).ok());
    ASSERT_TRUE(f.create_temp().ok());
    const std::string whole = fs::path(f.whole_path()).filename().string();
    EXPECT_LE(whole.size(), 255u);
    const std::string prefix = "TMP" + std::to_string(getpid()) + ".";
    ASSERT_TRUE(whole.starts_with(prefix) && whole.ends_with(".whole")) << whole;
    const std::string kept = whole.substr(prefix.size(), whole.size() - prefix.size() - 6);
    EXPECT_EQ(kept.size() % 2, 0u) << "whole characters only";
    EXPECT_TRUE(long_name.starts_with(kept));
    EXPECT_GT(kept.size(), 200u);
}

// A rewrite that sets the modification time back changes the change time,
// which no program can set back.
TEST_F(InPlace, RewriteThatRestoresTheTimesIsSeenByTheChangeTime) {
    File f;
    prepare(f);
    struct stat st {};
    ASSERT_EQ(stat(path("data").c_str(), &st), 0);
    const int fd = ::open(path("data").c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, "new", 3, 100), 3);
    close(fd);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path("data").c_str(), times, 0), 0);
    const Status s = f.ready_to_overwrite();
    EXPECT_EQ(s.outcome, Outcome::Output);
    EXPECT_EQ(s.what, Kept::ReadResult);
    Bytes rewritten = original;
    std::copy_n("new", 3, rewritten.begin() + 100);
    EXPECT_EQ(qtest::read_bytes(path("data")), rewritten) << "nothing overwritten";
}

// What another program does to the file while it is written back: each
// keeps the whole result, fails with a write error and says what happened.
TEST_F(InPlace, FileReadBackMustHoldTheResultUnderItsName) {
    struct Case {
        const char* what;
        std::function<void(const InPlace& t)> act; // once the copy is written, before its flush
        const char* reason;                        // a part of it
        Kept kept;
    } const cases[] = {
        {"truncated", [](const InPlace& t) { truncate(t.path("data").c_str(), 0); }, "truncated",
         Kept::Changed},
        {"appended to",
         [](const InPlace& t) {
             const int fd = ::open(t.path("data").c_str(), O_WRONLY | O_APPEND);
             (void)!write(fd, "tail", 4);
             close(fd);
         },
         "appended to", Kept::Changed},
        {"written to",
         [](const InPlace& t) {
             const int fd = ::open(t.path("data").c_str(), O_WRONLY);
             (void)!pwrite(fd, "X", 1, 0);
             close(fd);
         },
         "written to", Kept::Changed},
        {"replaced by a save",
         [](const InPlace& t) {
             qtest::write_bytes(t.path("new"), {'n', 'e', 'w'});
             rename(t.path("new").c_str(), t.path("data").c_str());
         },
         "replaced by another save", Kept::OldContent},
        {"deleted", [](const InPlace& t) { unlink(t.path("data").c_str()); }, "deleted",
         Kept::Deleted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qtest::write_bytes(path("data"), original);
        std::string kept, note;
        {
            File f;
            prepare(f);
            ASSERT_TRUE(f.ready_to_overwrite().ok());
            bool done = false;
            const Status s = f.copy_back([&](std::uint64_t n, std::uint64_t total) {
                if (n == total && !done) c.act(*this), done = true;
            });
            EXPECT_EQ(s.outcome, Outcome::Write);
            EXPECT_NE(std::string(s.reason ? s.reason : "").find(c.reason), std::string::npos)
                << (s.reason ? s.reason : "");
            EXPECT_EQ(s.what, c.kept);
            ASSERT_NE(s.kept, nullptr);
            kept = s.kept;
            note = note_of(s, path("data"));
        }
        EXPECT_EQ(kept, path("TMP" + std::to_string(getpid()) + ".data.whole"));
        EXPECT_EQ(qtest::read_bytes(kept), result);
        EXPECT_NE(note.find(kept), std::string::npos) << note;
        EXPECT_EQ(note.find("cp ") != std::string::npos, c.kept == Kept::Changed) << note;
        fs::remove(kept);
        fs::remove(path("TMP" + std::to_string(getpid()) + ".rec"));
        fs::remove(path("data"));
    }
}

// The file moved meanwhile (renamed, or its directory renamed) is the same
// file, unchanged, under another name: it is finished, not told as deleted.
TEST_F(InPlace, AFileMovedWithItsDirectoryIsFinishedWhereItIsNow) {
    ASSERT_EQ(mkdir(path("docs").c_str(), 0755), 0);
    const std::string file = path("docs/data"), moved = path("moved/data");
    for (const bool during_copy : {false, true}) {
        SCOPED_TRACE(during_copy ? "during the copy back" : "before the overwrite");
        qtest::write_bytes(file, original);
        {
            File f;
            ASSERT_TRUE(f.open(file.c_str()).ok());
            ASSERT_TRUE(f.create_temp().ok());
            read_through(f);
            ASSERT_EQ(write(f.temp_fd(), result.data(), result.size()),
                      static_cast<ssize_t>(result.size()));
            auto move = [&] { ASSERT_EQ(rename(path("docs").c_str(), path("moved").c_str()), 0); };
            if (!during_copy) move();
            ASSERT_TRUE(f.ready_to_overwrite().ok());
            bool done = false;
            const Status s = f.copy_back([&](std::uint64_t n, std::uint64_t total) {
                if (during_copy && n == total && !done) move(), done = true;
            });
            EXPECT_TRUE(s.ok()) << (s.reason != nullptr ? s.reason : "");
            ASSERT_TRUE(f.finish().ok());
        }
        EXPECT_EQ(qtest::read_bytes(moved), result);
        EXPECT_TRUE(qtest::temp_files(dir).empty());
        ASSERT_EQ(rename(path("moved").c_str(), path("docs").c_str()), 0);
    }
}

// The command that the note gives, pasted into a POSIX shell (dash) where
// the run was, puts the result in place and keeps the file's inode and
// mode, whatever its name holds: quotes, shell syntax, a leading '-',
// control bytes (never printed as they are, nor in the command as $'...').
TEST_F(InPlace, PrintedCopyCommandRestoresTheFileItself) {
    const qtest::WorkingDir here(dir);
    for (const char* name :
         {"it's a \"file\" $HOME", "-x", "x y;$(touch pwned)", "ctl\x1b[2J\tname", "caf\xc3\xa9"}) {
        SCOPED_TRACE(::testing::PrintToString(name));
        qtest::write_bytes(path(name), original);
        ASSERT_EQ(chmod(path(name).c_str(), 0640), 0);
        struct stat before {};
        ASSERT_EQ(stat(path(name).c_str(), &before), 0);
        std::string note;
        {
            File f;
            ASSERT_TRUE(f.open(name).ok());
            ASSERT_TRUE(f.create_temp().ok());
            read_through(f);
            ASSERT_EQ(write(f.temp_fd(), result.data(), result.size()),
                      static_cast<ssize_t>(result.size()));
            ASSERT_TRUE(f.ready_to_overwrite().ok());
            const Status s = f.copy_back([&](std::uint64_t, std::uint64_t) {
                truncate(name, 10); // the overwrite lost
            });
            ASSERT_EQ(s.what, Kept::Changed);
            note = note_of(s, name);
        }
        for (const char ch : note)
            ASSERT_GE(static_cast<unsigned char>(ch), 0x20u) << note;
        EXPECT_NE(note.find("quillok --recover " + dir + " puts it in place"), std::string::npos)
            << note;
        // Beside the recovery, "(or cp -- FROM TO)".
        const std::size_t at = note.find("cp -- "), end = note.rfind(')');
        ASSERT_TRUE(at != std::string::npos && end != std::string::npos && at < end) << note;
        const std::string command = note.substr(at, end - at);
        // The names shown for reading stay quoted for display; the command
        // is quoted for a shell that knows no $'...'.
        EXPECT_EQ(command.find("$'"), std::string::npos) << command;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        struct stat after {};
        ASSERT_EQ(stat(path(name).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(qtest::read_bytes(path(name)), result);
        EXPECT_FALSE(fs::exists(path("pwned"))) << "nothing of the name ran";
        for (const std::string& t : qtest::temp_files(dir))
            fs::remove(t);
        fs::remove(path(name));
    }
}

// The temporary directory made read-only during the run: the temporary
// file, which can then be neither renamed nor removed, is named.
TEST_F(InPlace, TemporaryFileThatCannotBeRemovedIsNamed) {
    ASSERT_EQ(mkdir(path("tmp").c_str(), 0755), 0);
    qtest::chown_to_nobody(dir);
    qtest::chown_to_nobody(path("tmp"));
    qtest::chown_to_nobody(path("data"));
    const std::string tmp = path("tmp");
    const int status = qtest::run_as_nobody([&] {
        setenv("TMP", tmp.c_str(), 1);
        File f;
        if (!f.open(path("data").c_str()).ok() || !f.create_temp().ok()) return 90;
        read_through(f);
        if (chmod(tmp.c_str(), 0555) != 0) return 91;
        const Status s = f.ready_to_overwrite();
        const bool named = s.kept != nullptr && std::string(s.kept) == f.temp_path() &&
                           note_of(s, path("data")).find(f.temp_path()) != std::string::npos;
        return s.outcome == Outcome::Write && s.error == EACCES && s.what == Kept::Partial && named
                   ? 0
                   : 92;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(qtest::read_bytes(path("data")), original);
    ASSERT_EQ(chmod(tmp.c_str(), 0755), 0);
    EXPECT_EQ(qtest::temp_files(tmp).size(), 1u);
}

// The file holds its result, but the .whole file cannot be removed (its
// directory made read-only meanwhile): a failure of that file, named, since
// after a decryption it is a copy of the plain text nobody would know of.
TEST_F(InPlace, AWholeResultThatCannotBeRemovedAfterTheCopyFailsTheFile) {
    ASSERT_EQ(mkdir(path("tmp").c_str(), 0755), 0);
    qtest::chown_to_nobody(dir);
    qtest::chown_to_nobody(path("tmp"));
    qtest::chown_to_nobody(path("data"));
    const std::string tmp = path("tmp");
    const int status = qtest::run_as_nobody([&] {
        setenv("TMP", tmp.c_str(), 1);
        File f;
        f.set_decryption(true);
        prepare(f);
        if (!f.ready_to_overwrite().ok() || !f.copy_back({}).ok()) return 90;
        if (chmod(tmp.c_str(), 0555) != 0) return 91;
        const Status s = f.finish();
        const std::string note = note_of(s, path("data"));
        const bool named = s.kept != nullptr && std::string(s.kept) == f.whole_path() &&
                           note.find(f.whole_path()) != std::string::npos &&
                           note.find("could not be removed") != std::string::npos &&
                           note.find("plain text): delete it") != std::string::npos;
        return !s.ok() && s.error == EACCES && s.what == Kept::Copy && named ? 0 : 92;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(qtest::read_bytes(path("data")), result);
    ASSERT_EQ(chmod(tmp.c_str(), 0755), 0);
    EXPECT_EQ(qtest::temp_files(tmp).size(), 2u) << "the .whole file and its record";
}

// ext3 keeps no extents: the reserve is not supported there, and the
// kernel moves the file's times before it says so. A file whose size is a
// multiple of the block size (so an encryption needs one more block) is
// still replaced, not refused as changed by another program.
TEST_F(InPlace, AReserveTheFileSystemCannotMakeTakesTheFileAsItIsNow) {
    if (!qtest::running_as_root()) GTEST_SKIP() << "needs root: it mounts an ext3 image";
    const std::string image = path("ext3.img"), at = path("ext3");
    ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
    {
        const int fd = ::open(image.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 8 << 20), 0);
        close(fd);
    }
    if (std::system(("mkfs.ext3 -q -F -b 4096 " + image + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "needs mkfs.ext3 (e2fsprogs, which scripts/install-deps.sh installs)";
    if (std::system(("mount -o loop " + image + " " + at + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "needs root that may mount a loop device";
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } const unmount{at};
    original = qtest::pattern_bytes(3 * 4096);
    result = qtest::pattern_bytes(3 * 4096 + 8, 6);
    const std::string file = at + "/data";
    qtest::write_bytes(file, original);
    setenv("TMP", at.c_str(), 1);
    File f;
    ASSERT_TRUE(f.open(file.c_str()).ok());
    ASSERT_TRUE(f.create_temp().ok());
    read_through(f);
    ASSERT_EQ(write(f.temp_fd(), result.data(), result.size()),
              static_cast<ssize_t>(result.size()));
    const Status s = replace(f);
    EXPECT_TRUE(s.ok()) << (s.reason != nullptr ? s.reason : std::strerror(s.error));
    EXPECT_EQ(qtest::read_bytes(file), result);
    EXPECT_TRUE(qtest::temp_files(at).empty());
}

// A full file system under the file: the room is not there, so the run
// fails before the first byte of the file changes.
TEST_F(InPlace, FullFileSystemFailsBeforeTheFileIsTouched) {
    if (!qtest::running_as_root()) GTEST_SKIP() << "needs root: it mounts a small file system";
    const std::string small = path("small");
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    if (mount("quillok-test", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "needs root that may mount: " << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } const unmount{small};
    original = qtest::pattern_bytes(64 << 10); // the whole file system
    result = qtest::pattern_bytes((64 << 10) + 8, 5);
    const std::string file = small + "/data";
    qtest::write_bytes(file, original);
    ASSERT_EQ(qtest::read_bytes(file), original) << "the file fits";
    File f;
    ASSERT_TRUE(f.open(file.c_str()).ok());
    ASSERT_TRUE(f.create_temp().ok()); // TMP is the scratch directory, on a disk
    ASSERT_EQ(write(f.temp_fd(), result.data(), result.size()),
              static_cast<ssize_t>(result.size()));
    const Status s = f.ready_to_overwrite();
    EXPECT_EQ(s.outcome, Outcome::Write);
    EXPECT_EQ(s.error, ENOSPC);
    EXPECT_EQ(s.kept, nullptr);
    EXPECT_EQ(qtest::read_bytes(file), original);
    EXPECT_TRUE(qtest::temp_files(dir).empty());
}

} // namespace
